/*
 * Implements the automation object that scripts use to drive Winamp: each method turns into a
 * WM_COMMAND, WM_USER or WM_COPYDATA message sent through SendToRelay to the relay window, which
 * is looked up by class name on every call, and string results come back through FetchRelayString.
 * IDispatch works from a table built out of automation_methods.h: GetIDsOfNames maps a name to its
 * row, and Invoke coerces the VARIANT arguments to the declared types and reaches the method
 * through call_method's switch, built from the same header. The object can be aggregated, with
 * inner_unknown as its own IUnknown and refs_ as its count. The class type info is cached for the
 * whole process under class_info_section until release_cached_class_info drops it.
 */
#include "winamp_object.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "com_module.h"
#include "owners.h"
#include "relay_protocol.h"

using namespace gen_quorbel;

namespace {

// What Invoke writes into the caller's result: nothing, a VT_I4 from call_result.number, or a
// VT_BSTR from call_result.text.
enum class result_kind { none, number, text };

// GetIDsOfNames matches name without regard to case, Invoke rejects a call whose cArgs differs
// from in_count, and each argument is coerced to its in_types entry.
struct method_entry {
  const wchar_t* name;
  UINT in_count;
  VARTYPE in_types[2];  // declared order
  result_kind result;
};

// The extra level lets an argument that is itself a macro expand before ## prefixes L;
// WINAMP_WIDE(#name) turns the name Foo into L"Foo".
#define WINAMP_WIDE_TEXT(text) L##text
#define WINAMP_WIDE(text) WINAMP_WIDE_TEXT(text)

// Index + 1 = dispatch identifier. Scripting works from this table alone,
// without a registered type library.
constexpr struct method_row {
  method_entry entry;
  // Kept only so the static_assert below can prove that the header's ids match the row order.
  DISPID id;
} method_rows[] = {
#define WINAMP_METHOD(iface, dispid, name, help, shape) {{WINAMP_WIDE(#name), WINAMP_SIGNATURE_##shape}, dispid},
#define WINAMP_EVENT(...)
#include "automation_methods.h"
#undef WINAMP_METHOD
#undef WINAMP_EVENT
};
constexpr DISPID method_count = sizeof method_rows / sizeof method_rows[0];

// Evaluated at compile time; because it holds, method_of can index by id - 1, so id 3 must be the
// third row, at index 2.
constexpr bool ids_follow_the_rows() {
  for (DISPID i = 0; i < method_count; ++i)
    if (method_rows[i].id != i + 1) return false;
  return true;
}
static_assert(ids_follow_the_rows(), "dispatch ids run 1, 2, 3, ... in the order of automation_methods.h");

// Precondition: 1 <= id <= method_count; Invoke checks this first and GetIDsOfNames never leaves
// that range.
const method_entry& method_of(DISPID id) { return method_rows[id - 1].entry; }

// Filled by Invoke: number is indexed by declared parameter, and text borrows the BSTR of the
// caller's VARIANT or of Invoke's converted copy, so it is valid only during the call.
struct call_arguments {
  LONG number[2] = {};
  BSTR text = nullptr;
};

// A text set here is taken over by Invoke's bstr_owner, which frees it even when the call fails.
struct call_result {
  LONG number = 0;
  BSTR text = nullptr;
};

// Has a case for each WINAMP_METHOD of the header, handing o, a, r and the method name to the
// WINAMP_CALL_ macro of its shape; an id not in the header gives DISP_E_MEMBERNOTFOUND.
HRESULT call_method(IWinAmp2& o, DISPID id, const call_arguments& a, call_result& r) noexcept {
  switch (id) {
#define WINAMP_METHOD(iface, dispid, name, help, shape) \
  case dispid:                                          \
    return WINAMP_CALL_##shape(o, a, r, name);
// Defined empty so that the header's event entries add nothing to the table or the switch.
#define WINAMP_EVENT(...)
#include "automation_methods.h"
#undef WINAMP_METHOD
#undef WINAMP_EVENT
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

// Clamps value into [low, high]: limited(300, 0, 255) is 255, limited(-5, 0, 255) is 0.
LONG limited(LONG value, LONG low, LONG high) noexcept { return value < low ? low : value > high ? high : value; }

// Loads the type library from the file at this DLL's own path, where GetClassInfo instead looks it
// up as registered by LIBID.
HRESULT load_own_type_library(ITypeLib** library) noexcept {
  wchar_t path[MAX_PATH];
  if (const HRESULT hr = this_module_path(path); FAILED(hr)) return hr;
  return LoadTypeLib(path, library);
}

struct c_memory_deleter {
  void operator()(void* memory) const noexcept { std::free(memory); }
};

// Sends text in the ANSI code page, NUL-terminated, as WM_COPYDATA with dwData = kind; the relay
// hands it to Winamp. "abc" gives length 3 and cbData 4; a null or empty BSTR has length 0 and
// sends the NUL alone. The result counts only whether the relay was found, not what Winamp
// answered.
HRESULT send_text(ULONG_PTR kind, BSTR text) noexcept {
  const int wide_length = static_cast<int>(SysStringLen(text));
  int length = 0;
  if (wide_length > 0) {
    // Measuring pass; a conversion failure is reported as its Win32 error before anything is
    // allocated.
    length = WideCharToMultiByte(CP_ACP, 0, text, wide_length, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return HRESULT_FROM_WIN32(GetLastError());
  }
  // A script may hand over any length; lacking memory for it is an answer,
  // not a reason to take the host down. The C library's allocator, because
  // even the non-throwing operator new raises and catches an exception inside,
  // which on a thread that has never thrown needs memory of its own.
  std::unique_ptr<char, c_memory_deleter> bytes(static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1)));
  if (!bytes) return E_OUTOFMEMORY;
  if (length > 0) WideCharToMultiByte(CP_ACP, 0, text, wide_length, bytes.get(), length, nullptr, nullptr);
  // Written even when length is 0, so the block always holds a terminated string.
  bytes.get()[length] = '\0';
  COPYDATASTRUCT block{};
  block.dwData = kind;
  block.cbData = static_cast<DWORD>(length) + 1;
  block.lpData = bytes.get();
  return SendToRelay(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block), nullptr);
}

// Shared by all objects in the process, filled on first use by GetClassInfo and holding one
// reference of its own.
ITypeInfo* cached_class_info = nullptr;

}  // namespace

namespace gen_quorbel {

// Finds the relay on every call, so a restarted Winamp is found again. E_FAIL means no window of
// that class exists; otherwise the result is S_OK whatever the relay answered, and the answer is
// stored only when result is non-null.
HRESULT SendToRelay(UINT message, WPARAM w_param, LPARAM l_param, LRESULT* result) noexcept {
  const HWND relay = FindWindowA(relay_window_class, nullptr);
  if (!relay) return E_FAIL;
  const LRESULT answer = SendMessageA(relay, message, w_param, l_param);
  if (result) *result = answer;
  return S_OK;
}

// A relay older than the version requests answers 0 through its default procedure, so it gives
// E_NOTIMPL; no relay at all gives E_FAIL from SendToRelay.
HRESULT RequireCurrentRelay() noexcept {
  LRESULT version = 0;
  if (const HRESULT hr = SendToRelay(msg_relay_version, 0, 0, &version); FAILED(hr)) return hr;
  return version >= relay_protocol_version ? S_OK : E_NOTIMPL;
}

// The pointer is cleared before Release, so a later GetClassInfo loads the type info anew.
void release_cached_class_info() noexcept {
  if (ITypeInfo* info = cached_class_info) {
    cached_class_info = nullptr;
    info->Release();
  }
}

}  // namespace gen_quorbel

// --- lifetime -------------------------------------------------------------

CWinAmp::CWinAmp(IUnknown* outer) : outer_(outer) { lock_module(); }
// Pairs with the lock_module of the constructor: every live object keeps the module locked.
CWinAmp::~CWinAmp() { unlock_module(); }

// outer may be null. Querying through inner_ means an aggregating caller asking for IUnknown
// receives the inner unknown as the identity.
HRESULT CWinAmp::create(IUnknown* outer, REFIID iid, void** out) noexcept {
  auto* object = new (std::nothrow) CWinAmp(outer);
  if (!object) return E_OUTOFMEMORY;
  // The object starts with one reference, given up once the requested
  // interface holds its own (or destroying the object when there is none).
  const HRESULT hr = object->inner_.QueryInterface(iid, out);
  object->own_release();
  return hr;
}

// IUnknown answers with the identity the caller chose; IWinAmp, IWinAmp2 and IDispatch share the
// one IWinAmp2 table, and both class-info interfaces share IProvideClassInfo2. The AddRef goes
// through the returned pointer, so on an aggregated object it reaches the outer unknown, except
// for the inner identity.
HRESULT CWinAmp::own_query_interface(REFIID iid, void** out, IUnknown* identity) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown)) {
    *out = identity;
  } else if (IsEqualIID(iid, IID_IWinAmp2) || IsEqualIID(iid, IID_IWinAmp) || IsEqualIID(iid, IID_IDispatch)) {
    *out = static_cast<IWinAmp2*>(this);
  } else if (IsEqualIID(iid, IID_IProvideClassInfo) || IsEqualIID(iid, IID_IProvideClassInfo2)) {
    *out = static_cast<IProvideClassInfo2*>(this);
  } else if (IsEqualIID(iid, IID_IConnectionPointContainer)) {
    *out = static_cast<IConnectionPointContainer*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static_cast<IUnknown*>(*out)->AddRef();
  return S_OK;
}

ULONG CWinAmp::own_add_ref() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

// Deletes the object when the count reaches 0 and returns the new count, 0 in that case.
ULONG CWinAmp::own_release() {
  const LONG refs = InterlockedDecrement(&refs_);
  if (refs == 0) delete this;
  return static_cast<ULONG>(refs);
}

// When aggregated, every IUnknown call on the object's public interfaces goes to the outer object.
STDMETHODIMP CWinAmp::QueryInterface(REFIID iid, void** out) noexcept {
  if (outer_) return outer_->QueryInterface(iid, out);
  return own_query_interface(iid, out, static_cast<IWinAmp2*>(this));
}

STDMETHODIMP_(ULONG) CWinAmp::AddRef() noexcept { return outer_ ? outer_->AddRef() : own_add_ref(); }
STDMETHODIMP_(ULONG) CWinAmp::Release() noexcept { return outer_ ? outer_->Release() : own_release(); }

STDMETHODIMP CWinAmp::inner_unknown::QueryInterface(REFIID iid, void** out) noexcept {
  // Not aggregated, the object's identity is IWinAmp2 itself.
  IUnknown* identity = owner_.outer_ ? static_cast<IUnknown*>(this) : static_cast<IWinAmp2*>(&owner_);
  return owner_.own_query_interface(iid, out, identity);
}
// Always the object's own count: when aggregated, the outer object controls the lifetime through
// this unknown.
STDMETHODIMP_(ULONG) CWinAmp::inner_unknown::AddRef() noexcept { return owner_.own_add_ref(); }
STDMETHODIMP_(ULONG) CWinAmp::inner_unknown::Release() noexcept { return owner_.own_release(); }

// --- IDispatch --------------------------------------------------------------

STDMETHODIMP CWinAmp::GetTypeInfoCount(UINT* count) noexcept {
  if (!count) return E_POINTER;
  // Reports 1 only when the library loads and holds IWinAmp2; otherwise 0 with S_OK, since Invoke
  // works from the table without type info.
  com_ptr<ITypeLib> library;
  com_ptr<ITypeInfo> info;
  const bool found = SUCCEEDED(load_own_type_library(library.put())) &&
                     SUCCEEDED(library->GetTypeInfoOfGuid(IID_IWinAmp2, info.put()));
  *count = found ? 1 : 0;
  return S_OK;
}

STDMETHODIMP CWinAmp::GetTypeInfo(UINT index, LCID, ITypeInfo** info) noexcept {
  if (index != 0) return DISP_E_BADINDEX;
  if (!info) return E_POINTER;
  *info = nullptr;
  com_ptr<ITypeLib> library;
  if (const HRESULT hr = load_own_type_library(library.put()); FAILED(hr)) return hr;
  // The library is loaded again on each call; nothing is cached here.
  return library->GetTypeInfoOfGuid(IID_IWinAmp2, info);
}

// Linear search without regard to case; a null name never matches. The first unknown name fails
// the whole call with DISP_E_UNKNOWNNAME, though ids written for earlier names stay.
STDMETHODIMP CWinAmp::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) noexcept {
  if (count && (!names || !ids)) return E_POINTER;
  for (UINT i = 0; i < count; ++i) {
    DISPID found = DISPID_UNKNOWN;
    for (DISPID id = 1; id <= method_count; ++id) {
      if (names[i] && lstrcmpiW(names[i], method_of(id).name) == 0) {
        found = id;
        break;
      }
    }
    if (found == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
    ids[i] = found;
  }
  return S_OK;
}

// The flags are not read, so a method call, property get and property put of the same id are
// handled alike; cArgs above 2 is refused because the argument arrays hold two.
STDMETHODIMP CWinAmp::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                             UINT* argument_error) noexcept {
  if (!params) return DISP_E_BADVARTYPE;
  if (params->cArgs > 2) return DISP_E_BADPARAMCOUNT;
  if (result) VariantInit(result);
  // The one named argument allowed is the value of a property put.
  if (params->cNamedArgs > 1 ||
      (params->cNamedArgs == 1 &&
       (!params->rgdispidNamedArgs || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)))
    return DISP_E_NONAMEDARGS;
  // Checked before method_of, whose index would otherwise leave the table.
  if (id < 1 || id > method_count) return DISP_E_MEMBERNOTFOUND;
  const method_entry& method = method_of(id);
  if (params->cArgs != method.in_count) return DISP_E_BADPARAMCOUNT;

  // Arguments come last parameter first.
  call_arguments arguments;
  // Owns the coerced copies; arguments.text may point into them, so they must live until
  // call_method returns.
  variant_owner converted[2];
  for (UINT parameter = 0; parameter < method.in_count; ++parameter) {
    // For two parameters, parameter 0 is rgvarg[1] and parameter 1 is rgvarg[0].
    const UINT position = method.in_count - 1 - parameter;
    VARIANT* argument = &params->rgvarg[position];
    // Unwraps one level of a by-reference VARIANT; any other by-reference argument is refused as a
    // type mismatch.
    if (argument->vt == (VT_BYREF | VT_VARIANT) && argument->pvarVal) argument = argument->pvarVal;
    const VARTYPE wanted = method.in_types[parameter];
    bool usable = !(argument->vt & VT_BYREF);
    if (usable && argument->vt != wanted) {
      // Coerces with flags 0, so for example the string "5" becomes the VT_I4 5; argument_error
      // reports the rgvarg index.
      usable = SUCCEEDED(VariantChangeType(converted[parameter].get(), argument, 0, wanted));
      argument = converted[parameter].get();
    }
    if (!usable) {
      if (argument_error) *argument_error = position;
      return DISP_E_TYPEMISMATCH;
    }
    // The BSTR is borrowed, not copied.
    if (wanted == VT_BSTR)
      arguments.text = argument->bstrVal;
    else
      arguments.number[parameter] = argument->lVal;
  }

  call_result returned;
  const HRESULT hr = call_method(*this, id, arguments, returned);
  // Ownership is taken before the failure check, so a string returned with a failing HRESULT is
  // still freed.
  bstr_owner text(returned.text);
  if (FAILED(hr)) return hr;
  // Without a result VARIANT a returned text is freed by the owner; for result_kind::none the
  // result stays VT_EMPTY.
  if (result && method.result == result_kind::number) {
    result->vt = VT_I4;
    result->lVal = returned.number;
  } else if (result && method.result == result_kind::text) {
    result->vt = VT_BSTR;
    result->bstrVal = text.release();
  }
  return hr;
}

// --- IProvideClassInfo ------------------------------------------------------

STDMETHODIMP CWinAmp::GetClassInfo(ITypeInfo** info) noexcept {
  if (!info) return E_POINTER;
  *info = nullptr;
  {
    // Under the lock the first caller loads version 1.1 of the registered library; every caller
    // then receives its own reference to the shared info.
    section_guard guard(class_info_section());
    if (!cached_class_info) {
      com_ptr<ITypeLib> library;
      if (const HRESULT hr = LoadRegTypeLib(LIBID_gen_quorbel, 1, 1, 0, library.put()); FAILED(hr)) return hr;
      if (const HRESULT hr = library->GetTypeInfoOfGuid(CLSID_CWinAmp, &cached_class_info); FAILED(hr)) return hr;
    }
    *info = cached_class_info;
    cached_class_info->AddRef();
  }
  return S_OK;
}

STDMETHODIMP CWinAmp::GetGUID(DWORD kind, GUID* guid) noexcept {
  if (!guid) return E_POINTER;
  // Only the default source dispinterface kind is answered; any other gets GUID_NULL with
  // E_INVALIDARG.
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *guid = GUID_NULL;
    return E_INVALIDARG;
  }
  *guid = DIID_DWinAmpEvents;
  return S_OK;
}

// --- IConnectionPointContainer -----------------------------------------------

STDMETHODIMP CWinAmp::EnumConnectionPoints(IEnumConnectionPoints** points) noexcept {
  return EnumerateConnectionPoint(events_, points);
}

STDMETHODIMP CWinAmp::FindConnectionPoint(REFIID iid, IConnectionPoint** point) noexcept {
  if (!point) return E_POINTER;
  *point = nullptr;
  // The object offers one connection point, events_, a member whose AddRef the caller later
  // balances.
  if (!IsEqualIID(iid, DIID_DWinAmpEvents)) return CONNECT_E_NOCONNECTION;
  *point = &events_;
  events_.AddRef();
  return S_OK;
}

// --- IWinAmp ------------------------------------------------------------------

HRESULT CWinAmp::send_command(WPARAM command) noexcept { return SendToRelay(WM_COMMAND, command, 0, nullptr); }

// Sends Winamp's WM_USER with wParam = w_param and lParam = request; the answer is cut to LONG and
// written only on success.
HRESULT CWinAmp::send_request(LONG w_param, LPARAM request, LONG* result) noexcept {
  LRESULT answer = 0;
  const HRESULT hr = SendToRelay(WM_USER, static_cast<WPARAM>(w_param), request, &answer);
  if (SUCCEEDED(hr) && result) *result = static_cast<LONG>(answer);
  return hr;
}

// Winamp commands (WM_COMMAND)
STDMETHODIMP CWinAmp::ToggleEq() noexcept { return send_command(40036); }
STDMETHODIMP CWinAmp::TogglePlaylist() noexcept { return send_command(40040); }
STDMETHODIMP CWinAmp::VolumeUp() noexcept { return send_command(40058); }
STDMETHODIMP CWinAmp::VolumeDown() noexcept { return send_command(40059); }
STDMETHODIMP CWinAmp::ForwardFiveSeconds() noexcept { return send_command(40060); }
STDMETHODIMP CWinAmp::RewindFiveSeconds() noexcept { return send_command(40061); }
STDMETHODIMP CWinAmp::ButtonPreviousTrack() noexcept { return send_command(40044); }
STDMETHODIMP CWinAmp::ButtonPlay() noexcept { return send_command(40045); }
STDMETHODIMP CWinAmp::ButtonPause() noexcept { return send_command(40046); }
STDMETHODIMP CWinAmp::ButtonStop() noexcept { return send_command(40047); }
STDMETHODIMP CWinAmp::ButtonNextTrack() noexcept { return send_command(40048); }
STDMETHODIMP CWinAmp::ButtonOpenAndPlay() noexcept { return send_command(40145); }
STDMETHODIMP CWinAmp::ButtonFadeOutAndStop() noexcept { return send_command(40147); }
STDMETHODIMP CWinAmp::ButtonPreviousFileInPlaylist() noexcept { return send_command(40154); }
STDMETHODIMP CWinAmp::ButtonOpenLocation() noexcept { return send_command(40155); }
STDMETHODIMP CWinAmp::ButtonNextFileInPlaylist() noexcept { return send_command(40158); }
STDMETHODIMP CWinAmp::ShowOpenFileDialog() noexcept { return send_command(40029); }
STDMETHODIMP CWinAmp::ShowPreferences() noexcept { return send_command(40012); }
STDMETHODIMP CWinAmp::ToggleAlwaysOnTop() noexcept { return send_command(40019); }
STDMETHODIMP CWinAmp::ShowAbout() noexcept { return send_command(40041); }

// Winamp requests (WM_USER)
STDMETHODIMP CWinAmp::ClearPlaylist() noexcept { return send_request(0, 101, nullptr); }
STDMETHODIMP CWinAmp::StartPlay() noexcept { return send_request(0, 102, nullptr); }
STDMETHODIMP CWinAmp::GetVersion(LONG* res) noexcept { return send_request(0, 0, res); }
STDMETHODIMP CWinAmp::IsPlaying(LONG* res) noexcept { return send_request(0, winamp_request_is_playing, res); }
STDMETHODIMP CWinAmp::WritePlaylist(LONG* res) noexcept { return send_request(0, 120, res); }
STDMETHODIMP CWinAmp::GetPlaylistLength(LONG* res) noexcept { return send_request(0, 124, res); }
STDMETHODIMP CWinAmp::GetPlaylistPosition(LONG* res) noexcept {
  return send_request(0, winamp_request_list_position, res);
}
STDMETHODIMP CWinAmp::GetTrackPositionMilliseconds(LONG* res) noexcept { return send_request(0, 105, res); }
// Request 105 serves both: wParam 0 for GetTrackPositionMilliseconds, 1 for GetTrackLengthSeconds;
// request 126 likewise takes 0, 1 or 2.
STDMETHODIMP CWinAmp::GetTrackLengthSeconds(LONG* res) noexcept { return send_request(1, 105, res); }
STDMETHODIMP CWinAmp::SetTrackPositionMilliseconds(LONG arg, LONG* res) noexcept {
  return send_request(arg, 106, res);
}
STDMETHODIMP CWinAmp::GetTrackSampleRate(LONG* res) noexcept { return send_request(0, 126, res); }
STDMETHODIMP CWinAmp::GetTrackBitRate(LONG* res) noexcept { return send_request(1, 126, res); }
STDMETHODIMP CWinAmp::GetTrackChannels(LONG* res) noexcept { return send_request(2, 126, res); }
STDMETHODIMP CWinAmp::SetPlaylistPosition(LONG arg) noexcept { return send_request(arg, 121, nullptr); }

// Clamped first: SetVolume(300) sends 255.
STDMETHODIMP CWinAmp::SetVolume(LONG arg) noexcept {
  return send_request(limited(arg, 0, 255), winamp_request_set_volume, nullptr);
}
STDMETHODIMP CWinAmp::SetPanning(LONG arg) noexcept { return send_request(limited(arg, -128, 128), 123, nullptr); }

// A band outside 0..12 fails with E_FAIL without contacting the relay.
STDMETHODIMP CWinAmp::GetEqData(LONG arg, LONG* res) noexcept {
  if (arg < 0 || arg > 12) return E_FAIL;
  return send_request(arg, 127, res);
}

STDMETHODIMP CWinAmp::SetEqData(LONG arg, LONG val) noexcept {
  if (arg < 0 || arg > 12) return E_FAIL;
  // Bands 0 to 10 take 0..63; 11 and 12 (preamp, on/off) take the value as given.
  if (arg <= 10) val = limited(val, 0, 63);
  // Request 127 with the band goes first, then 128 with the value; if the first fails the second
  // is not sent. SetEqData(3, 80) sends 3, then 63.
  if (const HRESULT hr = send_request(arg, 127, nullptr); FAILED(hr)) return hr;
  return send_request(val, 128, nullptr);
}

// Both send text with send_text; only the dwData kind differs.
STDMETHODIMP CWinAmp::PlayFile(BSTR arg) noexcept { return send_text(winamp_copydata_play_file, arg); }
STDMETHODIMP CWinAmp::ChangeDirectory(BSTR arg) noexcept { return send_text(winamp_copydata_change_directory, arg); }

// The ANSI requests skip RequireCurrentRelay: only the wide ones are numbered after
// msg_relay_version.
STDMETHODIMP CWinAmp::GetPlaylistFile(LONG arg, BSTR* res) noexcept {
  return FetchRelayString(msg_relay_playlist_file, arg, res);
}
STDMETHODIMP CWinAmp::GetPlaylistTitle(LONG arg, BSTR* res) noexcept {
  return FetchRelayString(msg_relay_playlist_title, arg, res);
}

// --- IWinAmp2 -----------------------------------------------------------------

// The wide strings exist only in Winamp's memory: the relay copies them back,
// which a relay older than this DLL cannot.
HRESULT CWinAmp::GetPlaylistTitleW(LONG arg, BSTR* res) noexcept {
  if (const HRESULT hr = RequireCurrentRelay(); FAILED(hr)) return hr;
  return FetchRelayString(msg_relay_playlist_title_wide, arg, res);
}
HRESULT CWinAmp::GetPlaylistFileW(LONG arg, BSTR* res) noexcept {
  if (const HRESULT hr = RequireCurrentRelay(); FAILED(hr)) return hr;
  return FetchRelayString(msg_relay_playlist_file_wide, arg, res);
}
HRESULT CWinAmp::GetCurrentTitle(BSTR* res) noexcept {
  if (const HRESULT hr = RequireCurrentRelay(); FAILED(hr)) return hr;
  return FetchRelayString(msg_relay_playing_title, 0, res);
}

HRESULT CWinAmp::GetShuffle(LONG* res) noexcept { return send_request(0, winamp_request_get_shuffle, res); }
// Any nonzero argument becomes 1, so SetShuffle(-1) sends 1; SetRepeat does the same.
HRESULT CWinAmp::SetShuffle(LONG arg) noexcept { return send_request(arg ? 1 : 0, winamp_request_set_shuffle, nullptr); }
HRESULT CWinAmp::GetRepeat(LONG* res) noexcept { return send_request(0, winamp_request_get_repeat, res); }
HRESULT CWinAmp::SetRepeat(LONG arg) noexcept { return send_request(arg ? 1 : 0, winamp_request_set_repeat, nullptr); }
// Uses the set-volume request with wParam winamp_volume_query, which makes Winamp report the
// volume instead of setting it.
HRESULT CWinAmp::GetVolume(LONG* res) noexcept {
  return send_request(winamp_volume_query, winamp_request_set_volume, res);
}
