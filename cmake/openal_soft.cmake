# OpenAL Soft built from its release source, once, and kept in the build tree.
# For Windows: one self-contained OpenAL32.dll, the DLL that the zip ships
# and that the real-OpenAL tests load. For Linux: a libopenal.so.1 with its
# PulseAudio, PipeWire and wave-writer backends, which the tests load through
# LD_LIBRARY_PATH beside the system's own OpenAL Soft.
set(HANOI_OPENAL_SOFT_ARCHIVE "" CACHE FILEPATH
    "OpenAL Soft's release source (openal-soft-VERSION.tar.*) to build OpenAL Soft from for the tests (and the Windows zip)")
# The environment variable of that name serves where the cache names none.
if(NOT HANOI_OPENAL_SOFT_ARCHIVE AND DEFINED ENV{HANOI_OPENAL_SOFT_ARCHIVE})
  set_property(CACHE HANOI_OPENAL_SOFT_ARCHIVE PROPERTY VALUE "$ENV{HANOI_OPENAL_SOFT_ARCHIVE}")
endif()

if(NOT HANOI_OPENAL_SOFT_ARCHIVE)
  message(STATUS "OpenAL Soft from source: skipped, HANOI_OPENAL_SOFT_ARCHIVE names no source archive "
                 "(OpenAL Soft's release source is at https://openal-soft.org)")
  return()
endif()
if(NOT EXISTS ${HANOI_OPENAL_SOFT_ARCHIVE})
  message(FATAL_ERROR "HANOI_OPENAL_SOFT_ARCHIVE: ${HANOI_OPENAL_SOFT_ARCHIVE} does not exist")
endif()

# Its version and licence, read from the archive now: the licence goes into the zip.
set(openal_soft_meta ${CMAKE_BINARY_DIR}/openal-soft/meta)
file(REMOVE_RECURSE ${openal_soft_meta})
file(ARCHIVE_EXTRACT INPUT ${HANOI_OPENAL_SOFT_ARCHIVE} DESTINATION ${openal_soft_meta}
     PATTERNS "*/COPYING" "*/CMakeLists.txt")
file(GLOB openal_soft_copying ${openal_soft_meta}/*/COPYING)
file(GLOB openal_soft_lists ${openal_soft_meta}/*/CMakeLists.txt)
if(NOT openal_soft_copying OR NOT openal_soft_lists)
  message(FATAL_ERROR "${HANOI_OPENAL_SOFT_ARCHIVE} is not OpenAL Soft's source: it has no COPYING or CMakeLists.txt")
endif()
file(STRINGS ${openal_soft_lists} version_lines REGEX "^set\\(LIB_(MAJOR_VERSION|MINOR_VERSION|REVISION) ")
string(REGEX REPLACE ".*LIB_MAJOR_VERSION \"([0-9]+)\".*LIB_MINOR_VERSION \"([0-9]+)\".*LIB_REVISION \"([0-9]+)\".*"
                     "\\1.\\2.\\3" OPENAL_SOFT_VERSION "${version_lines}")

# A build whose OpenAL Soft would be the same as another's (the sanitized
# build's, as OpenAL Soft is built without the project's flags) may take that
# one's library instead of building it again.
set(HANOI_OPENAL_SOFT_BUILT_DIR "" CACHE PATH
    "A folder holding the libopenal.so.1 that another build of this project made from HANOI_OPENAL_SOFT_ARCHIVE, to use instead of building it")
if(NOT WIN32 AND HANOI_OPENAL_SOFT_BUILT_DIR)
  if(NOT EXISTS ${HANOI_OPENAL_SOFT_BUILT_DIR}/libopenal.so.1)
    message(FATAL_ERROR "HANOI_OPENAL_SOFT_BUILT_DIR: ${HANOI_OPENAL_SOFT_BUILT_DIR} holds no libopenal.so.1")
  endif()
  set(OPENAL_SOFT_LIBRARY_DIR ${HANOI_OPENAL_SOFT_BUILT_DIR})
  return()
endif()

include(ExternalProject)
set(openal_soft_build ${CMAKE_BINARY_DIR}/openal-soft/build)
if(NOT WIN32)
  # Both server backends are required, so that a machine without their
  # headers fails here instead of testing a library that cannot reach them.
  set(OPENAL_SOFT_LIBRARY_DIR ${openal_soft_build})
  ExternalProject_Add(openal_soft
    URL ${HANOI_OPENAL_SOFT_ARCHIVE}
    PREFIX ${CMAKE_BINARY_DIR}/openal-soft
    BINARY_DIR ${openal_soft_build}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
               -DALSOFT_UTILS=OFF -DALSOFT_EXAMPLES=OFF -DALSOFT_TESTS=OFF
               -DALSOFT_REQUIRE_PULSEAUDIO=ON -DALSOFT_REQUIRE_PIPEWIRE=ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${openal_soft_build}/libopenal.so.1
    LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)
  return()
endif()

file(READ ${openal_soft_copying} openal_soft_licence)
set(OPENAL_SOFT_LICENCE_FILE ${CMAKE_BINARY_DIR}/OpenAL-Soft-COPYING.txt)
file(WRITE ${OPENAL_SOFT_LICENCE_FILE} "OpenAL32.dll is OpenAL Soft ${OPENAL_SOFT_VERSION}, built unchanged from its release
source with mingw-w64. OpenAL Soft is free software under the GNU Library
General Public License, version 2, below. Its source: https://openal-soft.org
and https://github.com/kcat/openal-soft (tag ${OPENAL_SOFT_VERSION}).

${openal_soft_licence}")

set(OPENAL_SOFT_DLL ${openal_soft_build}/OpenAL32.dll)
ExternalProject_Add(openal_soft
  URL ${HANOI_OPENAL_SOFT_ARCHIVE}
  PREFIX ${CMAKE_BINARY_DIR}/openal-soft
  BINARY_DIR ${openal_soft_build}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
             -DALSOFT_UTILS=OFF -DALSOFT_EXAMPLES=OFF -DALSOFT_TESTS=OFF
             -DALSOFT_STATIC_LIBGCC=ON -DALSOFT_STATIC_STDCXX=ON -DALSOFT_STATIC_WINPTHREAD=ON
             -DCMAKE_SHARED_LINKER_FLAGS=-s
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${OPENAL_SOFT_DLL}
  LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)
