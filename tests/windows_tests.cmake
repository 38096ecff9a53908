# The Windows build's tests, run under wine through the build's emulator
# (cmake/windows.cmake). Included from tests/CMakeLists.txt.

include(cross_googletest.cmake)
include(GoogleTest)

# The runs' layout, beside the test program: a folder per kind of run, each
# with a copy of hanoi-tones.exe and the OpenAL32.dll it is to load (or none),
# as a user's folder would hold them. The fake also lies beside the test
# program itself, for the tests that load it in-process.
set(layout ${CMAKE_CURRENT_BINARY_DIR})
set(planted_dll hanoi_planted.dll)
function(add_fake_openal target directory)
  add_library(${target} SHARED ${fake_openal_sources})
  target_include_directories(${target} PRIVATE ${OPENAL_INCLUDE_DIR})
  # Newer OpenAL headers declare the entry points noexcept; the fake's
  # definitions are the same with older and newer ones.
  target_compile_definitions(${target} PRIVATE AL_DISABLE_NOEXCEPT)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME OpenAL32 PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${layout}/${directory} ARCHIVE_OUTPUT_DIRECTORY ${layout}/${directory})
endfunction()
add_fake_openal(fake_openal fake_openal)
add_fake_openal(fake_openal_without_play fake_openal_without_play)
target_compile_definitions(fake_openal_without_play PRIVATE FAKE_OPENAL_WITHOUT_alSourcePlay)
# Copied at every build, so that no folder keeps an older program.
add_custom_target(windows_run_layout
  COMMAND ${CMAKE_COMMAND} -E make_directory ${layout}/no_openal ${layout}/planted
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:hanoi-tones> ${layout}/fake_openal/
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:hanoi-tones> ${layout}/fake_openal_without_play/
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:hanoi-tones> ${layout}/no_openal/
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:fake_openal> ${layout}/
  # A DLL in the current directory, once by the name OpenAL goes by and once
  # by a name found nowhere else.
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:fake_openal> ${layout}/planted/
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:fake_openal> ${layout}/planted/${planted_dll}
  COMMENT "Laying out the Windows runs")
add_dependencies(windows_run_layout hanoi-tones fake_openal fake_openal_without_play)

# OpenAL Soft's DLL, where it is built (cmake/openal_soft.cmake), in a folder of its own.
if(TARGET openal_soft)
  add_custom_target(windows_real_openal_layout
    COMMAND ${CMAKE_COMMAND} -E make_directory ${layout}/real_openal
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:hanoi-tones> ${OPENAL_SOFT_DLL} ${layout}/real_openal/
    COMMENT "Laying out the runs against OpenAL Soft")
  add_dependencies(windows_real_openal_layout hanoi-tones openal_soft)
  set(openal_soft_built 1)
else()
  set(openal_soft_built 0)
endif()

add_executable(hanoi_tests ${common_test_sources} platform_windows_test.cpp program_windows_test.cpp
  support/heard_run.cpp support/heard_run_test.cpp support/wav_analysis.cpp support/wav_reading_riff.cpp)
set_target_properties(hanoi_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${layout})
target_include_directories(hanoi_tests PRIVATE support data)
target_link_libraries(hanoi_tests PRIVATE hanoi GTest::gmock GTest::gtest_main)
# Folders are relative to the test program; the program's file name is the same in each.
target_compile_definitions(hanoi_tests PRIVATE
  HANOI_PROGRAM="hanoi-tones.exe"
  FAKE_OPENAL_DIR="fake_openal"
  FAKE_OPENAL_WITHOUT_PLAY_DIR="fake_openal_without_play"
  NO_OPENAL_DIR="no_openal"
  REAL_OPENAL_DIR="real_openal"
  PLANTED_DIR="planted"
  PLANTED_DLL="${planted_dll}"
  OPENAL_SOFT_BUILT=${openal_soft_built})
add_dependencies(hanoi_tests windows_run_layout)
if(TARGET openal_soft)
  add_dependencies(hanoi_tests windows_real_openal_layout)
endif()

# One wine prefix for the whole run, in the build tree: its server and system
# processes started before the first test, and ended after the last.
set(wine_run ${CMAKE_CROSSCOMPILING_EMULATOR})
add_test(NAME Wine.start COMMAND ${wine_run} --start)
add_test(NAME Wine.stop COMMAND ${wine_run} --stop)
set_tests_properties(Wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 180)
set_tests_properties(Wine.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 120)

gtest_discover_tests(hanoi_tests NO_PRETTY_VALUES
  TEST_FILTER "-*HeardOnWindows*:*RealOpenAlOnWindows*:ConsoleOutput*"
  PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120
  DISCOVERY_TIMEOUT 120)
# Runs against OpenAL Soft, and what it renders, alone: its mixer starts
# sources late on a machine that the rest of the suite keeps busy.
gtest_discover_tests(hanoi_tests NO_PRETTY_VALUES
  TEST_FILTER "*HeardOnWindows*:*RealOpenAlOnWindows*"
  TEST_LIST real_openal_tests
  PROPERTIES FIXTURES_REQUIRED wine RUN_SERIAL TRUE TIMEOUT 120
  DISCOVERY_TIMEOUT 120)

# The console path needs a console, which only a terminal gives wine: its
# test runs here, not in the lists above.
string(JOIN " " wine_command ${CMAKE_CROSSCOMPILING_EMULATOR})
add_test(NAME ConsoleOutput.under_a_terminal
  COMMAND script --quiet --return --command
          "env HANOI_TEST_CONSOLE=1 ${wine_command} $<TARGET_FILE:hanoi_tests> --gtest_filter=ConsoleOutput.*"
          /dev/null)
set_tests_properties(ConsoleOutput.under_a_terminal PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120)

# The C++ runtime is linked in, and OpenAL is loaded at run time.
foreach(binary hanoi-tones fake_openal)
  add_test(NAME Binary.${binary}_imports_only_windows_own_dlls
    COMMAND sh -c "${CMAKE_OBJDUMP} -p '$<TARGET_FILE:${binary}>' | grep 'DLL Name' | tee /dev/stderr | awk 'tolower($3) ~ /^(libstdc|libgcc|libwinpthread|openal32)/ {found = 1} END {exit found}'")
endforeach()

add_test(NAME Package.the_windows_zip_unzipped_plays_one_disc_with_its_own_dll
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows_zip_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}/tests/support/wine_run.sh)
set_tests_properties(Package.the_windows_zip_unzipped_plays_one_disc_with_its_own_dll PROPERTIES
  TIMEOUT 300 SKIP_RETURN_CODE 77)
