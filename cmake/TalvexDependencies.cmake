# Third-party libraries: OpenSSL, zlib, Lua 5.1 and GoogleTest.
# Native builds use Debian's packages; the mingw builds use the cross-built
# OpenSSL and Lua from scripts/deps-windows.sh and Debian's mingw zlib.

find_package(OpenSSL 3 REQUIRED)
if(WIN32)
  # Players get the executables alone: zlib is linked in, never a zlib1.dll beside them.
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

if(WIN32)
  # Static OpenSSL needs these system libraries on Windows.
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 user32 advapi32)
  add_library(talvex_lua51 INTERFACE)
  target_include_directories(talvex_lua51 INTERFACE ${TALVEX_LUA_ROOT}/include)
  target_link_libraries(talvex_lua51 INTERFACE ${TALVEX_LUA_ROOT}/lib/liblua51.dll.a)
  set(TALVEX_LUA_INTERPRETER ${TALVEX_LUA_ROOT}/bin/lua.exe)
  set(TALVEX_LUA_DLL ${TALVEX_LUA_ROOT}/bin/lua51.dll)
  # The test interpreter's own runtime: the DLLs of its compiler that lua51.dll
  # imports (the i686 one needs libgcc_s_dw2-1.dll). They go beside lua.exe
  # wherever a test runs it; orvalin itself needs none of them.
  set(TALVEX_LUA_RUNTIME_DLLS)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${TALVEX_LUA_DLL} OUTPUT_VARIABLE lua_dll_headers)
  string(REGEX MATCHALL "DLL Name: lib[^\n]+\\.dll" lua_runtime_imports "${lua_dll_headers}")
  foreach(import IN LISTS lua_runtime_imports)
    string(REPLACE "DLL Name: " "" import "${import}")
    execute_process(COMMAND ${TALVEX_MINGW_TRIPLET}-gcc -print-file-name=${import}
                    OUTPUT_VARIABLE runtime_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${runtime_dll}" OR NOT EXISTS "${runtime_dll}")
      message(FATAL_ERROR "${TALVEX_LUA_DLL} imports ${import}, which ${TALVEX_MINGW_TRIPLET}-gcc does not provide")
    endif()
    list(APPEND TALVEX_LUA_RUNTIME_DLLS ${runtime_dll})
  endforeach()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
  add_library(talvex_lua51 INTERFACE)
  # A Lua module resolves the Lua API from the host interpreter; only the headers are needed.
  target_include_directories(talvex_lua51 INTERFACE ${LUA51_INCLUDE_DIRS})
  find_program(TALVEX_LUA_INTERPRETER NAMES lua5.1 REQUIRED)
endif()

if(TALVEX_BUILD_TESTS)
  if(WIN32)
    # Debian ships GoogleTest as source; the mingw builds compile it.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
