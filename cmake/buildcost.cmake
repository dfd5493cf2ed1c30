# What keeps the trees cheap to build without building less.

# The sanitizer reports and the Windows tree's back-traces read line tables
# at most; full debug information (most of the object size and of the link)
# stays for the native tree, where a debugger is used.
if(TWIN_SANITIZE OR TWIN_TSAN OR TWIN_FUZZ OR WIN32)
  add_compile_options(-g1)
endif()

# lld links several times faster than the default linker, most of all the
# statically linked Windows programs and the sanitizer trees' test programs.
# Where the toolchain does not take it, the default linker stays.
option(TWIN_LLD "Link with lld where the toolchain accepts it" ON)
if(TWIN_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld TWIN_HAVE_LLD)
  if(TWIN_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
