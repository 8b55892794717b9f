#include "winamp_object.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "com_module.h"
#include "owners.h"
#include "relay_protocol.h"

using namespace gen_quorbel;

namespace {

enum class result_kind { none, number, text };

struct method_entry {
  const wchar_t* name;
  UINT in_count;
  VARTYPE in_types[2];  // declared order
  result_kind result;
};

// Index + 1 = dispatch identifier. Scripting works from this table alone,
// without a registered type library.
constexpr method_entry methods[] = {
    {L"ToggleEq", 0, {}, result_kind::none},
    {L"TogglePlaylist", 0, {}, result_kind::none},
    {L"VolumeUp", 0, {}, result_kind::none},
    {L"VolumeDown", 0, {}, result_kind::none},
    {L"ForwardFiveSeconds", 0, {}, result_kind::none},
    {L"RewindFiveSeconds", 0, {}, result_kind::none},
    {L"ButtonPreviousTrack", 0, {}, result_kind::none},
    {L"ButtonPlay", 0, {}, result_kind::none},
    {L"ButtonPause", 0, {}, result_kind::none},
    {L"ButtonStop", 0, {}, result_kind::none},
    {L"ButtonNextTrack", 0, {}, result_kind::none},
    {L"ButtonOpenAndPlay", 0, {}, result_kind::none},
    {L"ButtonFadeOutAndStop", 0, {}, result_kind::none},
    {L"ButtonPreviousFileInPlaylist", 0, {}, result_kind::none},
    {L"ButtonOpenLocation", 0, {}, result_kind::none},
    {L"ButtonNextFileInPlaylist", 0, {}, result_kind::none},
    {L"ShowOpenFileDialog", 0, {}, result_kind::none},
    {L"ShowPreferences", 0, {}, result_kind::none},
    {L"ToggleAlwaysOnTop", 0, {}, result_kind::none},
    {L"ShowAbout", 0, {}, result_kind::none},
    {L"ClearPlaylist", 0, {}, result_kind::none},
    {L"StartPlay", 0, {}, result_kind::none},
    {L"GetVersion", 0, {}, result_kind::number},
    {L"IsPlaying", 0, {}, result_kind::number},
    {L"WritePlaylist", 0, {}, result_kind::number},
    {L"GetPlaylistLength", 0, {}, result_kind::number},
    {L"GetPlaylistPosition", 0, {}, result_kind::number},
    {L"GetTrackPositionMilliseconds", 0, {}, result_kind::number},
    {L"GetTrackLengthSeconds", 0, {}, result_kind::number},
    {L"SetTrackPositionMilliseconds", 1, {VT_I4}, result_kind::number},
    {L"GetTrackSampleRate", 0, {}, result_kind::number},
    {L"GetTrackBitRate", 0, {}, result_kind::number},
    {L"GetTrackChannels", 0, {}, result_kind::number},
    {L"SetPlaylistPosition", 1, {VT_I4}, result_kind::none},
    {L"SetVolume", 1, {VT_I4}, result_kind::none},
    {L"SetPanning", 1, {VT_I4}, result_kind::none},
    {L"GetEqData", 1, {VT_I4}, result_kind::number},
    {L"SetEqData", 2, {VT_I4, VT_I4}, result_kind::none},
    {L"PlayFile", 1, {VT_BSTR}, result_kind::none},
    {L"ChangeDirectory", 1, {VT_BSTR}, result_kind::none},
    {L"GetPlaylistFile", 1, {VT_I4}, result_kind::text},
    {L"GetPlaylistTitle", 1, {VT_I4}, result_kind::text},
};
constexpr DISPID method_count = sizeof methods / sizeof methods[0];
static_assert(method_count == 42);

struct call_arguments {
  LONG number[2] = {};
  BSTR text = nullptr;
};

struct call_result {
  LONG number = 0;
  BSTR text = nullptr;
};

HRESULT call_method(IWinAmp& o, DISPID id, const call_arguments& a, call_result& r) noexcept {
  switch (id) {
    case 1: return o.ToggleEq();
    case 2: return o.TogglePlaylist();
    case 3: return o.VolumeUp();
    case 4: return o.VolumeDown();
    case 5: return o.ForwardFiveSeconds();
    case 6: return o.RewindFiveSeconds();
    case 7: return o.ButtonPreviousTrack();
    case 8: return o.ButtonPlay();
    case 9: return o.ButtonPause();
    case 10: return o.ButtonStop();
    case 11: return o.ButtonNextTrack();
    case 12: return o.ButtonOpenAndPlay();
    case 13: return o.ButtonFadeOutAndStop();
    case 14: return o.ButtonPreviousFileInPlaylist();
    case 15: return o.ButtonOpenLocation();
    case 16: return o.ButtonNextFileInPlaylist();
    case 17: return o.ShowOpenFileDialog();
    case 18: return o.ShowPreferences();
    case 19: return o.ToggleAlwaysOnTop();
    case 20: return o.ShowAbout();
    case 21: return o.ClearPlaylist();
    case 22: return o.StartPlay();
    case 23: return o.GetVersion(&r.number);
    case 24: return o.IsPlaying(&r.number);
    case 25: return o.WritePlaylist(&r.number);
    case 26: return o.GetPlaylistLength(&r.number);
    case 27: return o.GetPlaylistPosition(&r.number);
    case 28: return o.GetTrackPositionMilliseconds(&r.number);
    case 29: return o.GetTrackLengthSeconds(&r.number);
    case 30: return o.SetTrackPositionMilliseconds(a.number[0], &r.number);
    case 31: return o.GetTrackSampleRate(&r.number);
    case 32: return o.GetTrackBitRate(&r.number);
    case 33: return o.GetTrackChannels(&r.number);
    case 34: return o.SetPlaylistPosition(a.number[0]);
    case 35: return o.SetVolume(a.number[0]);
    case 36: return o.SetPanning(a.number[0]);
    case 37: return o.GetEqData(a.number[0], &r.number);
    case 38: return o.SetEqData(a.number[0], a.number[1]);
    case 39: return o.PlayFile(a.text);
    case 40: return o.ChangeDirectory(a.text);
    case 41: return o.GetPlaylistFile(a.number[0], &r.text);
    case 42: return o.GetPlaylistTitle(a.number[0], &r.text);
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

LONG limited(LONG value, LONG low, LONG high) noexcept { return value < low ? low : value > high ? high : value; }

HRESULT load_own_type_library(ITypeLib** library) noexcept {
  wchar_t path[MAX_PATH];
  if (const HRESULT hr = this_module_path(path); FAILED(hr)) return hr;
  return LoadTypeLib(path, library);
}

struct c_memory_deleter {
  void operator()(void* memory) const noexcept { std::free(memory); }
};

HRESULT send_text(ULONG_PTR kind, BSTR text) noexcept {
  const int wide_length = static_cast<int>(SysStringLen(text));
  int length = 0;
  if (wide_length > 0) {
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
  bytes.get()[length] = '\0';
  COPYDATASTRUCT block{};
  block.dwData = kind;
  block.cbData = static_cast<DWORD>(length) + 1;
  block.lpData = bytes.get();
  return SendToRelay(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block), nullptr);
}

ITypeInfo* cached_class_info = nullptr;

}  // namespace

namespace gen_quorbel {

HRESULT SendToRelay(UINT message, WPARAM w_param, LPARAM l_param, LRESULT* result) noexcept {
  const HWND relay = FindWindowA(relay_window_class, nullptr);
  if (!relay) return E_FAIL;
  const LRESULT answer = SendMessageA(relay, message, w_param, l_param);
  if (result) *result = answer;
  return S_OK;
}

void release_cached_class_info() noexcept {
  if (ITypeInfo* info = cached_class_info) {
    cached_class_info = nullptr;
    info->Release();
  }
}

}  // namespace gen_quorbel

// --- lifetime -------------------------------------------------------------

CWinAmp::CWinAmp(IUnknown* outer) : outer_(outer) { lock_module(); }
CWinAmp::~CWinAmp() { unlock_module(); }

HRESULT CWinAmp::create(IUnknown* outer, REFIID iid, void** out) noexcept {
  auto* object = new (std::nothrow) CWinAmp(outer);
  if (!object) return E_OUTOFMEMORY;
  // The object starts with one reference, given up once the requested
  // interface holds its own (or destroying the object when there is none).
  const HRESULT hr = object->inner_.QueryInterface(iid, out);
  object->own_release();
  return hr;
}

HRESULT CWinAmp::own_query_interface(REFIID iid, void** out, IUnknown* identity) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown)) {
    *out = identity;
  } else if (IsEqualIID(iid, IID_IWinAmp) || IsEqualIID(iid, IID_IDispatch)) {
    *out = static_cast<IWinAmp*>(this);
  } else if (IsEqualIID(iid, IID_IProvideClassInfo)) {
    *out = static_cast<IProvideClassInfo*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static_cast<IUnknown*>(*out)->AddRef();
  return S_OK;
}

ULONG CWinAmp::own_add_ref() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG CWinAmp::own_release() {
  const LONG refs = InterlockedDecrement(&refs_);
  if (refs == 0) delete this;
  return static_cast<ULONG>(refs);
}

STDMETHODIMP CWinAmp::QueryInterface(REFIID iid, void** out) noexcept {
  if (outer_) return outer_->QueryInterface(iid, out);
  return own_query_interface(iid, out, static_cast<IWinAmp*>(this));
}

STDMETHODIMP_(ULONG) CWinAmp::AddRef() noexcept { return outer_ ? outer_->AddRef() : own_add_ref(); }
STDMETHODIMP_(ULONG) CWinAmp::Release() noexcept { return outer_ ? outer_->Release() : own_release(); }

STDMETHODIMP CWinAmp::inner_unknown::QueryInterface(REFIID iid, void** out) noexcept {
  // Not aggregated, the object's identity is IWinAmp itself.
  IUnknown* identity = owner_.outer_ ? static_cast<IUnknown*>(this) : static_cast<IWinAmp*>(&owner_);
  return owner_.own_query_interface(iid, out, identity);
}
STDMETHODIMP_(ULONG) CWinAmp::inner_unknown::AddRef() noexcept { return owner_.own_add_ref(); }
STDMETHODIMP_(ULONG) CWinAmp::inner_unknown::Release() noexcept { return owner_.own_release(); }

// --- IDispatch --------------------------------------------------------------

STDMETHODIMP CWinAmp::GetTypeInfoCount(UINT* count) noexcept {
  if (!count) return E_POINTER;
  com_ptr<ITypeLib> library;
  com_ptr<ITypeInfo> info;
  const bool found = SUCCEEDED(load_own_type_library(library.put())) &&
                     SUCCEEDED(library->GetTypeInfoOfGuid(IID_IWinAmp, info.put()));
  *count = found ? 1 : 0;
  return S_OK;
}

STDMETHODIMP CWinAmp::GetTypeInfo(UINT index, LCID, ITypeInfo** info) noexcept {
  if (index != 0) return DISP_E_BADINDEX;
  if (!info) return E_POINTER;
  *info = nullptr;
  com_ptr<ITypeLib> library;
  if (const HRESULT hr = load_own_type_library(library.put()); FAILED(hr)) return hr;
  return library->GetTypeInfoOfGuid(IID_IWinAmp, info);
}

STDMETHODIMP CWinAmp::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) noexcept {
  if (count && (!names || !ids)) return E_POINTER;
  for (UINT i = 0; i < count; ++i) {
    DISPID found = DISPID_UNKNOWN;
    for (DISPID id = 1; id <= method_count; ++id) {
      if (names[i] && lstrcmpiW(names[i], methods[id - 1].name) == 0) {
        found = id;
        break;
      }
    }
    if (found == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
    ids[i] = found;
  }
  return S_OK;
}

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
  if (id < 1 || id > method_count) return DISP_E_MEMBERNOTFOUND;
  const method_entry& method = methods[id - 1];
  if (params->cArgs != method.in_count) return DISP_E_BADPARAMCOUNT;

  // Arguments come last parameter first.
  call_arguments arguments;
  variant_owner converted[2];
  for (UINT parameter = 0; parameter < method.in_count; ++parameter) {
    const UINT position = method.in_count - 1 - parameter;
    VARIANT* argument = &params->rgvarg[position];
    if (argument->vt == (VT_BYREF | VT_VARIANT) && argument->pvarVal) argument = argument->pvarVal;
    const VARTYPE wanted = method.in_types[parameter];
    bool usable = !(argument->vt & VT_BYREF);
    if (usable && argument->vt != wanted) {
      usable = SUCCEEDED(VariantChangeType(converted[parameter].get(), argument, 0, wanted));
      argument = converted[parameter].get();
    }
    if (!usable) {
      if (argument_error) *argument_error = position;
      return DISP_E_TYPEMISMATCH;
    }
    if (wanted == VT_BSTR)
      arguments.text = argument->bstrVal;
    else
      arguments.number[parameter] = argument->lVal;
  }

  call_result returned;
  const HRESULT hr = call_method(*this, id, arguments, returned);
  bstr_owner text(returned.text);
  if (FAILED(hr)) return hr;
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
    section_guard guard(class_info_section());
    if (!cached_class_info) {
      com_ptr<ITypeLib> library;
      if (const HRESULT hr = LoadRegTypeLib(LIBID_gen_quorbel, 1, 0, 0, library.put()); FAILED(hr)) return hr;
      if (const HRESULT hr = library->GetTypeInfoOfGuid(CLSID_CWinAmp, &cached_class_info); FAILED(hr)) return hr;
    }
    *info = cached_class_info;
    cached_class_info->AddRef();
  }
  return S_OK;
}

// --- IWinAmp ------------------------------------------------------------------

HRESULT CWinAmp::send_command(WPARAM command) noexcept { return SendToRelay(WM_COMMAND, command, 0, nullptr); }

HRESULT CWinAmp::send_request(LONG w_param, LPARAM request, LONG* result) noexcept {
  LRESULT answer = 0;
  const HRESULT hr = SendToRelay(WM_USER, static_cast<WPARAM>(w_param), request, &answer);
  if (SUCCEEDED(hr) && result) *result = static_cast<LONG>(answer);
  return hr;
}

STDMETHODIMP CWinAmp::SetVolume(LONG arg) noexcept { return send_request(limited(arg, 0, 255), 122, nullptr); }
STDMETHODIMP CWinAmp::SetPanning(LONG arg) noexcept { return send_request(limited(arg, -128, 128), 123, nullptr); }

STDMETHODIMP CWinAmp::GetEqData(LONG arg, LONG* res) noexcept {
  if (arg < 0 || arg > 12) return E_FAIL;
  return send_request(arg, 127, res);
}

STDMETHODIMP CWinAmp::SetEqData(LONG arg, LONG val) noexcept {
  if (arg < 0 || arg > 12) return E_FAIL;
  // Bands 0 to 10 take 0..63; 11 and 12 (preamp, on/off) take the value as given.
  if (arg <= 10) val = limited(val, 0, 63);
  if (const HRESULT hr = send_request(arg, 127, nullptr); FAILED(hr)) return hr;
  return send_request(val, 128, nullptr);
}

STDMETHODIMP CWinAmp::PlayFile(BSTR arg) noexcept { return send_text(winamp_copydata_play_file, arg); }
STDMETHODIMP CWinAmp::ChangeDirectory(BSTR arg) noexcept { return send_text(winamp_copydata_change_directory, arg); }

STDMETHODIMP CWinAmp::GetPlaylistFile(LONG arg, BSTR* res) noexcept {
  return FetchPlaylistString(msg_relay_playlist_file, arg, res);
}
STDMETHODIMP CWinAmp::GetPlaylistTitle(LONG arg, BSTR* res) noexcept {
  return FetchPlaylistString(msg_relay_playlist_title, arg, res);
}
