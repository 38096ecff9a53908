# 64-bit ARM Linux (Debian's arm64: Raspberry Pi OS 64-bit and other ARM desktops).
set(cross_triple aarch64-linux-gnu)
set(cross_processor aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
