// gen_quorbel inside Winamp: this test program plays Winamp's part in its own
// process (main window, record getter, init, config, quit) and talks to the
// relay window directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "general_purpose_plugin.h"
#include "winamp_test_support.h"

using namespace winamp_test;

namespace {

// Class name of the relay window. The tests look the relay up by this class with FindWindowA, and
// count top-level windows of it with relay_window_count.
constexpr char relay_class[] = "gen_quorbel_server_917F7CC4-2865-4df2-9194-3E9FD9466FBE";
// Expected text of the about box's child control. It is compared exactly, trailing newline
// included, against what find_about_text collects.
constexpr char about_text[] =
    "Active Scripting Support Plug-in for Winamp\n\n"
    "Allows you to query and control Winamp from Active Scripting languages such as VBScript, JScript and Perl.\n";

// Winamp's main window: records what arrives and answers from a table.
struct recorded {
  UINT message;
  WPARAM w_param;
  LPARAM l_param;
};
// main_window_proc appends each WM_COMMAND, WM_USER and WM_COPYDATA it receives here. Tests clear
// it right before the sends whose forwarding they check.
std::vector<recorded> main_window_messages;
// These strings live for the whole program, so the pointers the fake Winamp returns stay valid
// after its window procedure returns.
const char playlist_file_0[] = "C:\\Music\\one.mp3";
const wchar_t wide_file_0[] = L"\u6771.mp3";
// At 40000 characters this title is longer than the 32768-character cut the relay test expects, so
// the reply shows the truncation.
const std::wstring long_title_0(40000, L'x');

// The fake Winamp answers query 211 with the file only for index 0, so index 3 gets a null result.
// Queries 213 and 214 return the title and wide file pointers. Every other recorded message
// answers 4000 + wParam, e.g. WM_COMMAND 40045 gives 44045, which the relay test expects back
// unchanged.
LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  if (message == WM_COMMAND || message == WM_USER || message == WM_COPYDATA) {
    main_window_messages.push_back({message, w_param, l_param});
    if (message == WM_USER && l_param == 211) return w_param == 0 ? reinterpret_cast<LRESULT>(playlist_file_0) : 0;
    if (message == WM_USER && l_param == 213) return reinterpret_cast<LRESULT>(long_title_0.c_str());
    if (message == WM_USER && l_param == 214) return reinterpret_cast<LRESULT>(wide_file_0);
    return 4000 + static_cast<LRESULT>(w_param);
  }
  // All other messages get default handling, so creating and destroying the window behave
  // normally.
  return DefWindowProcA(window, message, w_param, l_param);
}

// A requester's reply window: keeps what WM_COPYDATA brings, and its dwData.
std::vector<std::string> replies;
// dwData of each WM_COPYDATA, index-aligned with replies, so a test can check that wide replies
// carry kind 1.
std::vector<ULONG_PTR> reply_kinds;
// Copies exactly cbData bytes, embedded and trailing NULs included, because the sender's block is
// only readable during this message.
LRESULT CALLBACK reply_window_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  if (message == WM_COPYDATA) {
    const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(l_param);
    replies.emplace_back(static_cast<const char*>(block->lpData), block->cbData);
    reply_kinds.push_back(block->dwData);
    return 0;
  }
  return DefWindowProcA(window, message, w_param, l_param);
}

// RegisterClassExA fails once a class name is already registered, for example on the second
// listener or in each later test's setUp. The result is ignored, since CreateWindowExA still finds
// the existing class. No WS_VISIBLE is given, so the windows stay hidden.
HWND create_window(const char* class_name, WNDPROC procedure) {
  WNDCLASSEXA window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = class_name;
  RegisterClassExA(&window_class);
  return CreateWindowExA(0, class_name, class_name, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                         window_class.hInstance, nullptr);
}

// EnumWindows callback. LPARAM carries a pointer to the caller's int, and returning TRUE keeps the
// enumeration going over every top-level window.
BOOL CALLBACK count_relay_window(HWND window, LPARAM counter) {
  char name[128];
  if (GetClassNameA(window, name, sizeof name) && std::string(name) == relay_class) ++*reinterpret_cast<int*>(counter);
  return TRUE;
}

// Counting rather than finding shows that a second init adds no window and that quit leaves none
// behind.
int relay_window_count() {
  int count = 0;
  EnumWindows(count_relay_window, reinterpret_cast<LPARAM>(&count));
  return count;
}

// Keeps the text of the last child whose caption contains "Active Scripting". Returning TRUE
// visits every child, so a later match overwrites an earlier one.
BOOL CALLBACK find_about_text(HWND child, LPARAM out) {
  char buffer[512] = "";
  GetWindowTextA(child, buffer, sizeof buffer);
  if (std::string(buffer).find("Active Scripting") != std::string::npos) *reinterpret_cast<std::string*>(out) = buffer;
  return TRUE;
}

// Each test gets a fresh main window, which is handed to the plug-in as its parent window.
class WinampPluginEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    main_window = create_window("Winamp v1.x", main_window_proc);
    ASSERT_TRUE(main_window);
    // Drops entries left by an earlier test, so each test starts with an empty record.
    main_window_messages.clear();
  }
  // Removes the window after each test. In the last test stacked_proc is still in its chain at
  // this point.
  void TearDown() override { DestroyWindow(main_window); }

  // Loads a plug-in DLL and hands it to "Winamp" the way Winamp does.
  plugin_record* load(HMODULE module) {
    // Returns nullptr when the export is missing, so the callers' ASSERT_TRUE fails instead of
    // dereferencing null.
    auto getter = export_of<record_getter>(module, "winampGetGeneralPurposePlugin");
    if (!getter) return nullptr;
    plugin_record* record = getter();
    // Parent and instance are filled in before init runs, because the plug-in's init uses this
    // record.
    record->parent_window = main_window;
    record->module_instance = module;
    return record;
  }

  HWND main_window = nullptr;
};

TEST_F(WinampPluginEntry, InitOpensOneRelayWindowAndQuitRemovesIt) {
  plugin_module plugin;
  ASSERT_TRUE(plugin.module);
  auto getter = export_of<record_getter>(plugin.module, "winampGetGeneralPurposePlugin");
  ASSERT_TRUE(getter);
  plugin_record* record = getter();
  // Two calls give the same pointer, so the fields filled in by load are the ones init later sees.
  EXPECT_EQ(getter(), record) << "always the same record";
  EXPECT_EQ(record->version, 0x10);
  // The description stays empty until init fills it.
  EXPECT_STREQ(record->description, "");

  record->quit();  // quit before init does nothing
  ASSERT_EQ(load(plugin.module), record);
  EXPECT_EQ(record->init(), 0);
  EXPECT_STREQ(record->description, "Scripting Support v1.0.0.4 [gen_quorbel.dll]");
  const HWND relay = FindWindowA(relay_class, nullptr);
  ASSERT_TRUE(relay);
  char title[256] = "";
  GetWindowTextA(relay, title, sizeof title);
  EXPECT_STREQ(title, record->description);
  // The relay only carries messages, so it is never shown.
  EXPECT_FALSE(IsWindowVisible(relay));

  // A second init must reuse the existing relay rather than create another window.
  EXPECT_EQ(record->init(), 0);
  EXPECT_EQ(relay_window_count(), 1);
  EXPECT_EQ(FindWindowA(relay_class, nullptr), relay);

  record->quit();
  EXPECT_EQ(relay_window_count(), 0);
  WNDCLASSEXA unregistered{};
  unregistered.cbSize = sizeof unregistered;
  // The lookup uses the plug-in module as hInstance, matching the module the class would be
  // registered under.
  EXPECT_FALSE(GetClassInfoExA(plugin.module, relay_class, &unregistered)) << "quit unregisters the class";
  record->quit();
  EXPECT_STREQ(record->description, "Scripting Support v1.0.0.4 [gen_quorbel.dll]") << "quit keeps the description";

  // After quit, a fresh init creates the relay again, so quit leaves the record able to restart.
  EXPECT_EQ(record->init(), 0);  // Winamp may start the plug-in again
  EXPECT_EQ(relay_window_count(), 1);
  record->quit();
}

// The bracketed name comes from the file the DLL was loaded from. The expected string shows that
// scratch_path names the copy gen_quorbel_test_<process id>_gen_renamed.dll.
TEST_F(WinampPluginEntry, DescriptionNamesTheFileTheDllIsInstalledAs) {
  const std::wstring copy = scratch_path(L"gen_renamed.dll");
  ASSERT_TRUE(CopyFileW(plugin_path().c_str(), copy.c_str(), FALSE));
  const HMODULE module = LoadLibraryW(copy.c_str());
  ASSERT_TRUE(module);
  plugin_record* record = load(module);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->init(), 0);
  const std::string expected =
      "Scripting Support v1.0.0.4 [gen_quorbel_test_" + std::to_string(GetCurrentProcessId()) + "_gen_renamed.dll]";
  EXPECT_EQ(std::string(record->description), expected);
  // quit runs before FreeLibrary, while the relay's code is still mapped.
  record->quit();
  FreeLibrary(module);
  DeleteFileW(copy.c_str());
}

// Each case is sent to the relay and compared with the fake Winamp's record. A forwarded message
// must arrive once with identical parameters, and its answer must come back unchanged.
TEST_F(WinampPluginEntry, RelayHandsMessagesToWinampAndStringsToTheRequester) {
  plugin_module plugin;
  plugin_record* record = load(plugin.module);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->init(), 0);
  const HWND relay = FindWindowA(relay_class, nullptr);
  ASSERT_TRUE(relay);

  const struct {
    UINT message;
    WPARAM w_param;
    LPARAM l_param;
    LRESULT answer;
    bool forwarded;
  } cases[] = {
      {WM_COMMAND, 40045, 7, 4000 + 40045, true},
      {WM_USER, 5, 122, 4005, true},
      {WM_USER + 50, 1, 2, 0, false},  // no request of the relay
  };
  for (const auto& c : cases) {
    main_window_messages.clear();
    EXPECT_EQ(SendMessageA(relay, c.message, c.w_param, c.l_param), c.answer) << c.message;
    ASSERT_EQ(main_window_messages.size(), c.forwarded ? 1u : 0u) << c.message;
    if (c.forwarded) {
      EXPECT_EQ(main_window_messages[0].message, c.message);
      EXPECT_EQ(main_window_messages[0].w_param, c.w_param);
      EXPECT_EQ(main_window_messages[0].l_param, c.l_param);
    }
  }

  // WM_COPYDATA reaches Winamp with the same data.
  main_window_messages.clear();
  char bytes[] = "C:\\x.mp3";
  // The block has dwData 100 and cbData 9: eight characters plus the NUL.
  COPYDATASTRUCT block{100, sizeof bytes, bytes};
  SendMessageA(relay, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block));
  ASSERT_EQ(main_window_messages.size(), 1u);
  const auto* forwarded = reinterpret_cast<const COPYDATASTRUCT*>(main_window_messages[0].l_param);
  EXPECT_EQ(forwarded->dwData, 100u);
  EXPECT_EQ(forwarded->cbData, sizeof bytes);

  // Playlist strings: an entry Winamp lacks gets 0 and nothing; one it has
  // comes back with its NUL. This requester shares the relay's thread, so
  // the acknowledgement is the send's result.
  const HWND reply = create_window("test_reply_window", reply_window_proc);
  replies.clear();
  main_window_messages.clear();
  // A request of WM_USER + 1 with an index in wParam and a reply window in lParam. Index 3 gets
  // null from Winamp, so the relay returns 0 and sends nothing. Index 0 returns 1 and delivers 17
  // bytes.
  EXPECT_EQ(SendMessageA(relay, WM_USER + 1, 3, reinterpret_cast<LPARAM>(reply)), 0);
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(SendMessageA(relay, WM_USER + 1, 0, reinterpret_cast<LPARAM>(reply)), 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], std::string(playlist_file_0, sizeof playlist_file_0));
  // Both requests reached Winamp as query 211 with the requested index, 3 and then 0.
  ASSERT_EQ(main_window_messages.size(), 2u);
  EXPECT_EQ(main_window_messages[0].l_param, 211);
  EXPECT_EQ(main_window_messages[1].w_param, 0u);

  // Wide strings come as UTF-16 (dwData 1), with their NUL, or cut at 32768
  // characters without one; the relay says which requests it knows.
  EXPECT_EQ(SendMessageA(relay, WM_USER + 3, 0, 0), 2);
  replies.clear();
  reply_kinds.clear();
  EXPECT_EQ(SendMessageA(relay, WM_USER + 5, 0, reinterpret_cast<LPARAM>(reply)), 1);
  EXPECT_EQ(SendMessageA(relay, WM_USER + 4, 0, reinterpret_cast<LPARAM>(reply)), 1);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(reply_kinds, (std::vector<ULONG_PTR>{1, 1}));
  // The first reply is the wide file: five UTF-16 units plus the NUL, 12 bytes.
  EXPECT_EQ(replies[0], std::string(reinterpret_cast<const char*>(wide_file_0), sizeof wide_file_0));
  // The 40000-character title arrives as 32768 units, 65536 bytes, with no NUL.
  EXPECT_EQ(replies[1].size(), 32768u * sizeof(wchar_t));
  DestroyWindow(reply);
  record->quit();
}

// Windows of this thread standing in for client processes' listeners.
std::vector<std::pair<UINT, WPARAM>> told;
// Listener windows record only the two notification messages, with their wParam.
LRESULT CALLBACK listener_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  if (message == WM_APP + 1 || message == WM_APP + 2) told.emplace_back(message, w_param);
  return DefWindowProcA(window, message, w_param, l_param);
}

// The relay posts notifications rather than sending them, so they reach the listeners only when
// this thread drains its queue.
void pump() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

// 65 listeners are made, one more than the relay's 64 slots, so the full list and the freed slot
// can both be tested.
TEST_F(WinampPluginEntry, RelayPostsNotificationsToAtMost64Subscribers) {
  plugin_module plugin;
  plugin_record* record = load(plugin.module);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->init(), 0);
  const HWND relay = FindWindowA(relay_class, nullptr);
  ASSERT_TRUE(relay);
  constexpr UINT subscribe = WM_USER + 7, unsubscribe = WM_USER + 8, count = WM_USER + 9;

  std::vector<HWND> listeners;
  for (int i = 0; i < 65; ++i) listeners.push_back(create_window("test_listener", listener_proc));
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(SendMessageA(relay, subscribe, 0, reinterpret_cast<LPARAM>(listeners[i])), 1) << i;
  // A repeated subscribe returns 1 but takes no slot, so the count stays at 64.
  EXPECT_EQ(SendMessageA(relay, subscribe, 0, reinterpret_cast<LPARAM>(listeners[0])), 1) << "already there";
  EXPECT_EQ(SendMessageA(relay, subscribe, 0, reinterpret_cast<LPARAM>(listeners[64])), 0) << "list full";
  EXPECT_EQ(SendMessageA(relay, subscribe, 0, 0x1234), 0) << "no window";
  EXPECT_EQ(SendMessageA(relay, count, 0, 0), 64);
  // A subscriber whose window is gone makes room.
  DestroyWindow(listeners[63]);
  // The destroyed listener's slot goes to listener 64, and the count stays at 64.
  EXPECT_EQ(SendMessageA(relay, subscribe, 0, reinterpret_cast<LPARAM>(listeners[64])), 1);
  EXPECT_EQ(SendMessageA(relay, count, 0, 0), 64);

  // Winamp's notifications reach every subscriber as posted numbers: the
  // position it reports, and the play state when it changed.
  told.clear();
  main_window_messages.clear();
  // These sends go through the relay's subclass of the main window, which sees Winamp's answers.
  SendMessageA(main_window, WM_USER, 0, 3003);
  SendMessageA(main_window, WM_USER, 2, 603);
  SendMessageA(main_window, WM_USER, 2, 603);  // the same state again
  pump();
  // 64 position and 64 state notifications make 128. The repeated 603 adds none because the state
  // did not change.
  EXPECT_EQ(told.size(), 128u);
  EXPECT_EQ(std::count(told.begin(), told.end(), std::make_pair(UINT{WM_APP + 1}, WPARAM{4000})), 64)
      << "the position Winamp answered (this Winamp answers 4000 + wParam)";
  EXPECT_EQ(std::count(told.begin(), told.end(), std::make_pair(UINT{WM_APP + 2}, WPARAM{4000})), 64);

  // Listener 63 is already gone but is unsubscribed anyway; the count ends at 0.
  for (int i = 0; i < 65; ++i) SendMessageA(relay, unsubscribe, 0, reinterpret_cast<LPARAM>(listeners[i]));
  EXPECT_EQ(SendMessageA(relay, count, 0, 0), 0);
  for (HWND listener : listeners) DestroyWindow(listener);
  record->quit();
  // With no later subclass, quit puts back the original window procedure.
  EXPECT_EQ(GetWindowLongPtrA(main_window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&main_window_proc));
}

TEST_F(WinampPluginEntry, ConfigShowsTheAboutBoxCaptionedWithTheDescription) {
  plugin_module plugin;
  plugin_record* record = load(plugin.module);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->init(), 0);
  const std::string description = record->description;

  std::atomic<bool> found{false}, owned{false};
  std::string text;
  // config blocks this thread in a modal message box, so a second thread polls for it. 500 tries
  // of 10 ms give it about five seconds. It then records owner and text and posts IDOK to close
  // the box.
  std::thread closer([&] {
    for (int attempt = 0; attempt < 500 && !found; ++attempt) {
      HWND box = FindWindowA("#32770", description.c_str());
      if (!box || !IsWindowVisible(box)) {  // shown once set up
        Sleep(10);
        continue;
      }
      owned = GetWindow(box, GW_OWNER) == main_window;
      EnumChildWindows(box, find_about_text, reinterpret_cast<LPARAM>(&text));
      // text is written before found is set, and the main thread reads it only after join.
      found = true;
      PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
  });
  // (Wine's message box ignores MB_TOPMOST, so only owner, caption and text are checked.)
  record->config();  // modal until the closer presses OK
  closer.join();
  ASSERT_TRUE(found) << "no message box captioned " << description;
  EXPECT_TRUE(owned);
  EXPECT_EQ(text, about_text);
  record->quit();
}

// Another plug-in subclasses Winamp's window after this one: quit must leave
// that procedure in place, and the chain through the relay's procedure must
// keep working (the DLL stays loaded for it). Last in this program, since
// the DLL stays loaded.
WNDPROC procedure_below = nullptr;
// Counts WM_USER messages that pass through the later subclass before it hands them down the
// chain.
int stacked_calls = 0;
LRESULT CALLBACK stacked_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  if (message == WM_USER) ++stacked_calls;
  // procedure_below is the relay's procedure, as returned by SetWindowLongPtrA.
  return CallWindowProcA(procedure_below, window, message, w_param, l_param);
}

// The DLL is loaded with LoadLibraryW here so its own FreeLibrary can be checked against the
// plug-in's remaining hold on the module.
TEST_F(WinampPluginEntry, QuitLeavesALaterSubclassInPlace) {
  const HMODULE module = LoadLibraryW(plugin_path().c_str());
  ASSERT_TRUE(module);
  plugin_record* record = load(module);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->init(), 0);
  const LONG_PTR relay_procedure = GetWindowLongPtrA(main_window, GWLP_WNDPROC);
  ASSERT_NE(relay_procedure, reinterpret_cast<LONG_PTR>(&main_window_proc)) << "init subclassed the window";
  procedure_below = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(main_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&stacked_proc)));
  record->quit();
  FreeLibrary(module);
  EXPECT_EQ(GetWindowLongPtrA(main_window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&stacked_proc));
  EXPECT_TRUE(GetModuleHandleW(L"gen_quorbel.dll")) << "kept loaded for the procedure in the chain";
  main_window_messages.clear();
  // The message passes through stacked_proc, then the relay's procedure, then main_window_proc,
  // which answers 4000 + 5.
  EXPECT_EQ(SendMessageA(main_window, WM_USER, 5, 3003), 4005);
  EXPECT_EQ(stacked_calls, 1);
  EXPECT_EQ(main_window_messages.size(), 1u) << "the relay's procedure passes messages on";
}

}  // namespace
