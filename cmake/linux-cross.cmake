# Cross-builds for a Linux architecture other than the build machine's, with
# Debian's cross compiler (crossbuild-essential-ARCH), whose C and C++
# libraries sit in /usr/TRIPLE. Included by a toolchain file that names
# `cross_triple` and `cross_processor`. What it builds runs here under qemu's
# user-mode emulation, which finds the target's libraries in the same place.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cross_processor})
set(CMAKE_C_COMPILER ${cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triple}-g++)
include(${CMAKE_CURRENT_LIST_DIR}/cross_sysroot.cmake)
# Debian 12 names its static qemu qemu-ARCH-static; 13 names it qemu-ARCH.
find_program(HANOI_QEMU NAMES qemu-${cross_processor}-static qemu-${cross_processor}
             DOC "qemu's user-mode emulator for the target")
set(CMAKE_CROSSCOMPILING_EMULATOR ${HANOI_QEMU} -L /usr/${cross_triple})
