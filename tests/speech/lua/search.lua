-- Where the module looks for the reader libraries: its own folder, then the
-- application's folder, then the system folder; never the current directory
-- or the folders on PATH, where a planted DLL would run inside the game client.
local script_folder = arg[0]:match("^(.*)[/\\]") or "."
local H = dofile(script_folder .. "/harness.lua")
local probe = H.probe

local system_folder = probe.system_dir()
local app_tag = H.app:match("([^\\]+)$")
local system_tag = system_folder:match("([^\\]+)$")
local no_objects = { "deny freedomsci.jawsapi", "deny jfwapi", "deny gwspeak.speak" }

-- Leftovers of an interrupted run would change what the module finds.
H.place_readers(H.app, {})
H.place_readers(system_folder, {})
H.register_fake_objects()

local function with_lines(...)
  local lines = {}
  for _, part in ipairs({ ... }) do
    for _, line in ipairs(part) do lines[#lines + 1] = line end
  end
  return lines
end

local function speaks_through(tag)
  return with_lines({ "nvda@" .. tag .. " attach", "dolapi@" .. tag .. " attach" }, no_objects,
                    { "dolapi GetSystem", "dolapi Command size=4 code=1 bytes=78000000",
                      "nvda@" .. tag .. " detach free", "dolapi@" .. tag .. " detach free" })
end

local readers = { "dolapi", "nvda" }
local cases = {
  { name = "the module's own folder comes first", module = readers, app = readers, system = readers,
    log = speaks_through("first") },
  { name = "then the application's folder", module = {}, app = readers, system = readers,
    log = speaks_through(app_tag) },
  { name = "then the system folder", module = {}, app = {}, system = readers,
    log = speaks_through(system_tag) },
  { name = "never the current directory or PATH", module = {}, app = {}, system = {}, planted = true,
    log = no_objects },
}

for index, case in ipairs(cases) do
  local folder = H.work .. "\\" .. (index == 1 and "first" or "case" .. index)
  local module_path = H.stage_module(folder, case.module)
  H.place_readers(H.app, case.app)
  H.place_readers(system_folder, case.system)
  local original_path = os.getenv("PATH")
  local planted = H.work .. "\\planted"
  local on_path = H.work .. "\\on-path"
  H.place_readers(planted, case.planted and readers or {})
  H.place_readers(on_path, case.planted and readers or {})
  probe.chdir(planted)
  probe.setenv("PATH", on_path .. ";" .. original_path)

  H.fake_env({ SPEECH_FAKE_DOLPHIN_SYSTEM = 1, SPEECH_FAKE_NVDA_RUNNING = 1,
               SPEECH_FAKE_COM_DENY = "freedomsci.jawsapi,jfwapi,gwspeak.speak" })
  H.clear_log()
  H.in_fresh_state(case.name, module_path, [[ load_orvalin() nvda.say("x") ]])
  H.expect_log(case.name, case.log)

  probe.setenv("PATH", original_path)
  probe.chdir(H.work)
  H.place_readers(planted, {})
  H.place_readers(on_path, {})
end

-- A loader without the safe search (Windows 7 without its loader update)
-- could only load a reader by resolving its imports through the current
-- directory and PATH: the readers count as absent, wherever they are, and no
-- other search is tried.
do
  local name = "a loader without the safe search finds no reader"
  local module_path = H.stage_module(H.work .. "\\unsafe-only", readers)
  H.place_readers(H.app, readers)
  H.place_readers(system_folder, readers)
  local planted = H.work .. "\\planted"
  H.place_readers(planted, readers)
  probe.chdir(planted)
  H.expect(name .. ": loader replaced", probe.refuse_safe_search(module_path), true)
  H.fake_env({ SPEECH_FAKE_DOLPHIN_SYSTEM = 1, SPEECH_FAKE_NVDA_RUNNING = 1,
               SPEECH_FAKE_COM_DENY = "freedomsci.jawsapi,jfwapi,gwspeak.speak" })
  H.clear_log()
  H.in_fresh_state(name, module_path, [[ load_orvalin() nvda.say("x") ]])
  H.expect_log(name, no_objects)
  local refused, others = probe.searches()
  -- One per library name: NVDA's older and current client, Dolphin's API, System Access's API,
  -- and UI Automation's library, which is looked for in the system folder only.
  H.expect(name .. ": refused safe searches, one per library name", refused, 5)
  H.expect(name .. ": searches without the safe flags", others, 0)
  H.expect(name .. ": module released", probe.release(module_path), true)
  probe.chdir(H.work)
  H.place_readers(planted, {})
end

H.place_readers(H.app, {})
H.place_readers(system_folder, {})
H.fake_env()
H.finish()
