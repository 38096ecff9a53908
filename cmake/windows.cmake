# The Windows build, cross-compiled with mingw-w64: one hanoi-tones.exe that
# needs no DLL but Windows' own. OpenAL is loaded when it starts.

# The entry points are looked up, never imported: no dllimport on them.
add_compile_definitions(AL_LIBTYPE_STATIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# The C and C++ runtimes are linked in. mingw-w64's <typeinfo> defines
# type_info::operator== inline in C++23, and its libstdc++.a defines it too
# (its tinfo.o is built as C++98), which a PE link refuses as a duplicate:
# measured with Debian 12's GCC 12 and Debian 13's GCC 14 alike. Both do the
# same comparison, so where a static link of a type comparison fails, a
# build-tree copy of libstdc++.a with that one symbol made weak lets the
# inline one stand; every other duplicate is still an error.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_LINK_OPTIONS -static)
check_cxx_source_compiles([[
#include <typeinfo>
struct Base { virtual ~Base() = default; };
struct Derived : Base {};
int main(int argc, char**) {
  Base base;
  Derived derived;
  const Base& either = argc > 1 ? static_cast<const Base&>(derived) : base;
  return typeid(either) == typeid(Derived) ? 1 : 0;
}]] HANOI_STATIC_TYPE_COMPARISON_LINKS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
set(runtime_link_options)
if(NOT HANOI_STATIC_TYPE_COMPARISON_LINKS)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
                  OUTPUT_VARIABLE toolchain_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(weak_runtime_dir ${CMAKE_BINARY_DIR}/weak-typeinfo-runtime)
  if(NOT EXISTS ${weak_runtime_dir}/libstdc++.a OR ${toolchain_libstdcxx} IS_NEWER_THAN ${weak_runtime_dir}/libstdc++.a)
    file(MAKE_DIRECTORY ${weak_runtime_dir})
    execute_process(COMMAND ${CMAKE_OBJCOPY} --weaken-symbol=_ZNKSt9type_infoeqERKS_ ${toolchain_libstdcxx}
                            ${weak_runtime_dir}/libstdc++.a COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(runtime_link_options -L${weak_runtime_dir})
  message(STATUS "A static link of a type comparison fails here: type_info::operator== made weak in a copy of libstdc++.a")
endif()
add_link_options(-static ${runtime_link_options} $<$<CONFIG:Release>:-s>)

# Its programs run here under wine, each build with a wine prefix of its own.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/support/wine_run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
endif()

include(cmake/openal_soft.cmake)
