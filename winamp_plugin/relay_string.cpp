// The string queries. Winamp answers them with the address of a string in
// its own memory, which the relay copies back to the caller with WM_COPYDATA
// (ANSI or UTF-16, as dwData says); the caller receives it on a short-lived
// window of its thread.
#include <climits>

#include "com_module.h"
#include "owners.h"
#include "relay_protocol.h"
#include "winamp_object.h"

namespace gen_quorbel {
namespace {

constexpr char reply_window_class[] = "gen_quorbel_reply_window";
constexpr UINT reply_wake_message = WM_APP;  // lets the wait loop see the cleared flag
constexpr UINT_PTR reply_timeout_timer = 1;
// How long to wait for the string once the relay has promised it; Winamp may
// end between the acknowledgement and the WM_COPYDATA.
constexpr UINT reply_timeout_ms = 5000;

// The text is converted to a BSTR as it arrives, in the window procedure:
// nothing there may throw, and a lack of memory travels back in `result`.
struct ReplyContext {
  bool pending = true;
  HRESULT result = E_FAIL;
  bstr_owner text;
};

// The arrived bytes up to the first NUL, and never beyond cbData, as UTF-16.
HRESULT bstr_of_ansi(const char* bytes, size_t capacity, BSTR* text) noexcept {
  size_t length = 0;
  while (length < capacity && bytes && bytes[length]) ++length;
  if (length > INT_MAX) return E_OUTOFMEMORY;
  int units = 0;
  if (length > 0) {
    units = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(length), nullptr, 0);
    if (units <= 0) return HRESULT_FROM_WIN32(GetLastError());
  }
  BSTR converted = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (!converted) return E_OUTOFMEMORY;
  if (units > 0) MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(length), converted, units);
  *text = converted;
  return S_OK;
}

// The arrived UTF-16 units up to the first NUL, never beyond cbData nor
// relay_text_max_units.
HRESULT bstr_of_utf16(const void* bytes, size_t capacity, BSTR* text) noexcept {
  const auto* units = static_cast<const wchar_t*>(bytes);
  size_t available = bytes ? capacity / sizeof(wchar_t) : 0;
  if (available > relay_text_max_units) available = relay_text_max_units;
  size_t length = 0;
  while (length < available && units[length]) ++length;
  BSTR copied = SysAllocStringLen(length ? units : nullptr, static_cast<UINT>(length));
  if (!copied) return E_OUTOFMEMORY;
  *text = copied;
  return S_OK;
}

LRESULT CALLBACK ReplyWindowProc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) noexcept {
  if (message == WM_COPYDATA) {
    auto* context = reinterpret_cast<ReplyContext*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (context) {
      context->pending = false;
      const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(l_param);
      if (!block)
        context->result = bstr_of_ansi(nullptr, 0, context->text.put());
      else if (block->dwData == relay_text_utf16)
        context->result = bstr_of_utf16(block->lpData, block->cbData, context->text.put());
      else
        context->result = bstr_of_ansi(static_cast<const char*>(block->lpData), block->cbData, context->text.put());
    }
    PostMessageA(window, reply_wake_message, 0, 0);
    return 0;
  }
  if (message == reply_wake_message) return 0;
  return DefWindowProcA(window, message, w_param, l_param);
}

// Registered once per load of the DLL and kept for later calls. Guarded by
// reply_class_section().
bool reply_class_registered = false;

// Under the lock, so that no thread creates a reply window while another
// thread's registration is still under way: a failed registration's "already
// exists" does not mean the class is ready. Wine records the class in its
// server, where a second thread's registration then fails with
// ERROR_CLASS_ALREADY_EXISTS, before it enters the class in the process's own
// list; a window created in between fails with ERROR_CLASS_DOES_NOT_EXIST.
bool register_reply_window_class() noexcept {
  section_guard guard(reply_class_section());
  if (reply_class_registered) return true;
  WNDCLASSEXA window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = ReplyWindowProc;
  window_class.hInstance = this_module();
  window_class.lpszClassName = reply_window_class;
  reply_class_registered = RegisterClassExA(&window_class) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  return reply_class_registered;
}

}  // namespace

void ReleaseReplyClass() noexcept { UnregisterClassA(reply_window_class, this_module()); }

HRESULT FetchRelayString(UINT request, LONG argument, BSTR* result) noexcept {
  if (!result) return E_POINTER;
  if (!register_reply_window_class()) return E_FAIL;
  ReplyContext context;  // outlives the window that points at it
  window_owner reply(CreateWindowExA(0, reply_window_class, reply_window_class, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                     0, 100, 100, nullptr, nullptr, this_module(), nullptr));
  if (!reply.get()) return E_FAIL;

  SetWindowLongPtrA(reply.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&context));

  LRESULT acknowledged = 0;
  HRESULT hr = SendToRelay(request, static_cast<WPARAM>(argument), reinterpret_cast<LPARAM>(reply.get()), &acknowledged);
  if (SUCCEEDED(hr) && !acknowledged) hr = E_FAIL;
  if (FAILED(hr)) return hr;

  // The string may already have arrived while the send was waiting; the flag
  // is tested before the first retrieval. Without the timer nothing would
  // bound the wait, so a call that cannot set it fails at once.
  if (context.pending && !SetTimer(reply.get(), reply_timeout_timer, reply_timeout_ms, nullptr)) return E_FAIL;
  MSG message;
  while (context.pending) {
    const BOOL got = GetMessageA(&message, reply.get(), 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));  // leave the quit for the thread's own loop
      break;
    }
    if (got == -1) break;
    if (message.message == WM_TIMER && message.wParam == reply_timeout_timer) break;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  if (context.pending) return E_FAIL;
  if (SUCCEEDED(context.result)) *result = context.text.release();
  return context.result;
}

}  // namespace gen_quorbel
