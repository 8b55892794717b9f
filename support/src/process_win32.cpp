// Windows side of the process helpers: the shell, the token and the console.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "ovix/process.h"
#include "process_platform.h"

int ovix_user_is_admin() {
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;  // S-1-5-32-544
  if (!AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                0, 0, &administrators)) {
    return 0;
  }
  BOOL member = FALSE;
  // No token: the thread's, else the process's. A group held only for denial
  // (an unelevated administrator) does not count.
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member ? 1 : 0;
}

namespace {

class windows_process_platform final : public ovix_process_platform {
 public:
  intptr_t shell_execute(const char* verb, const char* file, const char* parameters) override {
    // The shell may hand the verb to an extension that is a COM object, which
    // needs COM on the calling thread; Microsoft asks for an apartment without
    // OLE1 DDE. A thread that already has COM keeps its own (S_FALSE or
    // RPC_E_CHANGED_MODE). COM stays initialised: the shell may still be using
    // it when ShellExecuteA returns, and the process ends soon after.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const HINSTANCE result = ShellExecuteA(nullptr, verb, file, parameters, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<intptr_t>(result);
  }
};

}  // namespace

ovix_process_platform& ovix_real_process_platform() {
  static windows_process_platform platform;
  return platform;
}

int ovix_set_console_title(const char* title) { return SetConsoleTitleA(title); }
