# 32-bit ARM Linux with hardware floating point (Debian's armhf: Raspberry Pi
# OS 32-bit), where std::size_t has 32 bits.
set(cross_triple arm-linux-gnueabihf)
set(cross_processor arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
