-- What the module offers beyond speaking and silencing: nvda.reader(), the
-- interrupting nvda.say(text, true), nvda.braille(text), System Access as a
-- fifth reader, SAPI's voice when a script switches it on, and NVDA's current
-- client name. The module is loaded once in lua.exe's own state; the cases for
-- NVDA's client names load it afresh in states of their own.
local script_folder = arg[0]:match("^(.*)[/\\]") or "."
local H = dofile(script_folder .. "/harness.lua")

H.register_fake_objects()
H.register_fake_sapi()
H.fake_env()
local module_path = H.stage_module(H.work .. "\\extras", { "dolapi", "nvda", "system_access" })
H.clear_log()

H.check_at_close(function()
  H.expect_log("lua_close releases everything the module loaded",
               { "jaws release apartment=sta", "we release apartment=sta", "nvda@extras detach free",
                 "dolapi@extras detach free", "sa@extras detach free" })
end)

assert(package.loadlib(module_path, "luaopen_audio"))()
H.expect_log("load steps: System Access's library after Dolphin's, before the objects",
             { "nvda@extras attach", "dolapi@extras attach", "sa@extras attach", "jaws create freedomsci.jawsapi",
               "we create gwspeak.speak" })

local dolphin_test = "dolapi GetSystem"
local nvda_test = "nvda testIfRunning"
local jaws_test = 'jaws SayString method|get BSTR:"" I2:0'
local sa_test = "sa IsRunning"
local every_test = { dolphin_test, nvda_test, jaws_test, sa_test }

local function with_lines(...)
  local lines = {}
  for _, part in ipairs({ ... }) do
    for _, line in ipairs(part) do lines[#lines + 1] = line end
  end
  return lines
end

-- Each row starts one more reader. `tests` are the presence tests up to the
-- running reader, `silence` what nvda.stop sends it, `speak` what nvda.say
-- sends it: an interrupting say silences first, then speaks.
local rows = {
  { name = "no reader runs", env = {}, windows = {}, reader = nil, tests = every_test, silence = {}, speak = {} },
  { name = "System Access runs", env = { SPEECH_FAKE_SA_RUNNING = 1 }, windows = {}, reader = "System Access",
    tests = every_test, silence = { "sa StopAudio" }, speak = { "sa SayW hi" } },
  { name = "Window-Eyes runs before System Access", env = { SPEECH_FAKE_SA_RUNNING = 1 },
    windows = { H.window_eyes_window }, reader = "Window-Eyes", tests = { dolphin_test, nvda_test, jaws_test },
    silence = { "we Silence method" }, speak = { 'we SpeakString method BSTR:"hi"' } },
  { name = "JAWS runs", env = { SPEECH_FAKE_SA_RUNNING = 1, SPEECH_FAKE_JAWS_ANSWER = 1 },
    windows = { H.window_eyes_window }, reader = "JAWS", tests = { dolphin_test, nvda_test, jaws_test },
    silence = { 'jaws SayString method BSTR:"" I2:1' }, speak = { 'jaws SayString method BSTR:"hi" I2:0' } },
  { name = "NVDA runs", env = { SPEECH_FAKE_SA_RUNNING = 1, SPEECH_FAKE_JAWS_ANSWER = 1, SPEECH_FAKE_NVDA_RUNNING = 1 },
    windows = { H.window_eyes_window }, reader = "NVDA", tests = { dolphin_test, nvda_test },
    silence = { "nvda cancelSpeech" }, speak = { "nvda speakText hi" } },
  { name = "Dolphin runs", env = { SPEECH_FAKE_SA_RUNNING = 1, SPEECH_FAKE_JAWS_ANSWER = 1, SPEECH_FAKE_NVDA_RUNNING = 1,
                                   SPEECH_FAKE_DOLPHIN_SYSTEM = 1 },
    windows = { H.window_eyes_window }, reader = "Dolphin", tests = { dolphin_test },
    silence = { "dolapi Action 141" }, speak = { "dolapi Command size=6 code=1 bytes=680069000000" } },
}

for _, row in ipairs(rows) do
  H.fake_env(row.env)
  local close_windows = H.open_windows(row.windows)
  H.expect(row.name .. ": nvda.reader()", nvda.reader(), row.reader)
  H.expect_log(row.name .. ": nvda.reader() tests the readers in order", row.tests)
  nvda.say("hi", true)
  H.expect_log(row.name .. ": an interrupting say silences, then speaks", with_lines(row.tests, row.silence, row.speak))
  nvda.say("hi", false)
  H.expect_log(row.name .. ": say with false does not silence", with_lines(row.tests, row.speak))
  nvda.say("hi")
  H.expect_log(row.name .. ": say", with_lines(row.tests, row.speak))
  nvda.stop()
  H.expect_log(row.name .. ": stop", with_lines(row.tests, row.silence))
  close_windows()
end

-- SAPI: off until a script switches it on; then its voice speaks whenever no
-- reader runs, plain text, asynchronously, purged on interrupt and stop.
local speak_flags = "flags=17"  -- SPF_ASYNC | SPF_IS_NOT_XML
local purge = "sapi Speak flags=3 (null)"  -- SPF_ASYNC | SPF_PURGEBEFORESPEAK, no text
H.fake_env()
H.expect("SAPI is off by default", nvda.reader(), nil)
H.expect_log("SAPI is off by default: no voice is made", every_test)
H.expect("nvda.sapi(true) reports a voice", nvda.sapi(true), true)
H.expect_log("the voice is made on the loading thread", { "sapi create apartment=sta" })
H.expect("with SAPI on, nvda.reader()", nvda.reader(), "SAPI")
H.expect_log("with SAPI on, nvda.reader() tests the readers first", every_test)
nvda.say("<volume level='0'/>hi")
H.expect_log("SAPI speaks plain text asynchronously",
             with_lines(every_test, { "sapi Speak " .. speak_flags .. " <volume level='0'/>hi" }))
nvda.say("hi", true)
H.expect_log("SAPI: an interrupting say purges first", with_lines(every_test, { purge, "sapi Speak " .. speak_flags .. " hi" }))
nvda.stop()
H.expect_log("SAPI: stop purges", with_lines(every_test, { purge }))
H.fake_env({ SPEECH_FAKE_SA_RUNNING = 1 })
H.expect("a running reader comes before SAPI", nvda.reader(), "System Access")
nvda.say("hi")
H.expect_log("a running reader speaks instead of SAPI", with_lines(every_test, every_test, { "sa SayW hi" }))
H.fake_env()
H.expect("nvda.sapi(false) reports false", nvda.sapi(false), false)
H.expect_log("nvda.sapi(false) releases the voice", { "sapi release apartment=sta" })
H.expect("with SAPI off again, nvda.reader()", nvda.reader(), nil)
nvda.say("hi")
H.expect_log("with SAPI off again nothing speaks", with_lines(every_test, every_test))
-- SAPI's voice tells through its status whether it is speaking.
H.expect("nvda.sapi(true) again", nvda.sapi(true), true)
H.expect_log("nvda.sapi(true) again", { "sapi create apartment=sta" })
H.fake_env({ SPEECH_FAKE_SAPI_SPEAKING = 1 })
H.expect("SAPI's voice is speaking", nvda.speaking(), true)
H.expect_log("SAPI's voice is speaking", with_lines(every_test, { "sapi GetStatus" }))
H.fake_env()
H.expect("SAPI's voice is done", nvda.speaking(), false)
H.expect_log("SAPI's voice is done", with_lines(every_test, { "sapi GetStatus" }))
H.expect("nvda.sapi(false) once more", nvda.sapi(false), false)
H.expect_log("nvda.sapi(false) once more", { "sapi release apartment=sta" })
H.expect("no reader: nobody tells", nvda.speaking(), nil)
H.expect_log("no reader: nobody tells", every_test)
H.fake_env({ SPEECH_FAKE_COM_DENY = "sapi" })
H.expect("nvda.sapi(true) without a voice reports false", nvda.sapi(true), false)
H.expect_log("nvda.sapi(true) without a voice", { "deny sapi" })
H.expect("without a voice, nvda.reader()", nvda.reader(), nil)
H.expect_log("a voice that could not be made is not asked for again", every_test)
H.expect("nvda.sapi(false) after a failure", nvda.sapi(false), false)
H.expect_log("nvda.sapi(false) after a failure", {})

-- Braille: the first running reader that can show it.
H.fake_env({ SPEECH_FAKE_DOLPHIN_SYSTEM = 1, SPEECH_FAKE_NVDA_RUNNING = 1 })
local close_windows = H.open_windows({ H.window_eyes_window })
H.expect("braille through Dolphin, Window-Eyes or an NVDA client without braille", nvda.braille("x"), false)
H.expect_log("those readers are not even asked", { jaws_test, sa_test })
close_windows()
H.fake_env({ SPEECH_FAKE_SA_RUNNING = 1 })
H.expect("braille through System Access", nvda.braille("caf\233"), true)
H.expect_log("braille through System Access", { jaws_test, sa_test, "sa BrlShowTextW caf\\u00e9" })
H.fake_env({ SPEECH_FAKE_SA_RUNNING = 1, SPEECH_FAKE_JAWS_ANSWER = 1 })
H.expect("JAWS comes before System Access", nvda.braille("x"), true)
H.expect_log("JAWS comes before System Access",
             { jaws_test, 'jaws RunFunction method BSTR:"BrailleString(\\u0022x\\u0022)"' })

-- What reaches JAWS's script call: no '"' that could end the string, no
-- control characters, at most 1,000 characters; nothing else changes.
local braille_texts = {
  { "quotes become apostrophes", 'say "hi"', "say 'hi'" },
  { "backslashes stay", "a\\b\\", "a\\u005cb\\u005c" },
  { "a closing parenthesis and quotes cannot end the call", 'x") + Run("calc', "x') + Run('calc" },
  { "control characters are dropped", "a\1b\tc\nd\re\31f\127", "abcdef\\u007f" },
  { "code page 1252", "caf\233", "caf\\u00e9" },
  { "an over-long text is cut at 1,000", string.rep("a", 1500), string.rep("a", 1000) },
  { "dropped characters do not count", "\1" .. string.rep("b", 999) .. "\ncd", string.rep("b", 999) .. "c" },
  { "empty", "", "" },
}
H.fake_env()
close_windows = H.open_windows({ H.jaws_window })
for _, case in ipairs(braille_texts) do
  H.expect("JAWS braille, " .. case[1] .. ": taken", nvda.braille(case[2]), true)
  H.expect_log("JAWS braille, " .. case[1],
               { 'jaws RunFunction method BSTR:"BrailleString(\\u0022' .. case[3] .. '\\u0022)"' })
end
close_windows()
H.expect("nvda.braille without text fails", pcall(nvda.braille), false)
H.expect_log("nvda.braille without text asks no reader", {})

-- NVDA's client: the older name first, then the current one, which also
-- carries braille.
local no_objects_env = "freedomsci.jawsapi,jfwapi,gwspeak.speak"
local no_objects = { "deny freedomsci.jawsapi", "deny jfwapi", "deny gwspeak.speak" }
local clients = {
  { name = "only the current client", folder = "current", readers = { "nvda_current" }, tag = "nvda-current",
    chunk = [[
      load_orvalin()
      assert(nvda.reader() == "NVDA", "reader")
      nvda.say("hi", true)
      assert(nvda.braille("dots") == true, "braille")
    ]],
    calls = { nvda_test, nvda_test, "nvda cancelSpeech", "nvda speakText hi", nvda_test, "nvda brailleMessage dots" } },
  { name = "both clients: the older one, without braille", folder = "both", readers = { "nvda", "nvda_current" },
    tag = "nvda",
    chunk = [[
      load_orvalin()
      nvda.say("hi")
      assert(nvda.braille("dots") == false, "braille")
    ]],
    calls = { nvda_test, "nvda speakText hi" } },
}
for _, case in ipairs(clients) do
  local path = H.stage_module(H.work .. "\\" .. case.folder, case.readers)
  H.fake_env({ SPEECH_FAKE_NVDA_RUNNING = 1, SPEECH_FAKE_COM_DENY = no_objects_env })
  H.clear_log()
  H.in_fresh_state(case.name, path, case.chunk)
  H.expect_log(case.name, with_lines({ case.tag .. "@" .. case.folder .. " attach" }, no_objects, case.calls,
                                     { case.tag .. "@" .. case.folder .. " detach free" }))
end

-- Text encodings: what NVDA's client receives for each text in each setting
-- (the ANSI code page is 1252 here).
local conversions = {
  -- name, text, auto, utf-8, ansi
  { "ASCII", "hi", "hi", "hi", "hi" },
  { "an ANSI byte", "caf\233", "caf\\u00e9", "caf\\ufffd", "caf\\u00e9" },
  { "Cyrillic", "\208\159\209\128", "\\u041f\\u0440", "\\u041f\\u0440", "\\u00d0\\u0178\\u00d1\\u20ac" },
  { "CJK", "\228\184\173", "\\u4e2d", "\\u4e2d", "\\u00e4\\u00b8\\u00ad" },
  { "four bytes", "\240\159\152\128", "\\ud83d\\ude00", "\\ud83d\\ude00", "\\u00f0\\u0178\\u02dc\\u20ac" },
  { "overlong", "\192\175", "\\u00c0\\u00af", "\\ufffd\\ufffd", "\\u00c0\\u00af" },
  { "an encoded surrogate", "\237\160\128", "\\u00ed\\u00a0\\u20ac", "\\ufffd\\ufffd\\ufffd",
    "\\u00ed\\u00a0\\u20ac" },
  { "a cut sequence", "\208\159\228\184", "\\u00d0\\u0178\\u00e4\\u00b8", "\\u041f\\ufffd",
    "\\u00d0\\u0178\\u00e4\\u00b8" },
}
H.fake_env({ SPEECH_FAKE_NVDA_RUNNING = 1 })
for _, setting in ipairs({ { "auto", 3 }, { "utf-8", 4 }, { "ansi", 5 } }) do
  nvda.encoding(setting[1])
  for _, case in ipairs(conversions) do
    nvda.say(case[2])
    H.expect_log(("%s in %s"):format(case[1], setting[1]), { dolphin_test, nvda_test, "nvda speakText " .. case[setting[2]] })
  end
end
H.expect("the setting returned", nvda.encoding("utf-8"), "ansi")
-- The other readers receive the same units; JAWS's braille cleaning works on them.
H.fake_env({ SPEECH_FAKE_SA_RUNNING = 1, SPEECH_FAKE_DOLPHIN_SYSTEM = 1 })
nvda.say("\208\159\240\159\152\128")
H.expect_log("Dolphin in utf-8", { dolphin_test, "dolapi Command size=14 code=1 bytes=1f043dd800de0000000000000000" })
H.expect("System Access braille in utf-8", nvda.braille("\208\159\240\159\152\128"), true)
H.expect_log("System Access braille in utf-8", { jaws_test, sa_test, "sa BrlShowTextW \\u041f\\ud83d\\ude00" })
H.fake_env({ SPEECH_FAKE_JAWS_ANSWER = 1 })
H.expect("JAWS braille in utf-8", nvda.braille('"\208\159"\240\159\152\128'), true)
H.expect_log("JAWS braille in utf-8",
             { jaws_test, 'jaws RunFunction method BSTR:"BrailleString(\\u0022\'\\u041f\'\\ud83d\\ude00\\u0022)"' })
nvda.say("\208\159")
H.expect_log("JAWS in utf-8", { dolphin_test, nvda_test, jaws_test, 'jaws SayString method BSTR:"\\u041f" I2:0' })
H.expect("an unknown setting is an argument error", select(2, pcall(nvda.encoding, "latin-1")),
         'bad argument #1 to \'?\' (expected "utf-8", "ansi" or "auto")')
nvda.encoding("auto")

-- nvda.speaking() through NVDA: the current client tells (an error means it
-- cannot), the older one has no such entry.
local speaking_cases = {
  { name = "the current client: speaking", folder = "current", readers = { "nvda_current" }, tag = "nvda-current",
    env = { SPEECH_FAKE_NVDA_SPEAKING = 1 }, want = "true", calls = { nvda_test, "nvda isSpeaking" } },
  { name = "the current client: silent", folder = "current", readers = { "nvda_current" }, tag = "nvda-current",
    env = {}, want = "false", calls = { nvda_test, "nvda isSpeaking" } },
  { name = "the current client fails to answer", folder = "current", readers = { "nvda_current" },
    tag = "nvda-current", env = { SPEECH_FAKE_NVDA_SPEAKING = "error" }, want = "nil",
    calls = { nvda_test, "nvda isSpeaking" } },
  { name = "the older client cannot tell", folder = "older", readers = { "nvda" }, tag = "nvda",
    env = { SPEECH_FAKE_NVDA_SPEAKING = 1 }, want = "nil", calls = { nvda_test } },
}
for _, case in ipairs(speaking_cases) do
  local path = H.stage_module(H.work .. "\\" .. case.folder, case.readers)
  local env = { SPEECH_FAKE_NVDA_RUNNING = 1, SPEECH_FAKE_COM_DENY = no_objects_env }
  for name, value in pairs(case.env) do env[name] = value end
  H.fake_env(env)
  H.clear_log()
  H.in_fresh_state(case.name, path, ("load_orvalin() local s = nvda.speaking() assert(tostring(s) == %q, tostring(s))")
                                    :format(case.want))
  H.expect_log(case.name, with_lines({ case.tag .. "@" .. case.folder .. " attach" }, no_objects, case.calls,
                                     { case.tag .. "@" .. case.folder .. " detach free" }))
end

H.fake_env()
H.finish()
