# GoogleTest from Debian's sources, built with the cross compiler: the
# build machine's libgtest is for its own architecture.
set(googletest_source /usr/src/googletest)
if(NOT EXISTS ${googletest_source}/CMakeLists.txt)
  message(FATAL_ERROR "${googletest_source} is missing: install GoogleTest's sources "
                      "(on Debian: apt-get install googletest).")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${googletest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Its code is not ours to mend: GCC's false alarms in it (-Wrestrict at -O3
# with _FORTIFY_SOURCE, seen on arm64) stay warnings.
set_target_properties(gtest gtest_main gmock gmock_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
