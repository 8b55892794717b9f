-- orvalin in the system's Lua 5.1 on a system without screen readers: the
-- binding behaves as on Windows and every call returns without speaking.
-- Usage: lua5.1 no_reader.lua <path of orvalin.so>
local module_path = assert(arg[1], "usage: no_reader.lua <module>")

local open_audio = assert(package.loadlib(module_path, "luaopen_audio"))
local returned = open_audio()
assert(returned == nvda and package.loaded.nvda == nvda, "luaopen_audio registers the table nvda")
local names = {}
for name, value in pairs(nvda) do names[#names + 1] = name .. ":" .. type(value) end
table.sort(names)
assert(table.concat(names, " ") == "braille:function encoding:function reader:function sapi:function say:function "
                                   .. "speaking:function stop:function",
       table.concat(names, " "))

local results = {
  { "nvda.say('hi')", function() return nvda.say("hi") end, "hi" },
  { "nvda.say(42)", function() return nvda.say(42) end, "42" },
  { "nvda.say('')", function() return nvda.say("") end, "" },
  { "nvda.stop()", function() return nvda.stop() end, nil },
}
for _, case in ipairs(results) do
  local count = select("#", case[2]())
  local value = case[2]()
  assert(count == 1 and value == case[3], case[1] .. " returned " .. tostring(value))
end

local errors = {
  { function() nvda.say() end, "got no value" },
  { function() nvda.say(nil) end, "got nil" },
  { function() nvda.say({}) end, "got table" },
  { function() nvda.say(true) end, "got boolean" },
}
for _, case in ipairs(errors) do
  local ok, message = pcall(case[1])
  local want = "bad argument #1 to 'say' (string expected, " .. case[2] .. ")"
  assert(not ok and tostring(message):find(want, 1, true), tostring(message))
end

-- Without a reader nobody can say whether speech goes on.
assert(nvda.speaking() == nil and select("#", nvda.speaking()) == 1)

-- The Lua function is also exported as nvda_say for hosts that register it themselves.
local nvda_say = assert(package.loadlib(module_path, "nvda_say"))
assert(nvda_say("direct") == "direct")

print("no_reader: ok")
