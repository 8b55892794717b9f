#include <windows.h>
#include <restartmanager.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "ovix/file_holders.h"

namespace {

// The most processes asked about at once: more than any file is held by, and
// few enough that the answer (about 680 bytes each) stays small.
constexpr UINT max_processes = 256;
// The list can grow between the call that sizes it and the one that fills it.
constexpr int max_list_tries = 3;

// The Restart Manager's calls, bound at run time: Windows XP has no
// rstrtmgr.dll, and a program that imported it would not start there.
struct restart_manager {
  decltype(&::RmStartSession) start_session = nullptr;
  decltype(&::RmRegisterResources) register_resources = nullptr;
  decltype(&::RmGetList) get_list = nullptr;
  decltype(&::RmEndSession) end_session = nullptr;
  bool bound = false;
};

template <class Function>
void bind(HMODULE library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

// Loaded from the system folder by its full path, never by a bare name that
// the current directory (the installation, which a list fills) could answer.
// The library stays loaded for the process's life.
const restart_manager& the_restart_manager() {
  static const restart_manager calls = [] {
    restart_manager bound_calls;
    wchar_t path[MAX_PATH + 16];
    const UINT length = ::GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return bound_calls;
    std::memcpy(path + length, L"\\rstrtmgr.dll", sizeof L"\\rstrtmgr.dll");
    const HMODULE library = ::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) return bound_calls;
    bind(library, "RmStartSession", bound_calls.start_session);
    bind(library, "RmRegisterResources", bound_calls.register_resources);
    bind(library, "RmGetList", bound_calls.get_list);
    bind(library, "RmEndSession", bound_calls.end_session);
    bound_calls.bound = bound_calls.start_session && bound_calls.register_resources && bound_calls.get_list &&
                        bound_calls.end_session;
    return bound_calls;
  }();
  return calls;
}

class session_owner {
 public:
  explicit session_owner(const restart_manager& calls) : calls_(calls) {
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    started_ = calls_.start_session(&handle_, 0, key) == ERROR_SUCCESS;
  }
  ~session_owner() {
    if (started_) calls_.end_session(handle_);
  }
  session_owner(const session_owner&) = delete;
  session_owner& operator=(const session_owner&) = delete;
  bool started() const { return started_; }
  DWORD handle() const { return handle_; }

 private:
  const restart_manager& calls_;
  DWORD handle_ = 0;
  bool started_ = false;
};

// The program's name in the system code page, cut to fit, with every control
// character (a program's description is anyone's text) made a '?', so that
// the message naming it stays one line.
void copy_program_name(const WCHAR* name, char* out, int capacity) {
  // Up to four bytes a character in any code page, UTF-8 included.
  char converted[(CCH_RM_MAX_APP_NAME + 1) * 4];
  const int written = ::WideCharToMultiByte(CP_ACP, 0, name, static_cast<int>(::wcsnlen(name, CCH_RM_MAX_APP_NAME)),
                                            converted, sizeof converted - 1, nullptr, nullptr);
  converted[written > 0 ? written : 0] = '\0';
  int length = 0;
  for (; converted[length] && length < capacity - 1; ++length) {
    const unsigned char c = static_cast<unsigned char>(converted[length]);
    out[length] = (c < 0x20 || c == 0x7f) ? '?' : converted[length];
  }
  out[length] = '\0';
}

}  // namespace

int ovix_find_file_holders(const char* path, ovix_file_holders* holders) {
  *holders = ovix_file_holders();
  const restart_manager& calls = the_restart_manager();
  if (!calls.bound) return 0;

  // The updater's paths are narrow texts in the system code page.
  const int wide_length = ::MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (wide_length <= 0 || wide_length > 32768) return 0;
  std::unique_ptr<wchar_t[]> wide_path(new (std::nothrow) wchar_t[wide_length]);
  if (!wide_path || !::MultiByteToWideChar(CP_ACP, 0, path, -1, wide_path.get(), wide_length)) return 0;

  session_owner session(calls);
  if (!session.started()) return 0;
  LPCWSTR files[] = {wide_path.get()};
  if (calls.register_resources(session.handle(), 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return 0;

  UINT needed = 0;
  UINT filled = 0;
  DWORD reasons = 0;
  DWORD status = calls.get_list(session.handle(), &needed, &filled, nullptr, &reasons);
  std::unique_ptr<RM_PROCESS_INFO[]> processes;
  for (int tries = 0; status == ERROR_MORE_DATA && tries < max_list_tries; ++tries) {
    if (needed > max_processes) {
      // Too many to list: say how many, name none.
      holders->total = static_cast<int>(needed);
      return 1;
    }
    processes.reset(new (std::nothrow) RM_PROCESS_INFO[needed]);
    if (!processes) return 0;
    filled = needed;
    status = calls.get_list(session.handle(), &needed, &filled, processes.get(), &reasons);
  }
  if (status != ERROR_SUCCESS) return 0;
  if (!processes) filled = 0;  // the sizing call answered: nobody holds it

  holders->total = static_cast<int>(filled);
  for (UINT i = 0; i < filled && holders->count < ovix_file_holders::capacity; ++i) {
    ovix_file_holder& holder = holders->holders[holders->count++];
    holder.process_id = processes[i].Process.dwProcessId;
    copy_program_name(processes[i].strAppName, holder.program, ovix_file_holder::program_capacity);
  }
  return 1;
}
