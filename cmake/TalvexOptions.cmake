# Build settings shared by all subsystems.
option(TALVEX_BUILD_TESTS "Build the test programs and register them with CTest" ON)
option(TALVEX_BUILD_BENCHMARKS "Build the benchmarks (native builds)" OFF)
option(TALVEX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TALVEX_SANITIZE_THREAD "Build with ThreadSanitizer (not with TALVEX_SANITIZE)" OFF)
option(TALVEX_LIBFUZZER "Build libFuzzer binaries of the fuzz targets (clang)" OFF)
option(TALVEX_TEST_RELEASE "Register the test of the win32 release (scripts/release.sh)" OFF)

# Every program and library lands in one folder per build.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

if(MSVC)
  message(FATAL_ERROR "Build with gcc (native) or mingw-w64 (Windows)")
endif()
add_compile_options(-Wall -Wextra)
if(WIN32)
  # Windows headers: no min/max macros, nothing rarely used, Windows 7 API level.
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

  # The shipped files rebuild bit for bit from any checkout and dependency
  # folder: code and debug information name the sources, the build tree and
  # the cross-built dependencies by fixed folders, and the linker writes no
  # link time into the PE header. Debug information is always made; the
  # release strips it into separate files (scripts/release.sh). The build tree
  # is mapped last, so that it wins inside the source tree.
  set(talvex_prefix_maps
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=/talvex
    -ffile-prefix-map=${TALVEX_DEPS_DIR}=/talvex-deps
    -ffile-prefix-map=${CMAKE_BINARY_DIR}=/talvex/build)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-g;${talvex_prefix_maps}>")
  add_link_options(-Wl,--no-insert-timestamp)
endif()

if(TALVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TALVEX_SANITIZE_THREAD)
  if(TALVEX_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer do not build together")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The Windows builds run their tests under Wine: the x86_64 build under 64-bit
# Wine, the i686 build under 32-bit Wine in user-mode emulation (this kernel
# runs no 32-bit code). TALVEX_WINE_RUNNER is the build's runner, called as
# "<runner> <prefix> <program> [args]" or "<runner> <prefix> --wineserver [args]";
# tests that need a prefix of their own call it, all others get it with the
# build tree's prefix as the cross-compiling emulator. TALVEX_TESTS_EMULATED
# tells the tests that every instruction of theirs is emulated (about 1.5 to
# 3.7 s per cold program start, computation many times slower than native):
# a test that cannot run there is registered DISABLED, with the reason in its
# LABELS ("emulation: ..."), never left out silently.
set(TALVEX_TESTS_EMULATED OFF)
if(WIN32 AND CMAKE_CROSSCOMPILING)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(TALVEX_WINE_RUNNER ${CMAKE_SOURCE_DIR}/scripts/wine-run)
  else()
    set(TALVEX_WINE_RUNNER ${CMAKE_SOURCE_DIR}/scripts/wine32-run)
    set(TALVEX_TESTS_EMULATED ON)
  endif()
  set(TALVEX_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TALVEX_WINE_RUNNER} ${TALVEX_WINE_PREFIX})
endif()
set(TALVEX_RUNS_TESTS ON)

if(TALVEX_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "libFuzzer targets need clang (preset fuzz)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
