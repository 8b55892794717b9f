// The exports of orvalin: the Lua module entry, the Lua function nvda.say, and
// plain functions for hosts that call the module directly.
//
// The load steps (COM for the calling thread, the readers' libraries and
// automation objects) run on the first call of any export rather than when the
// library is attached: Windows forbids such work under the loader lock. The
// matching release runs when the last Lua state that uses the module closes,
// from a finaliser kept in that state's registry; Lua calls it at lua_close
// before it frees the library, in reverse order of creation. A host that never
// hands the module a Lua state keeps it loaded until the process ends.
//
// The module is built without C++ exceptions: nothing may unwind into the
// host or through Lua's C frames, and failures are reported by result.
#include "dispatch.h"
#include "speech_platform.h"
#include "text_encoding.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#if defined(_WIN32)
// The export list lives in orvalin.def.
#define ORVALIN_EXPORT
#else
#define ORVALIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
ORVALIN_EXPORT int luaopen_audio(lua_State* L);
ORVALIN_EXPORT int nvda_say(lua_State* L);
ORVALIN_EXPORT int say(const char* text);
ORVALIN_EXPORT int we_running(void);
ORVALIN_EXPORT int halRunning(void);
}

namespace {

// Deliberately a plain pointer: a static destructor would run the release
// steps at library detach, under the loader lock.
orvalin::speech_platform* loaded = nullptr;
int lua_states_using_module = 0;
// What the scripts chose; back to the defaults when the module unloads.
orvalin::speech_options options;

constexpr char lifetime_key[] = "orvalin.lifetime";

// Runs the load steps when nothing is loaded. Null only when even the
// platform object could not be allocated; callers then act as if no reader ran.
orvalin::speech_platform* loaded_platform() {
  if (!loaded) loaded = orvalin::open_speech_platform();
  return loaded;
}

void unload_platform() {
  orvalin::close_speech_platform(loaded);
  loaded = nullptr;
  options = orvalin::speech_options{};
}

int release_lua_state(lua_State*) {
  if (lua_states_using_module > 0 && --lua_states_using_module == 0) unload_platform();
  return 0;
}

// Keeps a value with a finaliser in the state's registry, once per state.
void attach_lua_state(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, lifetime_key);
  bool attached = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (attached) return;
  lua_newuserdata(L, 1);
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, release_lua_state);
  lua_setfield(L, -2, "__gc");
  // Counted from the moment the finaliser is attached, so that a memory error
  // while storing the value still leaves the count and the finaliser matched.
  ++lua_states_using_module;
  lua_setmetatable(L, -2);
  lua_setfield(L, LUA_REGISTRYINDEX, lifetime_key);
}

// nvda.say and nvda.stop report one result: their last argument (for a
// nvda.say of one argument, the text as a string), or nil when they were
// given none.
int push_result(lua_State* L) {
  if (lua_gettop(L) == 0) {
    lua_pushnil(L);
  } else {
    lua_pushvalue(L, -1);
  }
  return 1;
}

int stop_speech(lua_State* L) {
  if (orvalin::speech_platform* platform = loaded_platform()) orvalin::stop_speech(*platform, options);
  return push_result(L);
}

// nvda.reader(): the name of the reader that say would use now, or nil.
int current_reader(lua_State* L) {
  const char* name = nullptr;
  if (orvalin::speech_platform* platform = loaded_platform()) {
    name = orvalin::reader_name(orvalin::first_running_reader(*platform, options));
  }
  if (name) {
    lua_pushstring(L, name);
  } else {
    lua_pushnil(L);
  }
  return 1;
}

// nvda.braille(text): true when a running reader showed the text.
int show_braille(lua_State* L) {
  const char* text = luaL_checklstring(L, 1, nullptr);
  orvalin::speech_platform* platform = loaded_platform();
  lua_pushboolean(L, platform && orvalin::show_braille(*platform, text, options));
  return 1;
}

// nvda.encoding(name): how script text is read from now on, "utf-8", "ansi"
// or "auto"; returns the previous setting.
int set_encoding(lua_State* L) {
  const char* name = luaL_checklstring(L, 1, nullptr);
  orvalin::text_encoding encoding;
  if (!orvalin::encoding_from_name(name, &encoding)) {
    return luaL_argerror(L, 1, "expected \"utf-8\", \"ansi\" or \"auto\"");
  }
  lua_pushstring(L, orvalin::encoding_name(options.encoding));
  options.encoding = encoding;
  return 1;
}

// nvda.speaking(): true or false when the reader in use can tell whether it
// is still speaking, nil when it cannot or no reader runs.
int reader_speaking(lua_State* L) {
  orvalin::speaking_answer answer = orvalin::speaking_answer::unknown;
  if (orvalin::speech_platform* platform = loaded_platform()) answer = orvalin::reader_speaking(*platform, options);
  if (answer == orvalin::speaking_answer::unknown) {
    lua_pushnil(L);
  } else {
    lua_pushboolean(L, answer == orvalin::speaking_answer::speaking);
  }
  return 1;
}

// nvda.sapi(on): lets SAPI's default voice speak when no reader runs, or
// stops it doing so (and releases the voice). Returns whether SAPI now
// speaks when no reader runs: false also when there is no voice.
int use_sapi(lua_State* L) {
  luaL_checkany(L, 1);
  bool on = lua_toboolean(L, 1) != 0;
  orvalin::speech_platform* platform = loaded_platform();
  bool speaking = false;
  if (platform) {
    options.sapi_fallback = on;
    if (on) {
      speaking = platform->sapi_voice_ready();
    } else {
      platform->sapi_release_voice();
    }
  }
  lua_pushboolean(L, speaking);
  return 1;
}

const luaL_Reg nvda_functions[] = {
    {"say", nvda_say},
    {"stop", stop_speech},
    {"reader", current_reader},
    {"braille", show_braille},
    {"sapi", use_sapi},
    {"encoding", set_encoding},
    {"speaking", reader_speaking},
    {nullptr, nullptr},
};

}  // namespace

int luaopen_audio(lua_State* L) {
  loaded_platform();
  attach_lua_state(L);
  luaL_register(L, "nvda", nvda_functions);
  return 1;
}

// nvda.say(text[, interrupt]): a second argument of true first silences the
// speech in progress. Only the boolean counts: scripts written before it
// existed may pass other values there.
int nvda_say(lua_State* L) {
  // Raises the argument error before anything is loaded or spoken.
  const char* text = luaL_checklstring(L, 1, nullptr);
  bool interrupt = lua_type(L, 2) == LUA_TBOOLEAN && lua_toboolean(L, 2);
  attach_lua_state(L);
  if (orvalin::speech_platform* platform = loaded_platform()) {
    orvalin::say_text(*platform, text, interrupt, options);
  }
  return push_result(L);
}

int say(const char* text) {
  if (orvalin::speech_platform* platform = loaded_platform()) orvalin::say_text(*platform, text, false, options);
  return 1;
}

int we_running(void) {
  orvalin::speech_platform* platform = loaded_platform();
  return platform && orvalin::window_eyes_window_exists(*platform) ? 1 : 0;
}

int halRunning(void) {
  orvalin::speech_platform* platform = loaded_platform();
  return platform && orvalin::dolphin_running(*platform) ? 1 : 0;
}
