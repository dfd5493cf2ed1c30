/*
 * Makes a test file reachable under its root name for one object's lifetime, with moved_ telling
 * the destructor whether there is anything to undo.
 */
#include "rootfile.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace twintest {

root_file::root_file(const std::string &dir, const std::string &name) {
    std::error_code ec;
    fs::path src = fs::path(dir) / name;
#ifdef _WIN32
    old_cwd_ = fs::current_path(ec).string();
    fs::current_path(dir, ec);
    // moved_ and ok_ are still false here, so the destructor touches nothing.
    if (ec) return;
    moved_ = true;
    // dir C:/t and name a/b give C:/a/b.
    fs::path dst = fs::path(dir).root_path() / name;
    path_ = dst.string();
    fs::create_directories(dst.parent_path(), ec);  // left in place: other tests share them
    ok_ = fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec) && !ec;
#else
    path_ = src.string();
    ok_ = fs::exists(src, ec);
#endif
}

root_file::~root_file() {
    std::error_code ec;
    if (!moved_) return;
    fs::remove(path_, ec);
    fs::current_path(old_cwd_, ec);
}

}  // namespace twintest
