/*
 * Works with the DOS device names of Windows: looks them up, defines them, opens devices and lists
 * volumes. Most functions pass their arguments straight to one system call; dosdev_volumes
 * combines three sources for each volume, the enumeration, the device target and the mount paths.
 */
#include "platform/dosdev.h"

#include <windows.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace plat {

const int ERR_FILE_NOT_FOUND = ERROR_FILE_NOT_FOUND;
const int ERR_INSUFFICIENT_BUFFER = ERROR_INSUFFICIENT_BUFFER;
const int ERR_NOT_ENOUGH_MEMORY = ERROR_NOT_ENOUGH_MEMORY;

uint32_t dosdev_query(const char *name, char *buf, uint32_t size) {
    return QueryDosDeviceA(name, buf, size);
}

uint32_t dosdev_query_w(const char *name, wchar_t *buf, uint32_t size) {
    // A null name asks the system for the list of all device names.
    if (!name) return QueryDosDeviceW(nullptr, buf, size);
    // The length -1 makes the count include the terminator.
    int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (n <= 0) return 0;
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name, -1, w.data(), n);
    return QueryDosDeviceW(w.c_str(), buf, size);
}

int wide_to_mb(wchar_t c, char *out) {
    // wctomb may write up to MB_LEN_MAX bytes, so it works in a local buffer and out receives at
    // most 8.
    char tmp[MB_LEN_MAX > 8 ? MB_LEN_MAX : 8];
    int n = wctomb(tmp, c);
    if (n < 0 || n > 8) return -1;
    memcpy(out, tmp, static_cast<size_t>(n));
    return n;
}

bool dosdev_define(uint32_t flags, const char *name, const char *target) {
    return DefineDosDeviceA(flags, name, target) != 0;
}

intptr_t dev_open(const char *name, uint32_t access, uint32_t share, uint32_t disposition,
                  uint32_t flags) {
    HANDLE h = CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h);
}

void dev_close(intptr_t h) {
    if (h != -1) CloseHandle(reinterpret_cast<HANDLE>(h));
}

bool dosdev_volumes(std::vector<dosdev_volume> &out) {
    out.clear();
    char vol[MAX_PATH + 1];
    HANDLE f = FindFirstVolumeA(vol, sizeof vol);
    if (f == INVALID_HANDLE_VALUE) return false;
    do {
        dosdev_volume v;
        v.name = vol;
        std::string dos = v.name.substr(4);
        if (!dos.empty() && dos.back() == '\\') dos.pop_back();
        char tgt[MAX_PATH + 1];
        // A volume whose target cannot be read still stays in the list.
        if (QueryDosDeviceA(dos.c_str(), tgt, sizeof tgt)) v.target = tgt;
        std::vector<char> paths(1024);
        DWORD need = 0;
        if (!GetVolumePathNamesForVolumeNameA(vol, paths.data(), static_cast<DWORD>(paths.size()), &need) &&
            GetLastError() == ERROR_MORE_DATA) {
            // need now holds the required size. If the second try fails as well, a lone terminator
            // stands for an empty list.
            paths.assign(need, '\0');
            if (!GetVolumePathNamesForVolumeNameA(vol, paths.data(), need, &need)) paths.assign(1, '\0');
        }
        // The paths lie one after another, each with its terminator, and an empty string ends the
        // list.
        for (const char *p = paths.data(); *p; p += strlen(p) + 1) v.mounts.emplace_back(p);
        out.push_back(std::move(v));
    } while (FindNextVolumeA(f, vol, sizeof vol));
    FindVolumeClose(f);
    return true;
}

void dosdev_reset() {}

}  // namespace plat
