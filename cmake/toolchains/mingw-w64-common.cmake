# Shared part of the mingw-w64 toolchain files. Expects TALVEX_MINGW_TRIPLET.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TALVEX_MINGW_TRIPLET})

# The -posix compilers provide std::thread and std::mutex (winpthreads, linked statically).
set(CMAKE_C_COMPILER ${TALVEX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVEX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TALVEX_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${TALVEX_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TALVEX_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Cross-built OpenSSL and Lua live in a cache outside the checkout (scripts/deps-windows.sh).
if(DEFINED ENV{TALVEX_DEPS_DIR})
  set(TALVEX_DEPS_DIR "$ENV{TALVEX_DEPS_DIR}")
else()
  set(TALVEX_DEPS_DIR "$ENV{HOME}/.cache/talvex-deps")
endif()
set(TALVEX_DEPS_PREFIX "${TALVEX_DEPS_DIR}/${TALVEX_MINGW_TRIPLET}")
# The link carries OpenSSL's configuration revision (scripts/deps-windows.sh).
set(OPENSSL_ROOT_DIR "${TALVEX_DEPS_PREFIX}/openssl-r2" CACHE PATH "")
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(TALVEX_LUA_ROOT "${TALVEX_DEPS_PREFIX}/lua" CACHE PATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${TALVEX_MINGW_TRIPLET} ${OPENSSL_ROOT_DIR} ${TALVEX_LUA_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and DLL needs only Windows system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under 64-bit Wine; 32-bit programs cannot run on this kernel.
if(TALVEX_MINGW_TRIPLET STREQUAL "x86_64-w64-mingw32")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run)
endif()
