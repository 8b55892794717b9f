# Build settings shared by all subsystems.
option(TALVEX_BUILD_TESTS "Build the test programs and register them with CTest" ON)
option(TALVEX_BUILD_BENCHMARKS "Build the benchmarks (native builds)" OFF)
option(TALVEX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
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

# Wine runs the x86_64 test build. Each build tree has its own prefix.
if(WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TALVEX_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run ${TALVEX_WINE_PREFIX})
  set(TALVEX_RUNS_TESTS ON)
elseif(WIN32)
  # The 32-bit build cannot run on this kernel: it is built, not tested.
  set(TALVEX_RUNS_TESTS OFF)
else()
  set(TALVEX_RUNS_TESTS ON)
endif()

if(TALVEX_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "libFuzzer targets need clang (preset fuzz)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
