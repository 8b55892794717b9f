-- The UI Automation reader against a fake "uiautomationcore.dll" in the
-- prefix's system folder (this test runs with a native override for it): it
-- speaks when the system reports a screen reader and UI Automation clients
-- listen, after System Access and before SAPI; without the notification entry
-- it is unbound. Each case loads the module afresh in a state of its own, so
-- that it binds the file placed for that case.
local script_folder = arg[0]:match("^(.*)[/\\]") or "."
local H = dofile(script_folder .. "/harness.lua")
local probe = H.probe

H.register_fake_objects()
H.register_fake_sapi()
local module_path = H.stage_module(H.work .. "\\uia", { "system_access" })
local system_file = probe.system_dir() .. "\\uiautomationcore.dll"
local saved_file = H.work .. "\\uiautomationcore.dll.saved"
probe.copy(system_file, saved_file)
local screen_reader_before = probe.screen_reader(true)

local function place(folder)
  probe.copy(H.fakes .. "\\" .. folder .. "\\uiautomationcore.dll", system_file)
end

local no_objects_env = "freedomsci.jawsapi,jfwapi,gwspeak.speak"
local no_objects = { "deny freedomsci.jawsapi", "deny jfwapi", "deny gwspeak.speak" }
local sa_test = "sa IsRunning"
local listening = "uia ClientsAreListening"
local host = "uia HostProviderFromHwnd class=orvalin speech notifications own=1 top_level=1 visible=0"
local function notification(processing, text)
  return ("uia RaiseNotificationEvent kind=4 processing=%d options=2 text=%s activity=orvalin.say"):format(processing,
                                                                                                        text)
end
local released = { "uia DisconnectProvider", "uia ReturnRawElementProvider null", "sa@uia detach free" }

local function with_lines(...)
  local lines = {}
  for _, part in ipairs({ ... }) do
    for _, line in ipairs(part) do lines[#lines + 1] = line end
  end
  return lines
end

local cases = {
  { name = "Narrator's case: only UI Automation listens", fake = "ui-automation", env = { SPEECH_FAKE_UIA_LISTENING = 1 },
    chunk = [[
      load_orvalin()
      local r = nvda.reader() assert(r == "UI Automation", tostring(r))
      nvda.say("caf\195\169 \208\159")
      nvda.say("now", true)
      nvda.stop()
      assert(nvda.speaking() == nil, "UI Automation cannot tell whether speech goes on")
      assert(nvda.encoding("ansi") == "auto")
      nvda.say("caf\233")
    ]],
    calls = with_lines({ sa_test, listening }, { sa_test, listening, host, notification(2, "caf\\u00e9 \\u041f") },
                       { sa_test, listening, host, notification(1, "now") },
                       { sa_test, listening, host, notification(1, "") }, { sa_test, listening },
                       { sa_test, listening, host, notification(2, "caf\\u00e9") }, released) },
  { name = "System Access comes before UI Automation, and SAPI after it", fake = "ui-automation",
    env = { SPEECH_FAKE_UIA_LISTENING = 1, SPEECH_FAKE_SA_RUNNING = 1 },
    chunk = [[
      load_orvalin()
      local r = nvda.reader() assert(r == "System Access", tostring(r))
      probe.setenv("SPEECH_FAKE_SA_RUNNING", nil)
      assert(nvda.sapi(true) == true)
      local r = nvda.reader() assert(r == "UI Automation", tostring(r))
      nvda.say("hi")
    ]],
    calls = with_lines({ sa_test }, { "sapi create apartment=sta" }, { sa_test, listening },
                       { sa_test, listening, host, notification(2, "hi") },
                       { "sapi release apartment=sta" }, released) },
  { name = "no UI Automation client listens: SAPI", fake = "ui-automation", env = {},
    chunk = [[
      load_orvalin()
      assert(nvda.sapi(true) == true)
      local r = nvda.reader() assert(r == "SAPI", tostring(r))
    ]],
    calls = with_lines({ "sapi create apartment=sta", sa_test, listening, "sapi release apartment=sta" },
                       { "sa@uia detach free" }) },
  { name = "without the notification entry the reader is unbound", fake = "ui-automation-without-notifications",
    env = { SPEECH_FAKE_UIA_LISTENING = 1 },
    chunk = [[
      load_orvalin()
      local r = nvda.reader() assert(r == nil, tostring(r))
      nvda.say("hi")
    ]],
    calls = with_lines({ sa_test, sa_test }, { "sa@uia detach free" }) },
}

for _, case in ipairs(cases) do
  place(case.fake)
  local env = { SPEECH_FAKE_COM_DENY = no_objects_env }
  for name, value in pairs(case.env) do env[name] = value end
  H.fake_env(env)
  H.clear_log()
  H.in_fresh_state(case.name, module_path, case.chunk)
  H.expect_log(case.name, with_lines({ "sa@uia attach" }, no_objects, case.calls))
end

-- Only the system folder's library counts: copies with the notification entry
-- beside orvalin and beside lua.exe are never loaded.
place("ui-automation-without-notifications")
local planted = { H.work .. "\\uia\\uiautomationcore.dll", H.app .. "\\uiautomationcore.dll" }
for _, path in ipairs(planted) do probe.copy(H.fakes .. "\\ui-automation\\uiautomationcore.dll", path) end
H.fake_env({ SPEECH_FAKE_COM_DENY = no_objects_env, SPEECH_FAKE_UIA_LISTENING = 1 })
H.clear_log()
H.in_fresh_state("copies outside the system folder", module_path, [[
  load_orvalin()
  local r = nvda.reader() assert(r == nil, tostring(r))
]])
H.expect_log("copies outside the system folder", with_lines({ "sa@uia attach" }, no_objects,
                                                            { sa_test, "sa@uia detach free" }))
for _, path in ipairs(planted) do assert(probe.remove(path), "cannot remove " .. path) end

-- A system that reports no screen reader: UI Automation is not even asked.
place("ui-automation")
probe.screen_reader(false)
H.fake_env({ SPEECH_FAKE_COM_DENY = no_objects_env, SPEECH_FAKE_UIA_LISTENING = 1 })
H.clear_log()
H.in_fresh_state("no screen reader reported", module_path, [[
  load_orvalin()
  local r = nvda.reader() assert(r == nil, tostring(r))
]])
H.expect_log("no screen reader reported", with_lines({ "sa@uia attach" }, no_objects, { sa_test, "sa@uia detach free" }))

probe.screen_reader(screen_reader_before)
probe.copy(saved_file, system_file)
H.fake_env()
H.finish()
