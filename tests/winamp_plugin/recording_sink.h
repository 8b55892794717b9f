// An event sink for DWinAmpEvents, as a compiled automation client writes
// one: IDispatch only. Each event becomes one line, "track POSITION HEXUTF8"
// or "state STATE", handed to the owner's callback; a line gets " elsewhere"
// appended when the event arrives on a thread other than `home_thread` (when
// one is given).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <functional>
#include <string>

namespace winamp_test {

class recording_sink final : public IDispatch {
 public:
  // record receives every event line; a home_thread of 0 turns the thread check off.
  recording_sink(std::function<void(const std::string&)> record, DWORD home_thread = 0)
      : record_(std::move(record)), home_thread_(home_thread) {}

  // Only IUnknown and IDispatch are answered, both with the same pointer and an added reference
  // the caller must release; any other IID gets E_NOINTERFACE and a null out pointer.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  // Interlocked counting lets references be taken and dropped on any thread; at zero the object
  // deletes itself, which is why the destructor is private and a sink must be created with new.
  STDMETHODIMP_(ULONG) Release() override {
    const LONG refs = InterlockedDecrement(&refs_);
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
  }
  // A count of 0 offers no type information; GetTypeInfo and GetIDsOfNames are not implemented, so
  // callers have to invoke by DISPID.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    std::string line;
    // DISPPARAMS holds arguments in reverse, so rgvarg[1] is the first (the position) and
    // rgvarg[0] the second (the text). DISPID 1 with an int and a string is a track event, DISPID
    // 2 with one int a state event; anything else is recorded as "unexpected ID COUNT" and still
    // returns S_OK.
    if (id == 1 && params->cArgs == 2 && params->rgvarg[1].vt == VT_I4 && params->rgvarg[0].vt == VT_BSTR) {
      line = "track " + std::to_string(params->rgvarg[1].lVal) + " " + hex_utf8(params->rgvarg[0].bstrVal);
    } else if (id == 2 && params->cArgs == 1 && params->rgvarg[0].vt == VT_I4) {
      line = "state " + std::to_string(params->rgvarg[0].lVal);
    } else {
      line = "unexpected " + std::to_string(id) + " " + std::to_string(params->cArgs);
    }
    if (home_thread_ && GetCurrentThreadId() != home_thread_) line += " elsewhere";
    record_(line);
    return S_OK;
  }

  // The first conversion measures the UTF-8 length including the terminator, which pop_back drops;
  // a null string gets a one-byte buffer and so an empty result. Each byte becomes two lower-case
  // hex digits (L"A" gives 41), and an empty result prints as "-" so the line keeps its field.
  static std::string hex_utf8(const wchar_t* text) {
    std::string utf8(text ? WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr) : 1, '\0');
    if (text) WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.pop_back();
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : utf8) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    return hex.empty() ? "-" : hex;
  }

 private:
  ~recording_sink() = default;

  std::function<void(const std::string&)> record_;
  DWORD home_thread_;
  // Starts at 1 for the reference the creator holds.
  LONG refs_ = 1;
};

}  // namespace winamp_test
