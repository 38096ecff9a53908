# A cross build cannot put the build machine's /usr/include on its include
# path (its C library's headers would come with it): only Debian's AL/ folder
# is copied into the build tree.
set(debian_openal_headers /usr/include/AL)
foreach(header al.h alc.h alext.h efx.h)
  if(NOT EXISTS ${debian_openal_headers}/${header})
    message(FATAL_ERROR "${debian_openal_headers}/${header} is missing: "
                        "install the OpenAL headers (on Debian: apt-get install libopenal-dev).")
  endif()
  configure_file(${debian_openal_headers}/${header} ${CMAKE_BINARY_DIR}/openal-include/AL/${header} COPYONLY)
endforeach()
set(OPENAL_INCLUDE_DIR ${CMAKE_BINARY_DIR}/openal-include CACHE PATH "The OpenAL headers" FORCE)
