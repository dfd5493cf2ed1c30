// A file the product reads by a name from the drive root ("\ca.pem"). On
// the Linux stand-in that root is DAXO_ROOT, which the test points at dir,
// where the file already is. On Windows it is the root of the current
// drive: the file is copied there and the process works in dir (on the
// drive of the temporary files, inside the Wine prefix) until the object
// ends, when the copy goes and the old working directory comes back.
// name may hold directories ("DAXOM/etc/USE_OLD_DOPT"). The programs a test
// starts meanwhile inherit the working directory, and so the drive.
#pragma once
#include <string>

namespace twintest {

class root_file {
public:
    root_file(const std::string &dir, const std::string &name);
    ~root_file();
    root_file(const root_file &) = delete;
    root_file &operator=(const root_file &) = delete;
    bool ok() const { return ok_; }
    // Where the product finds it.
    const std::string &path() const { return path_; }

private:
    std::string old_cwd_, path_;
    bool moved_ = false, ok_ = false;
};

}  // namespace twintest
