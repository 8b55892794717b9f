-- Load and unload: what the load steps find stays fixed until the module is
-- loaded again, and closing the Lua state unloads the module cleanly. Each
-- case loads the module in a fresh Lua state that is closed at its end.
local script_folder = arg[0]:match("^(.*)[/\\]") or "."
local H = dofile(script_folder .. "/harness.lua")
local probe = H.probe

H.register_fake_objects()

local unload_lines = { "jaws release apartment=sta", "we release apartment=sta" }
local dolphin_test = "dolapi GetSystem"
local nvda_test = "nvda testIfRunning"
local jaws_test = 'jaws SayString method|get BSTR:"" I2:0'

local function expect_unloaded(name, module_path)
  H.expect(name .. ": orvalin.dll is unloaded", probe.module_loaded(module_path), false)
  H.expect(name .. ": COM is uninitialised", probe.apartment(), "none")
end

-- The load steps run on the first call of an export, not when the library is
-- loaded; closing the state releases the objects before COM is uninitialised,
-- then frees the reader libraries, and Lua then frees the module.
do
  local name = "first export call loads, lua_close unloads"
  local module_path = H.stage_module(H.work .. "\\lifecycle", { "dolapi", "nvda" })
  H.fake_env({ SPEECH_FAKE_DOLPHIN_SYSTEM = 1 })
  H.clear_log()
  H.in_fresh_state(name, module_path, [[
    local open_audio = assert(package.loadlib(module_path, "luaopen_audio"))
    assert(#log_lines() == 0, "loading the library ran load steps")
    assert(probe.apartment() == "none", "loading the library initialised COM")
    assert(probe.host_call(module_path, "halRunning") == 1)
    assert(probe.apartment() == "sta", "the first export call did not initialise COM")
    open_audio()
    nvda.say("a")
  ]])
  H.expect_log(name, {
    "nvda@lifecycle attach", "dolapi@lifecycle attach", "jaws create freedomsci.jawsapi", "we create gwspeak.speak",
    dolphin_test, dolphin_test, "dolapi Command size=4 code=1 bytes=61000000",
    "jaws release apartment=sta", "we release apartment=sta", "nvda@lifecycle detach free",
    "dolapi@lifecycle detach free" })
  expect_unloaded(name, module_path)
end

-- What the load finds, and what later calls then reach. Windows stay open
-- for the whole case.
local cases = {
  { name = "JAWS from jfwapi when freedomsci.jawsapi cannot be created",
    env = { SPEECH_FAKE_COM_DENY = "freedomsci.jawsapi" }, windows = { H.jaws_window },
    chunk = [[ load_orvalin() nvda.say("hi") nvda.stop() ]],
    log = { "deny freedomsci.jawsapi", "jaws create jfwapi", "we create gwspeak.speak",
            'jaws SayString method BSTR:"hi" I2:0', 'jaws SayString method BSTR:"" I2:1',
            "jaws release apartment=sta", "we release apartment=sta" } },
  { name = "no JAWS object: its window does not count",
    env = { SPEECH_FAKE_COM_DENY = "freedomsci.jawsapi,jfwapi" },
    windows = { H.jaws_window, H.window_eyes_window },
    chunk = [[ load_orvalin() nvda.say("hi") ]],
    log = { "deny freedomsci.jawsapi", "deny jfwapi", "we create gwspeak.speak",
            'we SpeakString method BSTR:"hi"', "we release apartment=sta" } },
  { name = "no Window-Eyes object: we_running still sees its window, say skips it",
    env = { SPEECH_FAKE_COM_DENY = "gwspeak.speak" }, windows = { H.window_eyes_window },
    chunk = [[
      load_orvalin()
      assert(probe.host_call(module_path, "we_running") == 1, "we_running ignores the window")
      nvda.say("hi")
    ]],
    log = { "jaws create freedomsci.jawsapi", "deny gwspeak.speak", jaws_test, "jaws release apartment=sta" } },
  { name = "no object at all: nothing is spoken and the calls return",
    env = { SPEECH_FAKE_COM_DENY = "freedomsci.jawsapi,jfwapi,gwspeak.speak" },
    windows = { H.jaws_window, H.window_eyes_window },
    chunk = [[
      load_orvalin()
      assert(nvda.say("hi") == "hi")
      assert(nvda.stop() == nil)
      assert(probe.host_call(module_path, "say", "hi") == 1)
      assert(probe.host_call(module_path, "halRunning") == 0)
    ]],
    log = { "deny freedomsci.jawsapi", "deny jfwapi", "deny gwspeak.speak" } },
}

for _, case in ipairs(cases) do
  local module_path = H.stage_module(H.work .. "\\objects", {})
  H.fake_env(case.env)
  local close_windows = H.open_windows(case.windows)
  H.clear_log()
  H.in_fresh_state(case.name, module_path, case.chunk)
  close_windows()
  H.expect_log(case.name, case.log)
  expect_unloaded(case.name, module_path)
end

-- A reader library that was missing at load stays unused until the module is
-- loaded again, even once it is there and its reader runs.
do
  local name = "reader libraries installed after the load"
  local folder = H.work .. "\\late"
  local module_path = H.stage_module(folder, {})
  H.fake_env({ SPEECH_FAKE_DOLPHIN_SYSTEM = 1, SPEECH_FAKE_NVDA_RUNNING = 1,
               SPEECH_FAKE_COM_DENY = "freedomsci.jawsapi,jfwapi,gwspeak.speak" })
  H.clear_log()
  H.in_fresh_state(name, module_path, ([[
    load_orvalin()
    nvda.say("a")
    probe.copy(%q, %q)
    nvda.say("b")
    assert(probe.host_call(module_path, "halRunning") == 0)
  ]]):format(H.fakes .. "\\dolapi.dll", folder .. "\\dolapi.dll"))
  H.expect_log(name .. ": not used while loaded",
               { "deny freedomsci.jawsapi", "deny jfwapi", "deny gwspeak.speak" })
  H.in_fresh_state(name, module_path, [[ load_orvalin() nvda.say("c") ]])
  H.expect_log(name .. ": used after loading again",
               { "dolapi@late attach", "deny freedomsci.jawsapi", "deny jfwapi", "deny gwspeak.speak",
                 dolphin_test, "dolapi Command size=4 code=1 bytes=63000000", "dolapi@late detach free" })
end

-- Two Lua states share one load: the module unloads when the last one closes.
do
  local name = "two Lua states"
  local module_path = H.stage_module(H.work .. "\\shared", { "nvda" })
  H.fake_env({ SPEECH_FAKE_NVDA_RUNNING = 1, SPEECH_FAKE_COM_DENY = "freedomsci.jawsapi,jfwapi,gwspeak.speak" })
  H.clear_log()
  H.in_fresh_state(name, module_path, [[
    load_orvalin()
    assert(probe.fresh_state(("assert(package.loadlib(%q, 'luaopen_audio'))() nvda.say('inner')"):format(module_path)))
    nvda.say("outer")
  ]])
  H.expect_log(name, { "nvda@shared attach", "deny freedomsci.jawsapi", "deny jfwapi", "deny gwspeak.speak",
                       nvda_test, "nvda speakText inner", nvda_test, "nvda speakText outer",
                       "nvda@shared detach free" })
  expect_unloaded(name, module_path)
end

H.fake_env()
H.finish()
