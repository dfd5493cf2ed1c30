// DOS device names: QueryDosDevice and DefineDosDevice, and opening a
// device by its \\.\ name. On POSIX the namespace comes from the host
// description (see platform/posix/dosdev.cpp for its record kinds) or, when
// none is named, from the running system.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// DefineDosDevice flags.
constexpr uint32_t DDD_RAW_TARGET_PATH = 0x1;
constexpr uint32_t DDD_REMOVE_DEFINITION = 0x2;
constexpr uint32_t DDD_EXACT_MATCH_ON_REMOVE = 0x4;
constexpr uint32_t DDD_NO_BROADCAST_SYSTEM = 0x8;

// The error codes these calls leave in err_system().
extern const int ERR_FILE_NOT_FOUND;
extern const int ERR_INSUFFICIENT_BUFFER;
extern const int ERR_NOT_ENOUGH_MEMORY;

// QueryDosDevice: the targets of one name, or every name when name is null,
// as NUL-separated strings ending in an extra NUL. The number of characters
// stored, 0 on failure (err_system() set; ERR_INSUFFICIENT_BUFFER when the
// answer does not fit).
uint32_t dosdev_query(const char *name, char *buf, uint32_t size);
// The same in wide characters.
uint32_t dosdev_query_w(const char *name, wchar_t *buf, uint32_t size);
// One wide character as multibyte characters into out (room for 8); the
// count, -1 when it has no multibyte form.
int wide_to_mb(wchar_t c, char *out);
// DefineDosDevice; true on success.
bool dosdev_define(uint32_t flags, const char *name, const char *target);

// CreateFile of a device or file name; the handle, or -1 on failure.
intptr_t dev_open(const char *name, uint32_t access, uint32_t share, uint32_t disposition,
                  uint32_t flags);
void dev_close(intptr_t h);

// One volume: its name as \\?\Volume{...}\, its device target and its
// mount points (X:\ for a drive letter, X:\dir\ for a directory).
struct dosdev_volume {
    std::string name;
    std::string target;
    std::vector<std::string> mounts;
};
// The volumes of this host, as a mount-point listing shows them; false
// when they cannot be read.
bool dosdev_volumes(std::vector<dosdev_volume> &out);

// Forgets what the stand-in loaded and defined, so that the next call reads
// the description again (tests). Nothing on Windows.
void dosdev_reset();

}  // namespace plat
