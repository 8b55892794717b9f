// gen_quorbel never takes its host down: what each kind of entry (COM method,
// Invoke, type information, exported function, window procedure, Winamp
// callback) answers when the plug-in gets no memory; a string request whose
// time bound cannot be set; and no release of cached COM objects while the
// process terminates. The failures are made by redirecting the plug-in's own
// imports, so the DLL under test is the built one, unchanged.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gen_quorbel.h"
#include "general_purpose_plugin.h"
#include "import_redirect_win32.h"
#include "owners.h"
#include "winamp_test_support.h"

using gen_quorbel::bstr_owner;
using gen_quorbel::com_ptr;
using test_imports::scoped_import_redirect;
using namespace winamp_test;

namespace {

constexpr char relay_class[] = "gen_quorbel_server_917F7CC4-2865-4df2-9194-3E9FD9466FBE";
constexpr HRESULT e_fail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT e_outofmemory = static_cast<HRESULT>(0x8007000E);

// Longer than any short-string buffer and than the smallest refused block.
const wchar_t long_file[] = L"C:\\Music\\a file name longer than any inline buffer and than sixty-four bytes.mp3";

// The runtime's own small per-thread records (the slot of a thread's pending
// exceptions, made the first time a thread throws) must still be had: without
// them the runtime aborts whatever the plug-in does. So the C library's
// allocator refuses every block of 64 bytes or more, which every string,
// list and buffer of the plug-in's paths below needs, and the automation
// strings fail whatever their size. calloc, which the runtime's thread
// records use, is left alone.
constexpr size_t smallest_refused = 64;
using malloc_entry = void*(__cdecl*)(size_t);
using realloc_entry = void*(__cdecl*)(void*, size_t);
malloc_entry real_malloc = nullptr;
realloc_entry real_realloc = nullptr;
std::atomic<int> refusals_left{-1};  // -1: no end
bool refuse(size_t size) {
  if (size < smallest_refused || refusals_left == 0) return false;
  if (refusals_left > 0) --refusals_left;
  return true;
}
void* __cdecl limited_malloc(size_t size) { return refuse(size) ? nullptr : real_malloc(size); }
void* __cdecl limited_realloc(void* block, size_t size) { return refuse(size) ? nullptr : real_realloc(block, size); }
BSTR WINAPI no_sys_alloc_string(const OLECHAR*) { return nullptr; }
BSTR WINAPI no_sys_alloc_string_len(const OLECHAR*, UINT) { return nullptr; }
BSTR WINAPI no_sys_alloc_string_byte_len(LPCSTR, UINT) { return nullptr; }

// While it lives, the plug-in gets no memory (as above), or only the given
// number of its allocations fail.
class no_memory_for {
 public:
  explicit no_memory_for(HMODULE plugin, int refusals = -1) {
    refusals_left = refusals;
    const struct {
      const char* name;
      void* replacement;
    } allocators[] = {
        {"malloc", reinterpret_cast<void*>(&limited_malloc)},
        {"realloc", reinterpret_cast<void*>(&limited_realloc)},
        {"SysAllocString", reinterpret_cast<void*>(&no_sys_alloc_string)},
        {"SysAllocStringLen", reinterpret_cast<void*>(&no_sys_alloc_string_len)},
        {"SysAllocStringByteLen", reinterpret_cast<void*>(&no_sys_alloc_string_byte_len)},
    };
    for (const auto& allocator : allocators) {
      redirects_.push_back(std::make_unique<scoped_import_redirect>(plugin, allocator.name, allocator.replacement));
    }
    real_malloc = reinterpret_cast<malloc_entry>(redirects_[0]->original());
    real_realloc = reinterpret_cast<realloc_entry>(redirects_[1]->original());
  }
  // The plug-in must import the C library's allocator, or this fails nothing.
  bool covers_malloc() const { return real_malloc && real_realloc; }

 private:
  std::vector<std::unique_ptr<scoped_import_redirect>> redirects_;
};

// The runtime inside the plug-in sets up a thread's exception records, with
// memory of its own, the first time that thread throws; wholly without memory
// it could not even start a throw. One refused allocation during registration
// makes that first throw while memory is otherwise there (and writes nothing:
// the registry script is read before anything is written).
void let_this_thread_throw_once(const plugin_module& plugin) {
  no_memory_for one_refusal(plugin.module, 1);
  ASSERT_TRUE(one_refusal.covers_malloc());
  EXPECT_EQ(plugin.register_server(), e_outofmemory);
}

// The playlist of the fake Winamp: entry 0 is "C:\Music\a file name longer
// than any inline buffer.mp3".
std::string hex_of(const wchar_t* text) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (; *text; ++text) {
    const unsigned char byte = static_cast<unsigned char>(*text);
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

HRESULT invoke_play_file(IDispatch* object, const wchar_t* file, VARIANT* result) {
  bstr_owner text(SysAllocString(file));
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_BSTR;
  argument.bstrVal = text.get();
  DISPPARAMS params{&argument, nullptr, 1, 0};
  UINT argument_error = 0;
  return object->Invoke(39, IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, &argument_error);
}

TEST(WinampBoundaries, ComCallsWithoutMemoryAnswerOutOfMemoryAndSendNothing) {
  fake_winamp winamp({"file 0 " + hex_of(long_file)});
  ASSERT_TRUE(winamp.running());
  plugin_module plugin;
  ASSERT_TRUE(plugin.module);
  com_ptr<IWinAmp> object;
  ASSERT_EQ(plugin.create(iid_winamp, object.put_void()), S_OK);
  com_ptr<IDispatch> dispatch;
  ASSERT_EQ(object->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
  bstr_owner file(SysAllocString(long_file));
  winamp.take_messages();

  {
    no_memory_for plugin_allocations(plugin.module);
    ASSERT_TRUE(plugin_allocations.covers_malloc());

    // A method through the vtable and through Invoke.
    EXPECT_EQ(object->PlayFile(file.get()), e_outofmemory);
    EXPECT_EQ(object->ChangeDirectory(file.get()), e_outofmemory);
    VARIANT result;
    VariantInit(&result);
    result.vt = VT_I4;
    EXPECT_EQ(invoke_play_file(dispatch.get(), long_file, &result), e_outofmemory);
    EXPECT_EQ(result.vt, VT_EMPTY);

    // The string arrives in the reply window's procedure, which has no memory
    // to keep it in.
    BSTR untouched = reinterpret_cast<BSTR>(static_cast<INT_PTR>(0x1234));
    BSTR text = untouched;
    EXPECT_EQ(object->GetPlaylistFile(0, &text), e_outofmemory);
    EXPECT_EQ(text, untouched);

    // The type information is read from the DLL's own file without the
    // plug-in's memory.
    com_ptr<ITypeInfo> info;
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, info.put()), S_OK);
    EXPECT_TRUE(info);
    UINT count = 7;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
  }
  // Only the string request reached Winamp; the sends that had no memory
  // never left the script host.
  const auto sent = winamp.take_messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message, static_cast<unsigned>(WM_USER));
  EXPECT_EQ(sent[0].l_param, 211);

  // With memory again, the same calls work.
  EXPECT_EQ(object->PlayFile(file.get()), S_OK);
  bstr_owner text;
  EXPECT_EQ(object->GetPlaylistFile(0, text.put()), S_OK);
  EXPECT_STREQ(text.get(), long_file);
}

bool class_registered() {
  HKEY key = nullptr;
  const LONG opened =
      RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{E3336D80-C881-4D8A-B9AF-2AF23D215F3A}", 0, KEY_READ, &key);
  if (key) RegCloseKey(key);
  return opened == ERROR_SUCCESS;
}

bool appid_registered() {
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExA(HKEY_CLASSES_ROOT, "AppID\\gen_quorbel.DLL", 0, KEY_READ, &key);
  if (key) RegCloseKey(key);
  return opened == ERROR_SUCCESS;
}

TEST(WinampBoundaries, ExportsWithoutMemoryAnswerOutOfMemoryAndLeaveTheRegistryAlone) {
  plugin_module plugin;
  ASSERT_TRUE(plugin.module);
  plugin.unregister_server();
  ASSERT_FALSE(class_registered());
  ASSERT_FALSE(appid_registered());
  let_this_thread_throw_once(plugin);
  EXPECT_FALSE(class_registered());
  EXPECT_FALSE(appid_registered());
  {
    no_memory_for plugin_allocations(plugin.module);
    ASSERT_TRUE(plugin_allocations.covers_malloc());
    EXPECT_EQ(plugin.register_server(), e_outofmemory);
    EXPECT_FALSE(class_registered());
    EXPECT_FALSE(appid_registered());
  }
  EXPECT_EQ(plugin.register_server(), S_OK);
  EXPECT_TRUE(class_registered());
  {
    no_memory_for plugin_allocations(plugin.module);
    EXPECT_EQ(plugin.unregister_server(), e_outofmemory);
    EXPECT_TRUE(class_registered());
  }
  EXPECT_EQ(plugin.unregister_server(), S_OK);
  EXPECT_FALSE(class_registered());
}

TEST(WinampBoundaries, InitWithoutMemoryOpensNoRelayAndALaterInitDoes) {
  ASSERT_EQ(FindWindowA(relay_class, nullptr), nullptr) << "no Winamp may run during this test";
  plugin_module plugin;
  ASSERT_TRUE(plugin.module);
  auto getter = export_of<record_getter>(plugin.module, "winampGetGeneralPurposePlugin");
  ASSERT_TRUE(getter);
  plugin_record* record = getter();
  WNDCLASSEXA window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = "Winamp v1.x";
  RegisterClassExA(&window_class);
  const HWND main_window = CreateWindowExA(0, window_class.lpszClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                           nullptr, nullptr, window_class.hInstance, nullptr);
  ASSERT_TRUE(main_window);
  record->parent_window = main_window;
  record->module_instance = plugin.module;
  plugin.unregister_server();
  let_this_thread_throw_once(plugin);
  {
    no_memory_for plugin_allocations(plugin.module);
    ASSERT_TRUE(plugin_allocations.covers_malloc());
    EXPECT_EQ(record->init(), 0);
    EXPECT_EQ(FindWindowA(relay_class, nullptr), nullptr);
    EXPECT_STREQ(record->description, "");
  }
  EXPECT_EQ(record->init(), 0);
  EXPECT_NE(FindWindowA(relay_class, nullptr), nullptr);
  EXPECT_STREQ(record->description, "Scripting Support v1.0.0.4 [gen_quorbel.dll]");
  record->quit();
  DestroyWindow(main_window);
}

// A relay on a thread of this process that promises every string and never
// sends it, as when Winamp ends between the acknowledgement and the
// WM_COPYDATA.
class silent_relay {
 public:
  silent_relay() {
    thread_ = std::thread([this] {
      WNDCLASSEXA window_class{};
      window_class.cbSize = sizeof window_class;
      window_class.lpfnWndProc = procedure;
      window_class.hInstance = GetModuleHandleA(nullptr);
      window_class.lpszClassName = relay_class;
      RegisterClassExA(&window_class);
      HWND window =
          CreateWindowExA(0, relay_class, "", 0, 0, 0, 10, 10, nullptr, nullptr, window_class.hInstance, nullptr);
      window_ = window;
      MSG message;
      while (!stop_) {
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      }
      DestroyWindow(window);
      UnregisterClassA(relay_class, window_class.hInstance);
    });
    while (!window_) Sleep(10);
  }
  silent_relay(const silent_relay&) = delete;
  silent_relay& operator=(const silent_relay&) = delete;
  ~silent_relay() {
    stop_ = true;
    thread_.join();
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    if (message == WM_USER + 1 || message == WM_USER + 2) return 1;
    return DefWindowProcA(window, message, w_param, l_param);
  }

  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::atomic<int> timer_requests{0};
UINT_PTR WINAPI refused_timer(HWND, UINT_PTR, UINT, TIMERPROC) {
  ++timer_requests;
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

TEST(WinampBoundaries, StringCallWhoseTimeBoundCannotBeSetFailsAtOnce) {
  ASSERT_EQ(FindWindowA(relay_class, nullptr), nullptr) << "no Winamp may run during this test";
  silent_relay relay;
  plugin_module plugin;
  ASSERT_TRUE(plugin.module);
  com_ptr<IWinAmp> object;
  ASSERT_EQ(plugin.create(iid_winamp, object.put_void()), S_OK);
  scoped_import_redirect no_timer(plugin.module, "SetTimer", reinterpret_cast<void*>(&refused_timer));
  ASSERT_TRUE(no_timer.original());
  timer_requests = 0;

  // Without its timer nothing would end the wait: if the call has not come
  // back long after it should have, the test ends it with the timer message
  // the wait looks for, posted to the reply window.
  std::atomic<bool> returned{false};
  HRESULT hr = S_OK;
  BSTR untouched = reinterpret_cast<BSTR>(static_cast<INT_PTR>(0x1234));
  BSTR result = untouched;
  std::thread caller([&] {
    hr = object->GetPlaylistFile(0, &result);
    returned = true;
  });
  for (int waited_ms = 0; !returned && waited_ms < 30000; waited_ms += 10) Sleep(10);
  const bool returned_by_itself = returned;
  while (!returned) {
    if (HWND reply = FindWindowA("gen_quorbel_reply_window", nullptr)) PostMessageA(reply, WM_TIMER, 1, 0);
    Sleep(50);
  }
  caller.join();
  EXPECT_TRUE(returned_by_itself) << "the call waited for a string that never came, with no time bound";
  EXPECT_EQ(hr, e_fail);
  EXPECT_EQ(result, untouched);
  EXPECT_EQ(timer_requests, 1);
}

// winamp_detach_probe.exe caches the coclass type information (a recording
// stand-in) and then either ends its process or unloads the plug-in; it
// writes what happened to a file.
std::vector<std::string> run_detach_probe(const char* how) {
  const std::wstring record = scratch_path(L"detach_record.txt");
  DeleteFileW(record.c_str());
  std::wstring command = L"\"" + bin_dir() + L"\\winamp_detach_probe.exe\" " +
                         std::wstring(how, how + std::strlen(how)) + L" \"" + record + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::vector<std::string> lines;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    lines.push_back("cannot start the probe");
    return lines;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::ifstream file(record.c_str());
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  lines.push_back("exit " + std::to_string(exit_code));
  DeleteFileW(record.c_str());
  return lines;
}

TEST(WinampBoundaries, CachedTypeInformationIsReleasedOnUnloadButNotAtProcessEnd) {
  EXPECT_EQ(run_detach_probe("exit"), (std::vector<std::string>{"cached", "exit 0"}));
  EXPECT_EQ(run_detach_probe("unload"), (std::vector<std::string>{"cached", "released", "unloaded", "exit 0"}));
}

}  // namespace
