-- The reader order and what each reader receives, through lua.exe's own state:
-- the module is loaded once with package.loadlib while no reader runs, then
-- the readers start one after the other and each call must reach exactly the
-- first running one.
local script_folder = arg[0]:match("^(.*)[/\\]") or "."
local H = dofile(script_folder .. "/harness.lua")
local probe = H.probe

H.register_fake_objects()
H.fake_env()
local module_path = H.stage_module(H.work .. "\\readers", { "dolapi", "nvda" })
H.clear_log()

-- lua.exe's lua_close unloads the module: the objects are released while COM
-- is still initialised, then COM is uninitialised, then the libraries go.
H.check_at_close(function()
  H.expect_log("lua_close releases everything the module loaded",
               { "jaws release apartment=sta", "we release apartment=sta", "nvda@readers detach free",
                 "dolapi@readers detach free" })
  H.expect("orvalin.dll is unloaded", probe.module_loaded(module_path), false)
  H.expect("COM is uninitialised on the loading thread", probe.apartment(), "none")
end)

local open_audio = assert(package.loadlib(module_path, "luaopen_audio"))
H.expect_log("package.loadlib alone runs no load step", {})
local returned = open_audio()
H.expect("luaopen_audio returns the nvda table", returned, nvda)
H.expect("package.loaded.nvda", package.loaded.nvda, nvda)
-- The load steps in their order: NVDA's client, Dolphin's API, the JAWS object,
-- the Window-Eyes object.
H.expect_log("load steps", { "nvda@readers attach", "dolapi@readers attach", "jaws create freedomsci.jawsapi",
                             "we create gwspeak.speak" })

local dolphin_test = "dolapi GetSystem"
local nvda_test = "nvda testIfRunning"
local jaws_test = 'jaws SayString method|get BSTR:"" I2:0'

-- Each row starts one more reader; the windows of a row stay open while it runs.
local rows = {
  { name = "no reader runs", env = {}, windows = {},
    say = { dolphin_test, nvda_test, jaws_test },
    stop = { dolphin_test, nvda_test, jaws_test } },
  { name = "Window-Eyes runs", env = {}, windows = { H.window_eyes_window },
    say = { dolphin_test, nvda_test, jaws_test, 'we SpeakString method BSTR:"hi"' },
    stop = { dolphin_test, nvda_test, jaws_test, "we Silence method" } },
  { name = "JAWS answers through its object", env = { SPEECH_FAKE_JAWS_ANSWER = 1 },
    windows = { H.window_eyes_window },
    say = { dolphin_test, nvda_test, jaws_test, 'jaws SayString method BSTR:"hi" I2:0' },
    stop = { dolphin_test, nvda_test, jaws_test, 'jaws SayString method BSTR:"" I2:1' } },
  { name = "JAWS shows its window: no automation test", env = {},
    windows = { H.jaws_window, H.window_eyes_window },
    say = { dolphin_test, nvda_test, 'jaws SayString method BSTR:"hi" I2:0' },
    stop = { dolphin_test, nvda_test, 'jaws SayString method BSTR:"" I2:1' } },
  { name = "NVDA runs", env = { SPEECH_FAKE_NVDA_RUNNING = 1, SPEECH_FAKE_JAWS_ANSWER = 1 },
    windows = { H.jaws_window, H.window_eyes_window },
    say = { dolphin_test, nvda_test, "nvda speakText hi" },
    stop = { dolphin_test, nvda_test, "nvda cancelSpeech" } },
  { name = "Dolphin runs", env = { SPEECH_FAKE_DOLPHIN_SYSTEM = 1, SPEECH_FAKE_NVDA_RUNNING = 1,
                                   SPEECH_FAKE_JAWS_ANSWER = 1 },
    windows = { H.jaws_window, H.window_eyes_window },
    say = { dolphin_test, "dolapi Command size=6 code=1 bytes=680069000000" },
    stop = { dolphin_test, "dolapi Action 141" } },
}

for _, row in ipairs(rows) do
  H.fake_env(row.env)
  local close_windows = H.open_windows(row.windows)
  H.expect(row.name .. ": nvda.say returns its text", nvda.say("hi"), "hi")
  H.expect_log(row.name .. ": say", row.say)
  H.expect(row.name .. ": nvda.stop returns nil", nvda.stop(), nil)
  H.expect_log(row.name .. ": stop", row.stop)
  close_windows()
end

-- Texts under code page 1252, for each kind of reader.
local texts = {
  { name = "Dolphin: empty text is two zero bytes", env = { SPEECH_FAKE_DOLPHIN_SYSTEM = 1 }, windows = {},
    say = function() return nvda.say("") end,
    log = { dolphin_test, "dolapi Command size=2 code=1 bytes=0000" } },
  { name = "Dolphin: 0xE9 arrives as U+00E9", env = { SPEECH_FAKE_DOLPHIN_SYSTEM = 1 }, windows = {},
    say = function() return nvda.say("\233") end,
    log = { dolphin_test, "dolapi Command size=4 code=1 bytes=e9000000" } },
  { name = "Dolphin: nvda.say(42) speaks 42", env = { SPEECH_FAKE_DOLPHIN_SYSTEM = 1 }, windows = {},
    say = function() return nvda.say(42) end,
    log = { dolphin_test, "dolapi Command size=6 code=1 bytes=340032000000" } },
  { name = "NVDA: 0xE9 arrives as U+00E9", env = { SPEECH_FAKE_NVDA_RUNNING = 1 }, windows = {},
    say = function() return nvda.say("caf\233") end,
    log = { dolphin_test, nvda_test, "nvda speakText caf\\u00e9" } },
  { name = "JAWS: 0xE9 arrives as U+00E9", env = {}, windows = { H.jaws_window },
    say = function() return nvda.say("\233!") end,
    log = { dolphin_test, nvda_test, 'jaws SayString method BSTR:"\\u00e9!" I2:0' } },
  { name = "Window-Eyes: 0xE9 arrives as U+00E9", env = {}, windows = { H.window_eyes_window },
    say = function() return nvda.say("\233") end,
    log = { dolphin_test, nvda_test, jaws_test, 'we SpeakString method BSTR:"\\u00e9"' } },
}
for _, case in ipairs(texts) do
  H.fake_env(case.env)
  local close_windows = H.open_windows(case.windows)
  case.say()
  H.expect_log(case.name, case.log)
  close_windows()
end

-- Anything but a string or a number raises Lua's argument error before any
-- reader is even tested.
H.fake_env({ SPEECH_FAKE_DOLPHIN_SYSTEM = 1 })
for _, call in ipairs({ { "no argument", function() nvda.say() end, "got no value" },
                        { "a table", function() nvda.say({}) end, "got table" } }) do
  local ok, message = pcall(call[2])
  local want = "bad argument #1 to 'say' (string expected, " .. call[3] .. ")"
  H.expect("nvda.say with " .. call[1] .. " fails", ok, false)
  H.expect("nvda.say with " .. call[1] .. ": message", tostring(message):find(want, 1, true) and want or tostring(message), want)
  H.expect_log("nvda.say with " .. call[1] .. " speaks nothing", {})
end

-- The plain exports, called as a host calls them.
H.fake_env({ SPEECH_FAKE_DOLPHIN_SYSTEM = 1 })
H.expect("halRunning with Dolphin running", probe.host_call(module_path, "halRunning"), 1)
H.expect("say returns 1", probe.host_call(module_path, "say", "x"), 1)
H.expect_log("halRunning and say reach Dolphin",
             { dolphin_test, dolphin_test, "dolapi Command size=4 code=1 bytes=78000000" })
H.fake_env({ SPEECH_FAKE_DOLPHIN_SYSTEM = 0 })
H.expect("halRunning with Dolphin stopped", probe.host_call(module_path, "halRunning"), 0)
H.expect("we_running without the window", probe.host_call(module_path, "we_running"), 0)
local close_windows = H.open_windows({ H.window_eyes_window })
H.expect("we_running with the window", probe.host_call(module_path, "we_running"), 1)
close_windows()
H.expect_log("halRunning asks Dolphin; we_running asks no reader", { dolphin_test })

H.finish()
