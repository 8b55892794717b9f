/*
 * Test helpers that run fake_winamp.exe as a child process and load the gen_quorbel plug-in DLL
 * into the test process to reach its COM class factory. A fake_winamp writes a config file and
 * starts the child with a pipe on its standard output. It reads the first output line to learn the
 * main window, then later parses the child's log file into winamp_message values. lines_taken_
 * records how much of the log has already been returned, so each take_messages call yields only
 * newer entries. plugin_module looks up the DLL's exports once at load, and create goes through
 * DllGetClassObject and IClassFactory.
 */
#include "winamp_test_support.h"

#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>

namespace winamp_test {

const CLSID clsid_winamp = {0xE3336D80, 0xC881, 0x4D8A, {0xB9, 0xAF, 0x2A, 0xF2, 0x3D, 0x21, 0x5F, 0x3A}};
const IID iid_winamp = {0xF307D616, 0x577B, 0x49CD, {0x8A, 0x93, 0x85, 0xF7, 0xDF, 0x6F, 0x93, 0xC0}};
const IID iid_winamp2 = {0x03CA7756, 0xEF32, 0x4943, {0xAD, 0x06, 0x9B, 0xF4, 0x7A, 0x1A, 0x79, 0x9E}};
const IID diid_winamp_events = {0x4FF56D19, 0x154D, 0x42B8, {0xAA, 0xC0, 0xEE, 0x70, 0xEF, 0x48, 0xF6, 0x23}};
const GUID libid_gen_quorbel = {0xD73AE023, 0xB11E, 0x446D, {0xBD, 0x5B, 0x6F, 0x56, 0x5A, 0xFB, 0xB6, 0x2D}};

// Cuts the module path at its last backslash or slash. GetModuleFileNameW's returned count bounds
// the string, so it ends where the path does rather than at MAX_PATH.
std::wstring bin_dir() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, length);
  return dir.substr(0, dir.find_last_of(L"\\/"));
}

std::wstring plugin_path() { return bin_dir() + L"\\gen_quorbel.dll"; }

// The process id in the name keeps test processes that run at the same time from sharing scratch
// files.
std::wstring scratch_path(const std::wstring& name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + L"gen_quorbel_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" + name;
}

// For WM_COPYDATA, lParam is replaced in the comparison by dwData and the hex of the copied bytes.
// For every other message, wParam and lParam both count.
bool winamp_message::operator==(const winamp_message& other) const {
  if (message != other.message || w_param != other.w_param) return false;
  if (message == WM_COPYDATA) return dw_data == other.dw_data && data_hex == other.data_hex;
  return l_param == other.l_param;
}

// Prints, for example, {0x0111, 5, 0} for a WM_COMMAND, or the dwData and hex payload in place of
// lParam for WM_COPYDATA.
std::ostream& operator<<(std::ostream& out, const winamp_message& m) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%04x", m.message);
  out << "{" << text << ", " << m.w_param << ", ";
  if (m.message == WM_COPYDATA)
    out << "dwData " << m.dw_data << " data " << m.data_hex;
  else
    out << m.l_param;
  return out << "}";
}

winamp_message command(long long w_param) { return {WM_COMMAND, w_param, 0, 0, {}}; }
winamp_message request(long long w_param, long long l_param) { return {WM_USER, w_param, l_param, 0, {}}; }
winamp_message copydata(unsigned long long dw_data, const std::string& data_hex) {
  return {WM_COPYDATA, 0, 0, dw_data, data_hex};
}

fake_winamp::fake_winamp(const std::vector<std::string>& config_lines, bool old_relay) {
  // Each fake_winamp in this process gets a new stem (winamp1, winamp2, ...), so consecutive
  // instances never reuse a log or config file.
  static int instance = 0;
  const std::wstring stem = L"winamp" + std::to_wstring(++instance);
  log_path_ = scratch_path(stem + L".log");
  const std::wstring config_path = scratch_path(stem + L".cfg");
  {
    // The inner scope closes the stream, so the config is complete on disk before the child
    // starts.
    std::ofstream config(config_path.c_str());
    for (const auto& line : config_lines) config << line << "\n";
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return;
  // Only the write end is inherited. Once the parent closes its own copy below, ReadFile sees end
  // of file when the child exits or closes its output.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  const std::wstring loaded = old_relay ? L"--old-relay" : L"--plugin \"" + plugin_path() + L"\"";
  std::wstring command_line = L"\"" + bin_dir() + L"\\fake_winamp.exe\" " + loaded + L" --log \"" + log_path_ +
                              L"\" --config \"" + config_path + L"\"";
  const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process_);
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return;
  }
  // "ready HWND" once the plug-in's init has run; end of file if it failed.
  std::string output;
  char buffer[256];
  DWORD got = 0;
  // Stops at the first line feed, at end of pipe, on a ReadFile failure, or on a zero-byte read.
  while (output.find('\n') == std::string::npos && ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got)
    output.append(buffer, got);
  CloseHandle(read_end);
  long long window = 0;
  // Without a "ready" line, main_window_ stays null, so running() is false and close only waits
  // for the process.
  if (std::sscanf(output.c_str(), "ready %lld", &window) == 1)
    main_window_ = reinterpret_cast<HWND>(static_cast<INT_PTR>(window));
  // Lines logged during start-up count as taken, so the first take_messages returns only later
  // messages.
  lines_taken_ = log_lines().size();
}

fake_winamp::~fake_winamp() { close(); }

// Fields are reset after use, so the destructor's call after an explicit close does nothing.
void fake_winamp::close() {
  if (main_window_) {
    PostMessageW(main_window_, WM_CLOSE, 0, 0);
    main_window_ = nullptr;
  }
  if (process_.hProcess) {
    WaitForSingleObject(process_.hProcess, 20000);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
    process_ = {};
  }
}

// SendMessageW returns only after the child's window has handled the message, so the caller can
// read the log right afterwards.
void fake_winamp::play_track(long position) const {
  SendMessageW(main_window_, WM_APP + 1, static_cast<WPARAM>(position), 0);
}

void fake_winamp::set_play_state(long state) const {
  SendMessageW(main_window_, WM_APP + 2, static_cast<WPARAM>(state), 0);
}

std::vector<std::string> fake_winamp::log_lines() const {
  std::vector<std::string> lines;
  std::ifstream log(log_path_.c_str());
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

// A line "msg <hex code> <wParam> <lParam>" adds a message when its code is one of the three
// kinds. A following "copydata <dwData> <size> <hex>" line fills in the last message already in
// the result.
std::vector<winamp_message> fake_winamp::take_messages() {
  const auto lines = log_lines();
  std::vector<winamp_message> messages;
  for (size_t i = lines_taken_; i < lines.size(); ++i) {
    winamp_message m;
    char hex[8192] = "";
    unsigned long size = 0;
    if (std::sscanf(lines[i].c_str(), "msg %x %lld %lld", &m.message, &m.w_param, &m.l_param) == 3) {
      if (m.message == WM_COMMAND || m.message == WM_USER || m.message == WM_COPYDATA) messages.push_back(m);
    } else if (!messages.empty() &&
               std::sscanf(lines[i].c_str(), "copydata %llu %lu %8191s", &messages.back().dw_data, &size, hex) >= 2) {
      messages.back().data_hex = hex;
    }
  }
  // The whole log is read again on each call, and lines before lines_taken_ are skipped.
  lines_taken_ = lines.size();
  return messages;
}

plugin_module::plugin_module() : module(LoadLibraryW(plugin_path().c_str())) {
  // If the DLL fails to load, all four export pointers stay null.
  if (!module) return;
  get_class_object = export_of<decltype(get_class_object)>(module, "DllGetClassObject");
  can_unload_now = export_of<decltype(can_unload_now)>(module, "DllCanUnloadNow");
  register_server = export_of<decltype(register_server)>(module, "DllRegisterServer");
  unregister_server = export_of<decltype(unregister_server)>(module, "DllUnregisterServer");
}

plugin_module::~plugin_module() {
  if (module) FreeLibrary(module);
}

// The factory is released whatever CreateInstance returns. On success, out holds a reference the
// caller must release.
HRESULT plugin_module::create(REFIID iid, void** out) const {
  IClassFactory* factory = nullptr;
  HRESULT hr = get_class_object(clsid_winamp, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, iid, out);
  factory->Release();
  return hr;
}

}  // namespace winamp_test
