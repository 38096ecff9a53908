# The Windows zip: hanoi-tones.exe with OpenAL Soft's DLL beside it, the two
# licences and a short README, as text files with Windows line ends.
#   cpack -G ZIP   (in build/windows) -> hanoi-tones-VERSION-win64.zip
if(NOT TARGET openal_soft)
  message(STATUS "The Windows zip: skipped, it ships OpenAL Soft (set HANOI_OPENAL_SOFT_ARCHIVE)")
  return()
endif()

set(package_text ${CMAKE_BINARY_DIR}/package-text)
# Copied as they are but for their line ends (configure_file would read @...@).
function(windows_text source target)
  file(READ ${source} text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${package_text}/${target} "${text}")
endfunction()
configure_file(packaging/windows/README.txt.in ${package_text}/README.txt.lf @ONLY)
windows_text(${package_text}/README.txt.lf README.txt)
windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
windows_text(${OPENAL_SOFT_LICENCE_FILE} OpenAL-Soft-COPYING.txt)

install(TARGETS hanoi-tones RUNTIME DESTINATION .)
install(FILES ${OPENAL_SOFT_DLL} ${package_text}/README.txt ${package_text}/LICENSE.txt
              ${package_text}/OpenAL-Soft-COPYING.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME hanoi-tones)
set(CPACK_PACKAGE_VENDOR "the hanoi-tones developers")
set(CPACK_PACKAGE_FILE_NAME hanoi-tones-${PROJECT_VERSION}-win64)
include(CPack)
