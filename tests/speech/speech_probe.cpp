// speech_probe: a Lua module that lets the Wine test scripts arrange what the
// speech module finds (windows, environment, files, current directory), call
// its plain exports as a host would, load it in fresh Lua states, and look at
// the process afterwards (loaded modules, COM state of the thread).
#include <windows.h>

#include <objbase.h>

#include <string>

#include "import_redirect_win32.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

// probe.setenv(name, value or nil)
int probe_setenv(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  const char* value = luaL_optstring(L, 2, nullptr);
  lua_pushboolean(L, SetEnvironmentVariableA(name, value));
  return 1;
}

// probe.acp(): the ANSI code page of the process.
int probe_acp(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(GetACP()));
  return 1;
}

// probe.window(class_name, title): a top-level window of a class of that name.
int probe_window(lua_State* L) {
  const char* class_name = luaL_checkstring(L, 1);
  const char* title = luaL_checkstring(L, 2);
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = class_name;
  RegisterClassA(&window_class);  // fails harmlessly when already registered
  HWND window = CreateWindowExA(0, class_name, title, WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                window_class.hInstance, nullptr);
  if (!window) return luaL_error(L, "cannot create window %s/%s (error %d)", class_name, title,
                                 static_cast<int>(GetLastError()));
  lua_pushlightuserdata(L, window);
  return 1;
}

int probe_close_window(lua_State* L) {
  luaL_checktype(L, 1, LUA_TLIGHTUSERDATA);
  lua_pushboolean(L, DestroyWindow(static_cast<HWND>(lua_touserdata(L, 1))));
  return 1;
}

int probe_copy(lua_State* L) {
  if (!CopyFileA(luaL_checkstring(L, 1), luaL_checkstring(L, 2), FALSE)) {
    return luaL_error(L, "cannot copy %s to %s (error %d)", lua_tostring(L, 1), lua_tostring(L, 2),
                      static_cast<int>(GetLastError()));
  }
  return 0;
}

// probe.remove(path): true when the file is gone afterwards.
int probe_remove(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  DeleteFileA(path);
  lua_pushboolean(L, GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES);
  return 1;
}

int probe_mkdir(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  if (!CreateDirectoryA(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return luaL_error(L, "cannot create %s (error %d)", path, static_cast<int>(GetLastError()));
  }
  return 0;
}

int probe_chdir(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  if (!SetCurrentDirectoryA(path)) return luaL_error(L, "cannot change to %s", path);
  return 0;
}

int probe_system_dir(lua_State* L) {
  char path[MAX_PATH];
  UINT length = GetSystemDirectoryA(path, sizeof path);
  if (length == 0 || length >= sizeof path) return luaL_error(L, "no system folder");
  lua_pushlstring(L, path, length);
  return 1;
}

// probe.screen_reader(on): sets whether the system reports a screen reader
// running, for this session only (not written to the user's settings); returns
// the previous setting.
int probe_screen_reader(lua_State* L) {
  BOOL previous = FALSE;
  if (!SystemParametersInfoW(SPI_GETSCREENREADER, 0, &previous, 0)) return luaL_error(L, "cannot read SPI_GETSCREENREADER");
  if (!SystemParametersInfoW(SPI_SETSCREENREADER, lua_toboolean(L, 1) ? TRUE : FALSE, nullptr, SPIF_SENDCHANGE)) {
    return luaL_error(L, "cannot set SPI_SETSCREENREADER");
  }
  lua_pushboolean(L, previous);
  return 1;
}

// probe.register_server(dll): what regsvr32 does, in this process.
int probe_register_server(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  HMODULE server = LoadLibraryA(path);
  if (!server) return luaL_error(L, "cannot load %s", path);
  using register_fn = HRESULT(STDAPICALLTYPE*)();
  auto registration =
      reinterpret_cast<register_fn>(reinterpret_cast<void (*)()>(GetProcAddress(server, "DllRegisterServer")));
  HRESULT hr = registration ? registration() : E_NOINTERFACE;
  FreeLibrary(server);
  lua_pushinteger(L, static_cast<lua_Integer>(hr));
  return 1;
}

// probe.module_loaded(path): whether a module of that path is loaded.
int probe_module_loaded(lua_State* L) {
  lua_pushboolean(L, GetModuleHandleA(luaL_checkstring(L, 1)) != nullptr);
  return 1;
}

// probe.apartment(): the COM apartment of this thread: "none", "sta", "mta".
int probe_apartment(lua_State* L) {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  HRESULT hr = CoGetApartmentType(&type, &qualifier);
  const char* name = hr == CO_E_NOTINITIALIZED                            ? "none"
                     : FAILED(hr)                                         ? "unknown"
                     : type == APTTYPE_STA || type == APTTYPE_MAINSTA     ? "sta"
                     : type == APTTYPE_MTA                                ? "mta"
                                                                          : "other";
  lua_pushstring(L, name);
  return 1;
}

// probe.host_call(module_path, export[, text]): calls a plain export of the
// loaded module as a host would: "say" with the text, the others without
// arguments. Returns the export's result.
int probe_host_call(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  const char* name = luaL_checkstring(L, 2);
  HMODULE module = GetModuleHandleA(path);
  if (!module) return luaL_error(L, "%s is not loaded", path);
  FARPROC entry = GetProcAddress(module, name);
  if (!entry) return luaL_error(L, "%s has no export %s", path, name);
  auto generic = reinterpret_cast<void (*)()>(entry);
  int result;
  if (std::string(name) == "say") {
    result = reinterpret_cast<int (*)(const char*)>(generic)(luaL_optstring(L, 3, nullptr));
  } else {
    result = reinterpret_cast<int (*)()>(generic)();
  }
  lua_pushinteger(L, result);
  return 1;
}

// A loader without the safe search (Windows 7 without its loader update):
// LoadLibraryExW as the loaded module imports it answers every call that asks
// for that search with ERROR_INVALID_PARAMETER. Other calls are counted and
// passed on.
constexpr DWORD safe_search_flags = 0x00000100 | 0x00000200 | 0x00000400 | 0x00000800 | 0x00001000;
using load_library_ex_entry = HMODULE(WINAPI*)(LPCWSTR, HANDLE, DWORD);
load_library_ex_entry real_load_library_ex = nullptr;
int refused_safe_searches = 0;
int other_searches = 0;

HMODULE WINAPI load_library_ex_without_safe_search(LPCWSTR path, HANDLE file, DWORD flags) {
  if (flags & safe_search_flags) {
    ++refused_safe_searches;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ++other_searches;
  return real_load_library_ex(path, file, flags);
}

// probe.refuse_safe_search(module_path): loads the module (it stays loaded
// until probe.release) and gives it a loader without the safe search. Returns
// whether the module imports LoadLibraryExW at all.
int probe_refuse_safe_search(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  HMODULE module = LoadLibraryA(path);
  if (!module) return luaL_error(L, "cannot load %s (error %d)", path, static_cast<int>(GetLastError()));
  void* original = test_imports::redirect_import(module, "LoadLibraryExW",
                                                 reinterpret_cast<void*>(&load_library_ex_without_safe_search));
  if (original) real_load_library_ex = reinterpret_cast<load_library_ex_entry>(original);
  refused_safe_searches = 0;
  other_searches = 0;
  lua_pushboolean(L, original != nullptr);
  return 1;
}

// probe.searches(): the calls of the loader given by refuse_safe_search:
// refused ones (with the safe search), passed-on ones (without it).
int probe_searches(lua_State* L) {
  lua_pushinteger(L, refused_safe_searches);
  lua_pushinteger(L, other_searches);
  return 2;
}

// probe.release(module_path): drops the reference taken by refuse_safe_search.
int probe_release(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  HMODULE module = GetModuleHandleA(path);
  lua_pushboolean(L, module && FreeLibrary(module));
  return 1;
}

int open_probe(lua_State* L);

// probe.fresh_state(chunk): runs the chunk in a new Lua state with the
// standard libraries and this probe, then closes that state. Returns true, or
// false and the error message.
int probe_fresh_state(lua_State* L) {
  size_t length = 0;
  const char* chunk = luaL_checklstring(L, 1, &length);
  lua_State* fresh = luaL_newstate();
  if (!fresh) return luaL_error(L, "no memory for a Lua state");
  luaL_openlibs(fresh);
  lua_pushcfunction(fresh, open_probe);
  lua_call(fresh, 0, 0);
  bool ok = luaL_loadbuffer(fresh, chunk, length, "=fresh_state") == 0 && lua_pcall(fresh, 0, 0, 0) == 0;
  const char* message = ok ? "" : lua_tostring(fresh, -1);
  std::string error = message ? message : "(error object is not a string)";
  lua_close(fresh);
  lua_pushboolean(L, ok);
  if (ok) return 1;
  lua_pushstring(L, error.c_str());
  return 2;
}

const luaL_Reg probe_functions[] = {
    {"setenv", probe_setenv},
    {"acp", probe_acp},
    {"window", probe_window},
    {"close_window", probe_close_window},
    {"copy", probe_copy},
    {"remove", probe_remove},
    {"mkdir", probe_mkdir},
    {"chdir", probe_chdir},
    {"system_dir", probe_system_dir},
    {"screen_reader", probe_screen_reader},
    {"register_server", probe_register_server},
    {"module_loaded", probe_module_loaded},
    {"apartment", probe_apartment},
    {"host_call", probe_host_call},
    {"fresh_state", probe_fresh_state},
    {"refuse_safe_search", probe_refuse_safe_search},
    {"searches", probe_searches},
    {"release", probe_release},
    {nullptr, nullptr},
};

int open_probe(lua_State* L) {
  luaL_register(L, "probe", probe_functions);
  return 1;
}

}  // namespace

extern "C" __declspec(dllexport) int luaopen_speech_probe(lua_State* L) { return open_probe(L); }
