// The Lua binding and the plain exports in a real Lua 5.1 state: the nvda
// table, argument checking, results, and when the module loads and unloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_speech_platform.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

// The first two take a Lua state and follow the Lua C function protocol; the other three are plain
// C exports that the tests call directly, without any Lua state.
int luaopen_audio(lua_State* L);
int nvda_say(lua_State* L);
int say(const char* text);
int we_running(void);
int halRunning(void);
}

namespace orvalin::testing {
namespace {

using calls = std::vector<std::string>;

// Each test gets a fresh fake world and a list of the Lua states it opened; TearDown closes
// whatever is still open and then requires the module to be unloaded, so a test that loads the
// module has to leave every state closable.
class speech_binding : public ::testing::Test {
 protected:
  // Replaces the shared fake with a default-constructed one, so recorded calls and reader settings
  // from an earlier test do not leak into this one.
  void SetUp() override { world() = fake_world{}; }

  void TearDown() override {
    // Closing the states must come before the check below, because closing the last state that
    // uses the module is what unloads it.
    for (lua_State* L : states_) lua_close(L);
    states_.clear();
    EXPECT_EQ(world().open_platforms, 0) << "the module stayed loaded after its last Lua state closed";
  }

  // The state is recorded in states_ so that TearDown closes it even when a test never calls
  // close.
  lua_State* new_state() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    states_.push_back(L);
    return L;
  }

  // A state in which luaopen_audio ran, its result stored as the global "opened".
  lua_State* state_with_module() {
    lua_State* L = new_state();
    lua_pushcfunction(L, luaopen_audio);
    // An unprotected call with no arguments and one result, so an error while opening aborts the
    // test instead of returning a message.
    lua_call(L, 0, 1);
    // Stored globally so chunks can compare the returned table with the nvda global and
    // package.loaded.nvda.
    lua_setglobal(L, "opened");
    return L;
  }

  void close(lua_State* L) {
    lua_close(L);
    // Removing the entry keeps TearDown from closing the same state a second time; L must be a
    // state from new_state that is still open.
    states_.erase(std::find(states_.begin(), states_.end(), L));
  }

  // Runs a chunk; returns its error message, or "" on success.
  static std::string run(lua_State* L, const std::string& chunk) {
    // The "=" prefix makes "test" the literal chunk name in messages; a load error and a runtime
    // error both leave their message on top of the stack, and no message handler is used.
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=test") == 0 && lua_pcall(L, 0, 0, 0) == 0) return "";
    std::string error = lua_tostring(L, -1);
    // Pops the message so the stack stays balanced across repeated runs in one state.
    lua_pop(L, 1);
    return error;
  }

  std::vector<lua_State*> states_;
};

// Makes the fake NVDA look bound and running; the module then probes it before each use, which is
// why the recorded calls start with "nvda.test".
void nvda_running(fake_readers& readers) {
  readers.nvda_bound = true;
  readers.nvda_test_result = 0;
}

TEST_F(speech_binding, luaopen_audio_loads_and_registers_the_nvda_table) {
  lua_State* L = state_with_module();
  // Opening the module records exactly one "open"; the chunk then checks that the table has
  // exactly seven fields, all functions.
  EXPECT_EQ(world().calls, calls{"open"});
  EXPECT_EQ(run(L,
                "assert(opened == nvda and package.loaded.nvda == nvda)\n"
                "for _, name in ipairs({'say', 'stop', 'reader', 'braille', 'sapi', 'encoding', 'speaking'}) do\n"
                "  assert(type(nvda[name]) == 'function', name)\n"
                "end\n"
                "local n = 0 for _ in pairs(nvda) do n = n + 1 end assert(n == 7)"),
            "");
}

struct say_argument_case {
  const char* arguments;  // Lua source of the argument list
  const char* result;     // Lua source of the expected result, or null when the call fails
  // Expected fake call, giving each character's code in hex, e.g. 'hi' gives 0068 0069; empty when
  // the call must fail.
  std::string speak_call;
  // Substring of the expected Lua error, or null when the call succeeds.
  const char* error;
};

// nvda.say returns its last argument: the text itself with one argument, where a number comes back
// as its string (42 as '42'), otherwise the second argument unchanged, whatever its type.
const say_argument_case say_argument_cases[] = {
    {"'hi'", "'hi'", "nvda.speak 0068 0069", nullptr},
    {"42", "'42'", "nvda.speak 0034 0032", nullptr},  // the number becomes its string, in place
    {"4.5", "'4.5'", "nvda.speak 0034 002e 0035", nullptr},
    {"'a\\0b'", "'a\\0b'", "nvda.speak 0061", nullptr},  // the text ends at its first zero byte
    {"'a', 7", "7", "nvda.speak 0061", nullptr},  // only true interrupts
    {"'a', 'yes'", "'yes'", "nvda.speak 0061", nullptr},
    {"", nullptr, "", "bad argument #1 to 'say' (string expected, got no value)"},
    {"nil", nullptr, "", "bad argument #1 to 'say' (string expected, got nil)"},
    {"{}", nullptr, "", "bad argument #1 to 'say' (string expected, got table)"},
    {"true", nullptr, "", "bad argument #1 to 'say' (string expected, got boolean)"},
};

TEST_F(speech_binding, nvda_say_takes_strings_and_numbers_and_rejects_the_rest) {
  nvda_running(world().readers);
  lua_State* L = state_with_module();
  for (const say_argument_case& c : say_argument_cases) {
    SCOPED_TRACE(c.arguments);
    // Cleared per case, so each comparison sees only the calls that one nvda.say made.
    world().calls.clear();
    std::string call = std::string("nvda.say(") + c.arguments + ")";
    if (c.result) {
      EXPECT_EQ(run(L, std::string("local r = ") + call + " assert(r == " + c.result + ", tostring(r))"), "");
      // No "nvda.cancel" appears here, since none of these second arguments is the boolean true.
      EXPECT_EQ(world().calls, (calls{"nvda.test", c.speak_call}));
    } else {
      std::string error = run(L, call);
      // Matched as a substring, so any position prefix Lua puts in front of the message does not
      // matter.
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_EQ(world().calls, calls{}) << "nothing may be spoken before the argument error";
    }
  }
}

TEST_F(speech_binding, nvda_stop_silences_and_reports_one_result) {
  nvda_running(world().readers);
  lua_State* L = state_with_module();
  world().calls.clear();
  // Each nvda.stop gives exactly one value: nil with no argument, or its first argument back; each
  // of the three calls probes NVDA and then cancels.
  EXPECT_EQ(run(L, "assert(select('#', nvda.stop()) == 1 and nvda.stop() == nil and nvda.stop(3) == 3)"), "");
  EXPECT_EQ(world().calls, (calls{"nvda.test", "nvda.cancel", "nvda.test", "nvda.cancel", "nvda.test", "nvda.cancel"}));
}

TEST_F(speech_binding, module_unloads_when_its_last_lua_state_closes) {
  lua_State* first = state_with_module();
  lua_State* second = state_with_module();
  // A second luaopen_audio in the same state keeps one registration.
  lua_pushcfunction(second, luaopen_audio);
  lua_call(second, 0, 1);
  lua_pop(second, 1);
  // Two states and a repeated open in the second one still record a single "open".
  EXPECT_EQ(world().calls, calls{"open"});
  close(first);
  // The module stays loaded while the second state still uses it.
  EXPECT_EQ(world().calls, calls{"open"});
  close(second);
  EXPECT_EQ(world().calls, (calls{"open", "close"}));
  // Loaded afresh on the next call.
  state_with_module();
  EXPECT_EQ(world().calls, (calls{"open", "close", "open"}));
}

TEST_F(speech_binding, any_export_loads_and_a_lua_state_using_nvda_say_unloads) {
  world().readers.dolphin_bound = true;
  world().readers.dolphin_system = 1;
  // A plain export loads the module by itself, with no Lua state involved, and with Dolphin's
  // system set to 1 it reports a reader.
  EXPECT_EQ(halRunning(), 1);
  EXPECT_EQ(world().calls, (calls{"open", "dolphin.get_system"}));

  // A host that registers nvda_say itself, without luaopen_audio.
  lua_State* L = new_state();
  lua_register(L, "speak", nvda_say);
  world().calls.clear();
  EXPECT_EQ(run(L, "speak('')"), "");
  // The empty text still produces one Dolphin command, whose two-byte buffer holds only zeros.
  EXPECT_EQ(world().calls, (calls{"dolphin.get_system", "dolphin.command size=2 code=1 buffer=0000"}));
  close(L);
  // Closing a state in which nvda_say ran unloads the module, even though luaopen_audio never ran
  // there.
  EXPECT_EQ(world().calls.back(), "close");
}

// The plain exports leave the module loaded, so the test ends by closing a state that opened it;
// otherwise TearDown's unload check fails.
TEST_F(speech_binding, plain_exports_report_readers_and_say_returns_one) {
  fake_readers& readers = world().readers;
  readers.window_eyes_object = false;  // creating the object failed at load
  readers.windows = {window_eyes_window};
  // The window alone is enough to report Window-Eyes as running, even though its object is
  // unavailable.
  EXPECT_EQ(we_running(), 1);
  EXPECT_EQ(halRunning(), 0);
  EXPECT_EQ(say("hi"), 1);
  // say returns 1 even for a null text.
  EXPECT_EQ(say(nullptr), 1);
  readers.windows.clear();
  EXPECT_EQ(we_running(), 0);
  // No Window-Eyes call is ever recorded, since its object was not created.
  for (const std::string& call : world().calls) EXPECT_EQ(call.find("window_eyes."), std::string::npos) << call;

  // Unload through a Lua state, as the game client does.
  close(state_with_module());
}


// The interrupt is chosen only for the boolean true; then the cancel comes before the speak, and
// numbers, nil, false and the string 'true' do not interrupt.
TEST_F(speech_binding, nvda_say_interrupts_only_for_a_second_argument_of_true) {
  nvda_running(world().readers);
  lua_State* L = state_with_module();
  const struct {
    const char* call;
    calls made;
  } cases[] = {
      {"nvda.say('a', true)", {"nvda.test", "nvda.cancel", "nvda.speak 0061"}},
      {"nvda.say('a', false)", {"nvda.test", "nvda.speak 0061"}},
      {"nvda.say('a', nil)", {"nvda.test", "nvda.speak 0061"}},
      {"nvda.say('a', 1)", {"nvda.test", "nvda.speak 0061"}},
      {"nvda.say('a', 'true')", {"nvda.test", "nvda.speak 0061"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    world().calls.clear();
    EXPECT_EQ(run(L, c.call), "");
    EXPECT_EQ(world().calls, c.made);
  }
}

TEST_F(speech_binding, nvda_reader_names_the_reader_or_gives_nil) {
  lua_State* L = state_with_module();
  // With no reader running, nvda.reader returns exactly one value, nil.
  EXPECT_EQ(run(L, "local r = nvda.reader() assert(r == nil and select('#', nvda.reader()) == 1, tostring(r))"), "");
  nvda_running(world().readers);
  EXPECT_EQ(run(L, "assert(nvda.reader() == 'NVDA')"), "");
  world().readers.dolphin_bound = true;
  world().readers.dolphin_system = 1;
  // NVDA is still running here, so Dolphin is consulted before NVDA.
  EXPECT_EQ(run(L, "assert(nvda.reader() == 'Dolphin')"), "");
}

TEST_F(speech_binding, nvda_braille_reports_whether_a_reader_took_the_text) {
  lua_State* L = state_with_module();
  world().calls.clear();
  // With no reader, nothing is called and the result is false.
  EXPECT_EQ(run(L, "assert(nvda.braille('x') == false)"), "");
  EXPECT_EQ(world().calls, calls{});
  nvda_running(world().readers);
  world().readers.nvda_braille_bound = true;
  // The number is converted to the text "42" before it reaches NVDA braille.
  EXPECT_EQ(run(L, "assert(nvda.braille(42) == true)"), "");
  EXPECT_EQ(world().calls, (calls{"nvda.test", "nvda.braille 0034 0032"}));
  world().calls.clear();
  std::string error = run(L, "nvda.braille({})");
  EXPECT_NE(error.find("bad argument #1 to 'braille' (string expected, got table)"), std::string::npos) << error;
  EXPECT_EQ(world().calls, calls{}) << "nothing may be shown before the argument error";
}

TEST_F(speech_binding, nvda_sapi_switches_the_voice_until_the_module_unloads) {
  world().readers.sapi_voice = true;
  lua_State* L = state_with_module();
  world().calls.clear();
  EXPECT_EQ(run(L, "assert(nvda.reader() == nil) nvda.say('a')"), "");
  EXPECT_EQ(world().calls, calls{}) << "SAPI is off by default";
  // Three "sapi.ready" calls are recorded, one each for nvda.sapi, nvda.reader and nvda.say,
  // before the speak.
  EXPECT_EQ(run(L, "assert(nvda.sapi(true) == true) assert(nvda.reader() == 'SAPI') nvda.say('a')"), "");
  EXPECT_EQ(world().calls, (calls{"sapi.ready", "sapi.ready", "sapi.ready", "sapi.speak 0061"}));
  world().calls.clear();
  EXPECT_EQ(run(L, "assert(nvda.sapi(false) == false) assert(nvda.reader() == nil)"), "");
  EXPECT_EQ(world().calls, calls{"sapi.release"});
  // Any value is accepted, so the argument is only checked for presence; a truthy 1 enables SAPI
  // below.
  EXPECT_NE(run(L, "nvda.sapi()").find("bad argument #1 to 'sapi' (value expected)"), std::string::npos);

  // The choice lasts while the module stays loaded, and not beyond.
  EXPECT_EQ(run(L, "assert(nvda.sapi(1) == true)"), "");
  close(L);
  world().calls.clear();
  L = state_with_module();
  EXPECT_EQ(run(L, "assert(nvda.reader() == nil)"), "");
  // Only "open" is recorded after reloading, so the new module instance makes no SAPI calls and
  // starts with SAPI off.
  EXPECT_EQ(world().calls, calls{"open"});

  world().readers.sapi_voice = false;
  // With no SAPI voice available, enabling SAPI fails and returns false.
  EXPECT_EQ(run(L, "assert(nvda.sapi(true) == false) assert(nvda.reader() == nil)"), "");
}

TEST_F(speech_binding, nvda_encoding_returns_the_previous_setting_until_the_module_unloads) {
  nvda_running(world().readers);
  lua_State* L = state_with_module();
  world().calls.clear();
  // "П" in UTF-8, then a byte that is no UTF-8.
  EXPECT_EQ(run(L, "nvda.say('\\208\\159') nvda.say('\\233')"), "");
  // The default is 'auto', which decodes valid UTF-8 (041f) and maps a byte that is not UTF-8 to
  // its own code (00e9); under 'utf-8' that same byte becomes fffd.
  EXPECT_EQ(run(L, "assert(nvda.encoding('utf-8') == 'auto') nvda.say('\\233')"), "");
  // Under 'ansi' each byte is one character, so the two UTF-8 bytes are spoken as 00d0 009f.
  EXPECT_EQ(run(L, "assert(nvda.encoding('ansi') == 'utf-8') nvda.say('\\208\\159')"), "");
  EXPECT_EQ(run(L, "assert(nvda.encoding('auto') == 'ansi') nvda.say('\\208\\159')"), "");
  EXPECT_EQ(world().calls, (calls{"nvda.test", "nvda.speak 041f", "nvda.test", "nvda.speak 00e9", "nvda.test",
                                  "nvda.speak fffd", "nvda.test", "nvda.speak 00d0 009f", "nvda.test",
                                  "nvda.speak 041f"}));

  // 42 gets the "expected" message rather than "string expected", since a number is converted to
  // its string before being checked against the three names.
  for (const char* wrong : {"'UTF8'", "''", "42"}) {
    std::string error = run(L, std::string("nvda.encoding(") + wrong + ")");
    EXPECT_NE(error.find("bad argument #1 to 'encoding' (expected \"utf-8\", \"ansi\" or \"auto\")"),
              std::string::npos)
        << error;
  }
  for (const char* wrong : {"", "nil", "{}"}) {
    std::string error = run(L, std::string("nvda.encoding(") + wrong + ")");
    EXPECT_NE(error.find("bad argument #1 to 'encoding' (string expected"), std::string::npos) << error;
  }
  // 'auto' was the last valid setting, so the rejected calls above left it unchanged.
  EXPECT_EQ(run(L, "assert(nvda.encoding('utf-8') == 'auto', 'a wrong argument changed the setting')"), "");

  // The setting lasts while the module stays loaded, and not beyond.
  close(L);
  L = state_with_module();
  // After the module unloads and loads again, the setting is back to 'auto'.
  EXPECT_EQ(run(L, "assert(nvda.encoding('ansi') == 'auto')"), "");
}

TEST_F(speech_binding, nvda_speaking_answers_what_the_reader_in_use_tells) {
  lua_State* L = state_with_module();
  auto check = [&](const char* want) {
    // Calls nvda.speaking twice, requiring a single result and comparing the first with want.
    return run(L, std::string("local got = nvda.speaking() assert(select('#', nvda.speaking()) == 1) "
                              "assert(got == ") + want + ", tostring(got))");
  };
  EXPECT_EQ(check("nil"), "") << "no reader runs";
  nvda_running(world().readers);
  EXPECT_EQ(check("nil"), "") << "an NVDA client that cannot tell";
  world().readers.nvda_speaking = speaking_answer::speaking;
  EXPECT_EQ(check("true"), "");
  world().readers.nvda_speaking = speaking_answer::silent;
  EXPECT_EQ(check("false"), "");
  world().calls.clear();
  EXPECT_EQ(check("false"), "");
  // Each nvda.speaking call probes NVDA and then asks it, so the two calls in check record four
  // entries.
  EXPECT_EQ(world().calls, (calls{"nvda.test", "nvda.speaking", "nvda.test", "nvda.speaking"}));

  // The first running reader answers, never a later one.
  world().readers.dolphin_bound = true;
  world().readers.dolphin_system = 1;
  // Dolphin is consulted before NVDA, so its nil wins even though NVDA would answer false.
  EXPECT_EQ(check("nil"), "") << "Dolphin cannot tell";
  world().readers = {};
  world().readers.sapi_voice = true;
  world().readers.sapi_speaking = speaking_answer::speaking;
  EXPECT_EQ(run(L, "nvda.sapi(true)"), "");
  EXPECT_EQ(check("true"), "");
  world().readers.speech_dispatcher_installed = true;
  world().readers.speech_dispatcher_running = true;
  world().readers.speech_dispatcher_speaking = speaking_answer::silent;
  // The speech dispatcher is consulted before SAPI, so its false replaces SAPI's true.
  EXPECT_EQ(check("false"), "");
  world().readers.ui_automation_bound = true;
  world().readers.ui_automation_listening = true;
  // UI Automation is consulted ahead of the speech dispatcher and gives nil.
  EXPECT_EQ(check("nil"), "") << "UI Automation cannot tell";
}

}  // namespace
}  // namespace orvalin::testing
