# Helpers that keep test and fuzz registration the same in every build.

# talvex_add_test(NAME name SOURCES src... [LIBS lib...] [ARGS arg...]
#                 [LABELS label...] [TIMEOUT seconds] [RUN_SERIAL])
# A GoogleTest program registered as one CTest test. In the Windows builds
# CTest runs it under Wine (the cross-compiling emulator: scripts/wine-run for
# win64, scripts/wine32-run for win32).
function(talvex_add_test)
  cmake_parse_arguments(T "RUN_SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;ARGS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    TALVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TALVEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(TALVEX_RUNS_TESTS)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS})
    if(NOT T_TIMEOUT)
      set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
    if(T_RUN_SERIAL)
      set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endif()
endfunction()

# talvex_add_script_test(NAME name COMMAND cmd... [TIMEOUT s] [LABELS l...] [RUN_SERIAL])
# A test driven by a script on the build host (bash, python3), for whole-program
# scenarios. The script gets TALVEX_BUILD_DIR, TALVEX_SOURCE_DIR, TALVEX_BIN_DIR
# and, in the Windows builds, TALVEX_WINE_RUN (the emulator command line, with
# the build tree's prefix) and TALVEX_WINE_RUNNER (the runner alone, for a
# prefix of the script's own: "$TALVEX_WINE_RUNNER PREFIX PROGRAM ARGS...") in
# its environment.
function(talvex_add_script_test)
  cmake_parse_arguments(T "RUN_SERIAL" "NAME;TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT TALVEX_RUNS_TESTS)
    return()
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(env "TALVEX_BUILD_DIR=${CMAKE_BINARY_DIR}" "TALVEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "TALVEX_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    string(REPLACE ";" " " wine_run "${CMAKE_CROSSCOMPILING_EMULATOR}")
    list(APPEND env "TALVEX_WINE_RUN=${wine_run}" "TALVEX_WINE_RUNNER=${TALVEX_WINE_RUNNER}")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" ENVIRONMENT "${env}")
  if(T_RUN_SERIAL)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# talvex_add_fuzzer(NAME name SOURCES src... [LIBS lib...] CORPUS dir)
# A fuzz target (LLVMFuzzerTestOneInput). Every build compiles it with a small
# driver that replays the seed corpus, registered as an ordinary test; with
# TALVEX_LIBFUZZER (clang) it is also built as a libFuzzer binary NAME-libfuzzer.
function(talvex_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME}-replay ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${F_NAME}-replay PRIVATE ${F_LIBS})
  if(TALVEX_RUNS_TESTS)
    add_test(NAME ${F_NAME}-corpus COMMAND ${F_NAME}-replay ${F_CORPUS})
    set_tests_properties(${F_NAME}-corpus PROPERTIES TIMEOUT 300)
  endif()
  if(TALVEX_LIBFUZZER)
    add_executable(${F_NAME}-libfuzzer ${F_SOURCES})
    target_link_libraries(${F_NAME}-libfuzzer PRIVATE ${F_LIBS})
    target_compile_options(${F_NAME}-libfuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${F_NAME}-libfuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
  endif()
endfunction()

# talvex_filter_platform_sources(<list variable>)
# Keeps *_win32.cpp only in Windows builds and *_posix.cpp only elsewhere;
# test sources named *_win32_test.cpp and *_posix_test.cpp follow the same rule.
function(talvex_filter_platform_sources var)
  set(kept)
  foreach(src IN LISTS ${var})
    if(WIN32 AND src MATCHES "_posix(_test)?\\.cpp$")
      continue()
    elseif(NOT WIN32 AND src MATCHES "_win32(_test)?\\.cpp$")
      continue()
    endif()
    list(APPEND kept ${src})
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# talvex_shipped_binaries(target...)
# The programs and DLLs that the release ships. Each link writes a map beside
# the binary (bin/<file>.map): static libraries leave no import behind, so the
# map is where the release learns which third-party code each binary holds.
function(talvex_shipped_binaries)
  foreach(target IN LISTS ARGN)
    target_link_options(${target} PRIVATE "LINKER:-Map=$<TARGET_FILE:${target}>.map")
  endforeach()
endfunction()
