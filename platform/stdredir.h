// Redirection of a standard stream to a file for the rest of the process.
#pragma once

namespace plat {

// Opens path with the C library open mode (the caller checks that mode is a
// valid one) and makes descriptor fd (0, 1 or 2) refer to that file. The
// file stays open for the rest of the process. 0, or -1 when the open
// failed; the stream then stays as it was.
int std_redirect(int fd, const char *mode, const char *path);

}  // namespace plat
