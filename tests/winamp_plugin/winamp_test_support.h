// Shared by the Wine tests of gen_quorbel: the plug-in DLL loaded into the
// test process, and the fake Winamp started as a separate process.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <ocidl.h>

#include <string>
#include <vector>

namespace winamp_test {

// The folder of the running test program, where gen_quorbel.dll and
// fake_winamp.exe are built.
std::wstring bin_dir();
std::wstring plugin_path();

// A path for a scratch file of this test process.
std::wstring scratch_path(const std::wstring& name);

// A message that reached Winamp's main window.
struct winamp_message {
  unsigned message = 0;
  long long w_param = 0;
  long long l_param = 0;     // not compared for WM_COPYDATA (an address)
  unsigned long long dw_data = 0;  // WM_COPYDATA only
  std::string data_hex;            // WM_COPYDATA only: the bytes, cbData of them

  bool operator==(const winamp_message& other) const;
};
std::ostream& operator<<(std::ostream& out, const winamp_message& m);

winamp_message command(long long w_param);
winamp_message request(long long w_param, long long l_param);
winamp_message copydata(unsigned long long dw_data, const std::string& data_hex);

// fake_winamp.exe with the plug-in loaded (or, with old_relay, only a relay
// window of a plug-in from before IWinAmp2); closed when destroyed.
class fake_winamp {
 public:
  explicit fake_winamp(const std::vector<std::string>& config_lines, bool old_relay = false);
  fake_winamp(const fake_winamp&) = delete;
  fake_winamp& operator=(const fake_winamp&) = delete;
  ~fake_winamp();

  bool running() const { return main_window_ != nullptr; }
  // Closes Winamp (the plug-in's quit runs) and waits for the process to end.
  void close();
  // WM_COMMAND, WM_USER and WM_COPYDATA messages recorded since the last call.
  std::vector<winamp_message> take_messages();
  std::vector<std::string> log_lines() const;

  // Winamp starts playlist entry `position` (and is playing), or changes its
  // play state; the fake sends its main window Winamp's notifications and
  // returns once they have been handled.
  void play_track(long position) const;
  void set_play_state(long state) const;

 private:
  PROCESS_INFORMATION process_{};
  HWND main_window_ = nullptr;
  std::wstring log_path_;
  size_t lines_taken_ = 0;
};

// The plug-in DLL loaded into this process, with its COM exports.
struct plugin_module {
  plugin_module();
  ~plugin_module();
  plugin_module(const plugin_module&) = delete;
  plugin_module& operator=(const plugin_module&) = delete;

  HMODULE module = nullptr;
  HRESULT(STDAPICALLTYPE* get_class_object)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(STDAPICALLTYPE* can_unload_now)() = nullptr;
  HRESULT(STDAPICALLTYPE* register_server)() = nullptr;
  HRESULT(STDAPICALLTYPE* unregister_server)() = nullptr;

  // A new CWinAmp's interface iid.
  HRESULT create(REFIID iid, void** out) const;
};

extern const CLSID clsid_winamp;
extern const IID iid_winamp;
extern const IID iid_winamp2;
extern const IID diid_winamp_events;
extern const GUID libid_gen_quorbel;

template <class F>
F export_of(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace winamp_test
