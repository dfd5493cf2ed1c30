# Every header of the layer folders compiled on its own, each in a source
# that includes nothing else, so that a header leaning on what its includers
# happened to include first fails the build, naming itself. Headers join
# the check as they are added (the folders are globbed at every build). The
# native tree checks the portable and POSIX headers, the Windows tree those
# of platform/win32/.
option(TWIN_HEADER_CHECK "Compile every header of the layer folders on its own" ON)
if(TWIN_HEADER_CHECK AND NOT (TWIN_SANITIZE OR TWIN_TSAN OR TWIN_FUZZ))
  set(globs)
  foreach(dir platform ${TWIN_DIRS})
    list(APPEND globs ${dir}/*.h ${dir}/*.hh ${dir}/*.hpp ${dir}/*.hxx)
  endforeach()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${globs})
  if(WIN32)
    list(FILTER headers INCLUDE REGEX "^platform/win32/")
  else()
    list(FILTER headers EXCLUDE REGEX "^platform/win32/")
  endif()
  set(alone)
  foreach(h ${headers})
    set(src ${CMAKE_BINARY_DIR}/headers-alone/${h}.cpp)
    file(CONFIGURE OUTPUT ${src} CONTENT "#include \"${h}\"\n")
    list(APPEND alone ${src})
  endforeach()
  add_library(twinheaders OBJECT ${alone})
  target_include_directories(twinheaders PRIVATE ${CMAKE_SOURCE_DIR})
endif()
