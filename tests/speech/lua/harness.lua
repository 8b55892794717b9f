-- Shared set-up of the speech module's tests under Wine. A script runs in the
-- real lua.exe, arranges the fake readers (DLLs beside a copy of orvalin.dll,
-- the fake COM server, windows, environment), lets the module speak, and
-- compares the fakes' call log with what each case expects.
--
-- Environment set by CTest: SPEECH_TEST_BIN (folder of orvalin.dll),
-- SPEECH_TEST_FAKES (folder of the fakes), SPEECH_TEST_PROBE (the probe
-- module), SPEECH_TEST_WORK (this test's scratch folder), SPEECH_TEST_APP
-- (the folder of this lua.exe).

local H = {}

local function windows_path(path)
  if path:sub(1, 1) == "/" then path = "Z:" .. path end
  return (path:gsub("/", "\\"))
end

local function required_path(name)
  local value = os.getenv(name)
  if not value or value == "" then error(name .. " is not set") end
  return windows_path(value)
end

H.bin = required_path("SPEECH_TEST_BIN")
H.fakes = required_path("SPEECH_TEST_FAKES")
H.work = required_path("SPEECH_TEST_WORK")
H.app = required_path("SPEECH_TEST_APP")
H.probe = assert(package.loadlib(required_path("SPEECH_TEST_PROBE"), "luaopen_speech_probe"))()
local probe = H.probe

H.reader_files = { dolapi = "dolapi.dll", nvda = "nvdaControllerClient32.dll",
                   nvda_current = "nvdaControllerClient.dll", system_access = "SAAPI32.dll" }
H.jaws_window = { "JFWUI2", "JAWS" }
H.window_eyes_window = { "GWMExternalControl", "External Control" }

local failures = 0
local checks = 0

function H.fail(name, message)
  failures = failures + 1
  io.stderr:write("FAILED: ", name, "\n", message, "\n")
end

function H.expect(name, got, want)
  checks = checks + 1
  if got ~= want then H.fail(name, ("  got:  %s\n  want: %s"):format(tostring(got), tostring(want))) end
end

-- Makes the folder, or the folders on the way to it.
function H.mkdirs(path)
  local so_far = ""
  for part in path:gmatch("[^\\]+") do
    so_far = so_far == "" and part or so_far .. "\\" .. part
    if not so_far:match("^%a:$") then probe.mkdir(so_far) end
  end
end

-- The call log of the fakes.
H.mkdirs(H.work)
H.log = H.work .. "\\calls.log"
probe.setenv("SPEECH_FAKE_LOG", H.log)

function H.clear_log()
  assert(io.open(H.log, "wb")):close()
end

function H.read_log()
  local lines = {}
  local file = io.open(H.log, "rb")
  if not file then return lines end
  for line in file:read("*a"):gmatch("([^\n]*)\n") do lines[#lines + 1] = line end
  file:close()
  return lines
end

-- Compares the log with the expected lines, in order, then clears it.
function H.expect_log(name, want)
  checks = checks + 1
  local got = H.read_log()
  H.clear_log()
  local same = #got == #want
  for i = 1, #want do same = same and got[i] == want[i] end
  if not same then
    H.fail(name, "  got:\n    " .. table.concat(got, "\n    ") .. "\n  want:\n    " .. table.concat(want, "\n    "))
  end
end

-- Sets the fakes' behaviour; every variable not named goes back to its default.
local control = { "SPEECH_FAKE_DOLPHIN_SYSTEM", "SPEECH_FAKE_NVDA_RUNNING", "SPEECH_FAKE_JAWS_ANSWER",
                  "SPEECH_FAKE_COM_DENY", "SPEECH_FAKE_SA_RUNNING", "SPEECH_FAKE_UIA_LISTENING",
                  "SPEECH_FAKE_NVDA_SPEAKING", "SPEECH_FAKE_SAPI_SPEAKING" }
function H.fake_env(values)
  for _, name in ipairs(control) do probe.setenv(name, nil) end
  for name, value in pairs(values or {}) do probe.setenv(name, tostring(value)) end
end

-- Opens the readers' windows named in the list; returns a function that closes them.
function H.open_windows(list)
  local handles = {}
  for _, window in ipairs(list) do handles[#handles + 1] = probe.window(window[1], window[2]) end
  return function()
    for _, handle in ipairs(handles) do probe.close_window(handle) end
  end
end

-- Puts exactly the named fake reader libraries ("dolapi", "nvda",
-- "nvda_current", "system_access") into a folder.
function H.place_readers(folder, readers)
  H.mkdirs(folder)
  for _, file in pairs(H.reader_files) do
    assert(probe.remove(folder .. "\\" .. file), "cannot remove " .. folder .. "\\" .. file)
  end
  for _, reader in ipairs(readers or {}) do
    probe.copy(H.fakes .. "\\" .. H.reader_files[reader], folder .. "\\" .. H.reader_files[reader])
  end
end

-- A copy of orvalin.dll in the folder, with exactly the named readers beside it.
-- Returns the module's path.
function H.stage_module(folder, readers)
  H.place_readers(folder, readers)
  probe.copy(H.bin .. "\\orvalin.dll", folder .. "\\orvalin.dll")
  return folder .. "\\orvalin.dll"
end

-- Registers the fake automation objects in this Wine prefix, as regsvr32 would.
function H.register_fake_objects()
  local hr = probe.register_server(H.fakes .. "\\speech_fake_automation.dll")
  assert(hr == 0, ("registering the fake automation objects failed: 0x%08x"):format(hr % 2 ^ 32))
end

-- Registers the fake SAPI voice in this Wine prefix in place of Wine's own.
function H.register_fake_sapi()
  local hr = probe.register_server(H.fakes .. "\\speech_fake_sapi.dll")
  assert(hr == 0, ("registering the fake SAPI voice failed: 0x%08x"):format(hr % 2 ^ 32))
end

-- Runs a chunk in a fresh Lua state that is closed afterwards. The chunk
-- sees `module_path`, `load_orvalin()` (package.loadlib and luaopen_audio),
-- `log_lines()` and the global `probe`.
local prelude = [[
local module_path, log_path = %q, %q
local function load_orvalin()
  return assert(package.loadlib(module_path, "luaopen_audio"))()
end
local function log_lines()
  local lines, file = {}, io.open(log_path, "rb")
  if file then
    for line in file:read("*a"):gmatch("([^\n]*)\n") do lines[#lines + 1] = line end
    file:close()
  end
  return lines
end
]]
function H.in_fresh_state(name, module_path, chunk)
  local ok, message = probe.fresh_state(prelude:format(module_path, H.log) .. chunk)
  checks = checks + 1
  if not ok then H.fail(name, "  " .. tostring(message)) end
end

-- Runs the check when lua.exe closes its state. Lua finalises values in
-- reverse order of creation, so a check registered before a module is loaded
-- runs after that module's own finalisers and after Lua has freed the library.
local close_checks = {}
function H.check_at_close(check)
  local proxy = newproxy(true)
  getmetatable(proxy).__gc = function()
    local ok, message = pcall(check)
    if not ok then H.fail("check at close", tostring(message)) end
    io.stdout:write(("%d checks after closing, %d failed in all\n"):format(checks, failures))
    if failures > 0 then os.exit(1) end
  end
  close_checks[#close_checks + 1] = proxy
end

-- Ends the script normally, so that lua.exe closes its state.
function H.finish()
  io.stdout:write(("%d checks, %d failed\n"):format(checks, failures))
  if failures > 0 then error(failures .. " checks failed", 0) end
end

-- Every test pins the ANSI code page; the byte 0xE9 must mean U+00E9.
H.expect("ANSI code page", probe.acp(), 1252)

return H
