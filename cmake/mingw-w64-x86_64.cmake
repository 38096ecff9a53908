# Cross-builds 64-bit Windows programs with Debian's mingw-w64 GCC (the POSIX
# thread model, whose libstdc++ has std::thread and friends).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(cross_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${cross_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${cross_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${cross_triple}-windres)
include(${CMAKE_CURRENT_LIST_DIR}/cross_sysroot.cmake)
