// CWinAmp through IDispatch and its vtable, against the fake Winamp running
// the plug-in in another process: what each call sends, how Invoke treats
// names, argument counts and types, and the playlist string round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gen_quorbel.h"
#include "owners.h"
#include "winamp_test_support.h"

using gen_quorbel::bstr_owner;
using gen_quorbel::com_ptr;
using namespace winamp_test;

namespace {

constexpr char relay_class[] = "gen_quorbel_server_917F7CC4-2865-4df2-9194-3E9FD9466FBE";
// The HRESULT E_FAIL, which the tests expect for out-of-range indexes, absent playlist entries and
// every call made without a relay.
constexpr HRESULT e_fail = static_cast<HRESULT>(0x80004005);

// Playlist of the fake Winamp; the title is Windows-1252 "Café €".
const std::vector<std::string> winamp_config = {
    "answer 0x400 0 0 20501",     // GetVersion
    "answer 0x400 12 127 44",     // GetEqData(12)
    "answer 0x400 0 104 1",       // IsPlaying
    "file 0 433a5c4d757369635c6f6e652e6d7033",  // C:\Music\one.mp3
    "title 1 436166e92080",
    "title 2 5365636f6e64207469746c65",  // Second title
    "file 3",                             // an entry with an empty name
    "titlew 0 d094d0bed0bc20e69db1e4baac",     // Дом 東京
    "filew 2 433a5cd09cd183d0b7d18bd0bad0b05ce69db12e6d7033",  // C:\\Музыка\\東.mp3
    "longtitlew 4 40000",                      // 40000 times 'x'
};
// The text the plug-in must return for the "titlew 0" entry of the configuration above, both by
// index and as the current title.
const wchar_t wide_title_0[] = L"\u0414\u043e\u043c \u6771\u4eac";
const wchar_t wide_file_2[] = L"C:\\\u041c\u0443\u0437\u044b\u043a\u0430\\\u6771.mp3";
// Only matches the "title 1" bytes when they are read with the ANSI code page 1252, which
// SetUpTestSuite checks first.
const wchar_t title_1[] = L"Caf\u00e9 \u20ac";
const wchar_t title_2[] = L"Second title";

// Keeps one thread in the multithreaded apartment for the scope of the object; the test body, the
// ask lambda and every first-use caller each make one before any COM call.
class com_thread {
 public:
  com_thread() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~com_thread() { CoUninitialize(); }
};

// One argument of an Invoke call, kept alive with whatever it refers to.
struct argument {
  // Only VT_I4, VT_I2, VT_R8 and VT_BSTR get a value written by invoke; any other type travels
  // with nothing set.
  VARTYPE vt = VT_EMPTY;
  // Used for VT_I4, for VT_I2 after truncation to SHORT, and as the pointed-to LONG of
  // long_reference.
  LONG number = 0;
  double real = 0;
  // A null pointer here becomes a null BSTR rather than an empty one.
  const wchar_t* text = nullptr;
  bool by_reference_variant = false;  // VT_BYREF | VT_VARIANT around the value
  bool by_reference_long = false;     // VT_BYREF | VT_I4
};
// The helpers fill the fields in declaration order, so each one relies on that order staying as it
// is.
argument i4(LONG v) { return {VT_I4, v}; }
argument i2(LONG v) { return {VT_I2, v}; }
argument r8(double v) { return {VT_R8, 0, v}; }
argument text(const wchar_t* s) { return {VT_BSTR, 0, 0, s}; }
// The PlayFile cases expect a null BSTR to send the same single NUL as an empty string.
argument null_text() { return {VT_BSTR}; }
// The value sits in its own VARIANT and the argument slot only points at it, as VT_BYREF |
// VT_VARIANT.
argument variant_reference(LONG v) { return {VT_I4, v, 0, nullptr, true}; }
// The slot points straight at a LONG; the table expects Invoke to refuse this with
// DISP_E_TYPEMISMATCH.
argument long_reference(LONG v) { return {VT_I4, v, 0, nullptr, false, true}; }

// result_number is read only when result_type is VT_I4 and result_text only when it is VT_BSTR;
// otherwise they stay zero and empty.
struct invoke_outcome {
  HRESULT hr;
  UINT argument_error;
  VARTYPE result_type;
  LONG result_number;
  std::wstring result_text;
};

// Invokes id with the arguments in declared order (they travel reversed).
invoke_outcome invoke(IDispatch* object, DISPID id, const std::vector<argument>& args, WORD flags = DISPATCH_METHOD,
                      std::vector<DISPID> named = {}) {
  // All three vectors are sized before any pointer into them is taken and never grow, so the
  // pointers stored in the slots stay valid through Invoke.
  std::vector<VARIANT> values(args.size()), referenced(args.size());
  std::vector<LONG> longs(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const argument& a = args[i];
    // Arguments travel last first: for SetEqData(5, 100), values[0] holds 100 and values[1] holds
    // 5, which is why a bad first argument is reported as argument_error 1.
    VARIANT& slot = values[args.size() - 1 - i];
    VariantInit(&slot);
    // Writes the value either into the slot itself or into the separate VARIANT that a
    // by-reference slot will point to.
    VARIANT& value = a.by_reference_variant ? referenced[i] : slot;
    VariantInit(&value);
    value.vt = a.vt;
    if (a.vt == VT_I4) value.lVal = a.number;
    if (a.vt == VT_I2) value.iVal = static_cast<SHORT>(a.number);
    if (a.vt == VT_R8) value.dblVal = a.real;
    // A fresh copy per call, freed again after Invoke by the loop at the end.
    if (a.vt == VT_BSTR) value.bstrVal = a.text ? SysAllocString(a.text) : nullptr;
    if (a.by_reference_variant) {
      slot.vt = VT_BYREF | VT_VARIANT;
      slot.pvarVal = &referenced[i];
    }
    // Applied after the value was written, so the slot's type and union are replaced by the
    // pointer to the LONG.
    if (a.by_reference_long) {
      longs[i] = a.number;
      slot.vt = VT_BYREF | VT_I4;
      slot.plVal = &longs[i];
    }
  }
  // With no named arguments the count is zero, so the data pointer of the empty vector is never
  // read.
  DISPPARAMS params{values.data(), named.data(), static_cast<UINT>(values.size()), static_cast<UINT>(named.size())};
  VARIANT result;
  // VT_ERROR marks a result Invoke left untouched: calls refused before the reset keep it, while
  // other calls, even failing ones, are expected to leave VT_EMPTY or a value.
  result.vt = VT_ERROR;  // Invoke must reset it
  invoke_outcome outcome{};
  // 99 is a sentinel matching the default in invoke_case, so any write to the argument error index
  // shows up as a mismatch.
  outcome.argument_error = 99;
  outcome.hr = object->Invoke(id, IID_NULL, 0, flags, &params, &result, nullptr, &outcome.argument_error);
  outcome.result_type = result.vt;
  if (result.vt == VT_I4) outcome.result_number = result.lVal;
  if (result.vt == VT_BSTR) outcome.result_text.assign(result.bstrVal, SysStringLen(result.bstrVal));
  // Only clears what Invoke wrote; the untouched VT_ERROR owns nothing.
  if (result.vt != VT_ERROR) VariantClear(&result);
  // Frees the BSTRs allocated above, finding each either in its referenced VARIANT or in its
  // reversed slot; long references never hold one.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].vt != VT_BSTR) continue;
    SysFreeString(args[i].by_reference_variant ? referenced[i].bstrVal : values[args.size() - 1 - i].bstrVal);
  }
  return outcome;
}

// Keeps ASCII and turns every other character into '?', so a name can go into a test message; a
// null pointer gives an empty string.
std::string narrow_text(const wchar_t* text) {
  std::string narrow;
  for (; text && *text; ++text) narrow += static_cast<char>(*text < 128 ? *text : '?');
  return narrow;
}

// Two lowercase hex digits per byte, high nibble first, e.g. "42" becomes "3432"; callers append
// "00" for the terminating NUL the plug-in sends.
std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// One fake Winamp serves every test of the suite, while each test gets its own apartment, plug-in
// module and object; the member order makes the object go before the plug-in and both before
// CoUninitialize.
class WinampObject : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The title_1 expectation and the ChangeDirectory bytes depend on conversions through code
    // page 1252.
    ASSERT_EQ(GetACP(), 1252u) << "the Wine tests run with the ANSI code page 1252";
    // Skipped when the assertion above fails, since ASSERT_EQ returns from this function; every
    // SetUp then fails on the null winamp check.
    winamp = new fake_winamp(winamp_config);
  }
  static void TearDownTestSuite() {
    delete winamp;
    winamp = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(plugin.module);
    ASSERT_TRUE(winamp->running());
    ASSERT_EQ(plugin.create(IID_IDispatch, object.put_void()), S_OK);
    // Drops whatever creating the object sent, so each test compares only the messages of its own
    // calls.
    winamp->take_messages();
  }

  static fake_winamp* winamp;
  com_thread com;
  plugin_module plugin;
  com_ptr<IDispatch> object;
};
// The suite's shared fake Winamp, set in SetUpTestSuite and deleted in TearDownTestSuite.
fake_winamp* WinampObject::winamp = nullptr;

// result_type defaults to VT_EMPTY, the reset value that Invoke leaves when it returns no value.
struct invoke_case {
  const char* what;
  DISPID id;
  std::vector<argument> args;
  HRESULT hr;
  std::vector<winamp_message> sends;
  VARTYPE result_type = VT_EMPTY;
  LONG result_number = 0;
  UINT argument_error = 99;  // untouched unless an argument is refused
};

TEST_F(WinampObject, InvokeSendsWhatEachCallAsksForAndRefusesBadCalls) {
  // The hex of a lone NUL byte: what an empty or null file name sends.
  const std::string empty_file = "00";
  // The limits shown: volume is held to 0..255, panning to -128..128, equaliser indexes to 0..12
  // with values 0..63 only for indexes 0 to 10, and a count check comes before the identifier
  // check.
  const invoke_case cases[] = {
      {"ToggleEq", 1, {}, S_OK, {command(40036)}},
      {"ShowAbout", 20, {}, S_OK, {command(40041)}},
      {"GetVersion", 23, {}, S_OK, {request(0, 0)}, VT_I4, 20501},
      {"IsPlaying", 24, {}, S_OK, {request(0, 104)}, VT_I4, 1},
      {"SetTrackPositionMilliseconds", 30, {i4(90000)}, S_OK, {request(90000, 106)}, VT_I4, 0},
      {"SetVolume 300 sends 255", 35, {i4(300)}, S_OK, {request(255, 122)}},
      {"SetVolume -5 sends 0", 35, {i4(-5)}, S_OK, {request(0, 122)}},
      {"SetPanning -200 sends -128", 36, {i4(-200)}, S_OK, {request(-128, 123)}},
      {"SetPanning 200 sends 128", 36, {i4(200)}, S_OK, {request(128, 123)}},
      {"GetEqData 12", 37, {i4(12)}, S_OK, {request(12, 127)}, VT_I4, 44},
      {"GetEqData 13 sends nothing", 37, {i4(13)}, e_fail, {}},
      {"GetEqData -1 sends nothing", 37, {i4(-1)}, e_fail, {}},
      {"SetEqData 5,100 limits to 63", 38, {i4(5), i4(100)}, S_OK, {request(5, 127), request(63, 128)}},
      {"SetEqData 10,-3 limits to 0", 38, {i4(10), i4(-3)}, S_OK, {request(10, 127), request(0, 128)}},
      {"SetEqData 11,100 unchanged", 38, {i4(11), i4(100)}, S_OK, {request(11, 127), request(100, 128)}},
      {"SetEqData 12,-7 unchanged", 38, {i4(12), i4(-7)}, S_OK, {request(12, 127), request(-7, 128)}},
      {"SetEqData 13 sends nothing", 38, {i4(13), i4(1)}, e_fail, {}},
      {"PlayFile text and NUL", 39, {text(L"C:\\a b.mp3")}, S_OK, {copydata(100, hex_of("C:\\a b.mp3") + "00")}},
      {"PlayFile empty", 39, {text(L"")}, S_OK, {copydata(100, empty_file)}},
      {"PlayFile null", 39, {null_text()}, S_OK, {copydata(100, empty_file)}},
      {"ChangeDirectory in ANSI", 40, {text(L"D:\\M\u00fasica")}, S_OK, {copydata(103, hex_of("D:\\M\xfasica") + "00")}},
      {"GetPlaylistFile missing entry", 41, {i4(9)}, e_fail, {request(9, 211)}},
      // dispatch rules
      {"DISPID 0", 0, {}, DISP_E_MEMBERNOTFOUND, {}},
      {"DISPID 51", 51, {}, DISP_E_MEMBERNOTFOUND, {}},
      // refused before the result is even reset
      {"three arguments before the identifier", 51, {i4(1), i4(2), i4(3)}, DISP_E_BADPARAMCOUNT, {}, VT_ERROR},
      {"three arguments to SetEqData", 38, {i4(1), i4(2), i4(3)}, DISP_E_BADPARAMCOUNT, {}, VT_ERROR},
      {"ToggleEq with an argument", 1, {i4(1)}, DISP_E_BADPARAMCOUNT, {}},
      {"SetVolume without argument", 35, {}, DISP_E_BADPARAMCOUNT, {}},
      {"SetEqData with one argument", 38, {i4(1)}, DISP_E_BADPARAMCOUNT, {}},
      {"SetVolume digits", 35, {text(L"128")}, S_OK, {request(128, 122)}},
      {"SetVolume letters", 35, {text(L"abc")}, DISP_E_TYPEMISMATCH, {}, VT_EMPTY, 0, 0},
      {"SetPanning VT_I2", 36, {i2(-50)}, S_OK, {request(-50, 123)}},
      {"SetVolume VT_R8 2.5", 35, {r8(2.5)}, S_OK, {request(2, 122)}},
      {"SetVolume by reference to a VARIANT", 35, {variant_reference(77)}, S_OK, {request(77, 122)}},
      {"SetVolume by reference to a long", 35, {long_reference(77)}, DISP_E_TYPEMISMATCH, {}, VT_EMPTY, 0, 0},
      {"SetEqData bad first argument", 38, {text(L"x"), i4(5)}, DISP_E_TYPEMISMATCH, {}, VT_EMPTY, 0, 1},
      {"SetEqData bad last argument", 38, {i4(3), text(L"zz")}, DISP_E_TYPEMISMATCH, {}, VT_EMPTY, 0, 0},
      {"PlayFile number converted to text", 39, {i4(42)}, S_OK, {copydata(100, hex_of("42") + "00")}},
  };
  // SCOPED_TRACE labels every failure with the case's name, since all cases share one object and
  // one Winamp.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const invoke_outcome outcome = invoke(object.get(), c.id, c.args);
    EXPECT_EQ(outcome.hr, c.hr);
    EXPECT_EQ(outcome.result_type, c.result_type);
    if (c.result_type == VT_I4) {
      EXPECT_EQ(outcome.result_number, c.result_number);
    }
    EXPECT_EQ(outcome.argument_error, c.argument_error);
    // Each case must send exactly the listed messages, in order, and nothing more, including when
    // it fails.
    EXPECT_EQ(winamp->take_messages(), c.sends);
  }
}

// Only DISPID_PROPERTYPUT with a property put is accepted as a named argument; any other name, or
// an extra one, is refused before a message is sent.
TEST_F(WinampObject, InvokeAcceptsOnlyThePropertyPutNamedArgument) {
  invoke_outcome put = invoke(object.get(), 35, {i4(100)}, DISPATCH_PROPERTYPUT, {DISPID_PROPERTYPUT});
  EXPECT_EQ(put.hr, S_OK);
  EXPECT_EQ(winamp->take_messages(), std::vector<winamp_message>{request(100, 122)});

  invoke_outcome named = invoke(object.get(), 35, {i4(100)}, DISPATCH_METHOD, {0});
  EXPECT_EQ(named.hr, DISP_E_NONAMEDARGS);
  invoke_outcome two_named = invoke(object.get(), 38, {i4(1), i4(2)}, DISPATCH_METHOD, {DISPID_PROPERTYPUT, 0});
  EXPECT_EQ(two_named.hr, DISP_E_NONAMEDARGS);
  EXPECT_TRUE(winamp->take_messages().empty());

  invoke_outcome get = invoke(object.get(), 23, {}, DISPATCH_PROPERTYGET);
  EXPECT_EQ(get.hr, S_OK);
  EXPECT_EQ(get.result_type, VT_I4);
  EXPECT_EQ(get.result_number, 20501);

  // With no DISPPARAMS at all, Invoke answers DISP_E_BADVARTYPE here rather than a count error.
  UINT argument_error = 7;
  EXPECT_EQ(object->Invoke(23, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, &argument_error),
            DISP_E_BADVARTYPE);
}

// Entries 0 and 3 come back as file names and 1 and 2 as titles, each costing exactly one request;
// an entry the playlist lacks fails without writing the result.
TEST_F(WinampObject, PlaylistStringsComeBackAsText) {
  const struct {
    DISPID id;
    LONG index;
    const wchar_t* expected;
    winamp_message sent;
  } cases[] = {
      {41, 0, L"C:\\Music\\one.mp3", request(0, 211)},
      {42, 1, title_1, request(1, 212)},
      {42, 2, title_2, request(2, 212)},
      {41, 3, L"", request(3, 211)},
  };
  for (const auto& c : cases) {
    const invoke_outcome outcome = invoke(object.get(), c.id, {i4(c.index)});
    EXPECT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(outcome.result_type, VT_BSTR);
    EXPECT_EQ(outcome.result_text, c.expected);
    EXPECT_EQ(winamp->take_messages(), std::vector<winamp_message>{c.sent});
  }

  com_ptr<IWinAmp> winamp_interface;
  ASSERT_EQ(object->QueryInterface(iid_winamp, winamp_interface.put_void()), S_OK);
  // A sentinel pointer that is never dereferenced, only compared, to prove the failing call leaves
  // the out parameter alone.
  BSTR untouched = reinterpret_cast<BSTR>(static_cast<INT_PTR>(0x1234));
  BSTR result = untouched;
  EXPECT_EQ(winamp_interface->GetPlaylistTitle(5, &result), e_fail);
  EXPECT_EQ(result, untouched);
}

// Two threads share one interface pointer, 150 calls each; 300 messages show that every call made
// its own request.
TEST_F(WinampObject, ConcurrentStringCallsEachGetTheirOwnString) {
  com_ptr<IWinAmp> shared;
  ASSERT_EQ(object->QueryInterface(iid_winamp, shared.put_void()), S_OK);
  std::atomic<int> wrong{0}, failed{0};
  auto ask = [&](LONG index, const wchar_t* expected) {
    com_thread com;
    for (int i = 0; i < 150; ++i) {
      bstr_owner title;
      if (FAILED(shared->GetPlaylistTitle(index, title.put())))
        ++failed;
      else if (std::wstring(title.get(), SysStringLen(title.get())) != expected)
        ++wrong;
    }
  };
  // One thread only asks for entry 1 and the other only for entry 2, so any crossed reply counts
  // as wrong.
  std::thread first(ask, 1, title_1), second(ask, 2, title_2);
  first.join();
  second.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(winamp->take_messages().size(), 300u);
}

// IUnknown, IWinAmp and IDispatch must be the same pointer, and the single type information
// describes IWinAmp2.
TEST_F(WinampObject, InterfacesShareOneIdentityAndDescribeThemselves) {
  com_ptr<IUnknown> unknown;
  com_ptr<IWinAmp> winamp_interface;
  com_ptr<IDispatch> dispatch;
  com_ptr<IUnknown> other;
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
  ASSERT_EQ(object->QueryInterface(iid_winamp, winamp_interface.put_void()), S_OK);
  ASSERT_EQ(object->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(winamp_interface.get()));
  EXPECT_EQ(static_cast<void*>(dispatch.get()), static_cast<void*>(winamp_interface.get()));
  EXPECT_EQ(object->QueryInterface(IID_IPersist, other.put_void()), E_NOINTERFACE);
  EXPECT_EQ(other.get(), nullptr);

  UINT count = 7;
  EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(object->GetTypeInfoCount(nullptr), E_POINTER);
  com_ptr<ITypeInfo> info;
  EXPECT_EQ(object->GetTypeInfo(1, 0, info.put()), DISP_E_BADINDEX);
  EXPECT_EQ(object->GetTypeInfo(0, 0, nullptr), E_POINTER);
  ASSERT_EQ(object->GetTypeInfo(0, 0, info.put()), S_OK);
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualGUID(attributes->guid, iid_winamp2));
  info->ReleaseTypeAttr(attributes);
}

TEST_F(WinampObject, SecondInterfaceGivesUnicodeTextsAndWinampsSettings) {
  com_ptr<IWinAmp2> winamp2;
  ASSERT_EQ(object->QueryInterface(iid_winamp2, winamp2.put_void()), S_OK);
  // IWinAmp2 shares the same pointer as IDispatch.
  EXPECT_EQ(static_cast<void*>(winamp2.get()), static_cast<void*>(object.get())) << "IDispatch serves IWinAmp2";

  const struct {
    HRESULT (*call)(IWinAmp2&, BSTR*);
    HRESULT hr;
    std::wstring text;
    winamp_message sent;
  } texts[] = {
      {[](IWinAmp2& o, BSTR* r) { return o.GetPlaylistTitleW(0, r); }, S_OK, wide_title_0, request(0, 213)},
      {[](IWinAmp2& o, BSTR* r) { return o.GetPlaylistFileW(2, r); }, S_OK, wide_file_2, request(2, 214)},
      {[](IWinAmp2& o, BSTR* r) { return o.GetCurrentTitle(r); }, S_OK, wide_title_0, request(0, 3034)},
      {[](IWinAmp2& o, BSTR* r) { return o.GetPlaylistTitleW(7, r); }, e_fail, L"", request(7, 213)},
      // Strings longer than 32768 characters arrive cut.
      {[](IWinAmp2& o, BSTR* r) { return o.GetPlaylistTitleW(4, r); }, S_OK, std::wstring(32768, L'x'),
       request(4, 213)},
  };
  // SCOPED_TRACE takes the sent message, as the entries have no names.
  for (const auto& c : texts) {
    SCOPED_TRACE(c.sent);
    bstr_owner text;
    EXPECT_EQ(c.call(*winamp2.get(), text.put()), c.hr);
    // SysStringLen of a null BSTR is zero, so a call that leaves the result null compares as an
    // empty string.
    EXPECT_EQ(std::wstring(text.get() ? text.get() : L"", SysStringLen(text.get())), c.text);
    EXPECT_EQ(winamp->take_messages(), std::vector<winamp_message>{c.sent});
  }

  // Settings round trips through what Winamp keeps.
  LONG value = -1;
  EXPECT_EQ(winamp2->SetShuffle(5), S_OK);
  EXPECT_EQ(winamp2->GetShuffle(&value), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(winamp2->SetRepeat(1), S_OK);
  EXPECT_EQ(winamp2->GetRepeat(&value), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(winamp2->SetRepeat(0), S_OK);
  EXPECT_EQ(winamp2->GetRepeat(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(winamp2->SetVolume(300), S_OK);
  EXPECT_EQ(winamp2->GetVolume(&value), S_OK);
  EXPECT_EQ(value, 255);
  EXPECT_EQ(winamp->take_messages(),
            (std::vector<winamp_message>{request(1, 252), request(0, 250), request(1, 253), request(0, 251),
                                         request(0, 253), request(0, 251), request(255, 122), request(-666, 122)}));

  // The same late-bound, by name, as scripts call them.
  DISPID id = 0;
  // Lower case, as scripts may write it; the lookup ignores case.
  LPOLESTR name = const_cast<LPOLESTR>(L"getplaylisttitlew");
  ASSERT_EQ(object->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 43);
  const invoke_outcome outcome = invoke(object.get(), id, {i4(0)});
  EXPECT_EQ(outcome.hr, S_OK);
  EXPECT_EQ(outcome.result_text, wide_title_0);
  // Discards the messages of the late-bound call so nothing carries into the next test.
  winamp->take_messages();
}

// A script host's threads may each make their first string call at the same
// moment, on a plug-in that has just been loaded: however their first uses of
// the plug-in interleave, each call gets its string. Every round loads the
// plug-in afresh, so that every round starts from its first use.
TEST(WinampFirstUse, ThreadsStartingTogetherOnAFreshPluginEachGetTheirString) {
  com_thread com;
  fake_winamp winamp(winamp_config);
  ASSERT_TRUE(winamp.running());
  // One call from this thread alone before any caller starts, with the plug-in
  // loaded for it and unloaded again.
  {
    plugin_module plugin;
    com_ptr<IWinAmp> alone;
    ASSERT_EQ(plugin.create(iid_winamp, alone.put_void()), S_OK);
    bstr_owner title;
    ASSERT_EQ(alone->GetPlaylistTitle(1, title.put()), S_OK);
    ASSERT_EQ(winamp.take_messages().size(), 1u);
  }
  constexpr int rounds = 20, callers_per_round = 16;
  std::atomic<int> wrong{0}, failed{0};
  for (int round = 0; round < rounds; ++round) {
    // The previous round's plugin_module must have unloaded the DLL, or this round would not start
    // from first use.
    ASSERT_EQ(GetModuleHandleW(plugin_path().c_str()), nullptr)
        << "round " << round << " must start with the plug-in unloaded";
    plugin_module plugin;
    ASSERT_TRUE(plugin.module);
    com_ptr<IWinAmp> shared;
    ASSERT_EQ(plugin.create(iid_winamp, shared.put_void()), S_OK);
    // start is manual-reset so one SetEvent releases all callers; ready is auto-reset so each wait
    // consumes exactly one caller's signal.
    const HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(start, nullptr);
    ASSERT_NE(ready, nullptr);
    // The callers are set up one after another, each with its own first
    // window, and only their string calls start together, as on a script
    // host's long-running threads: the 32-bit Wine of the emulation has
    // corrupted its own heap (glibc's, in its Unix side) when a new process's
    // threads first used it all at once.
    std::vector<std::thread> callers;
    for (int caller = 0; caller < callers_per_round; ++caller) {
      // Callers alternate between entries 1 and 2.
      const LONG index = 1 + caller % 2;
      callers.emplace_back([&, index] {
        com_thread caller_com;
        // Creates and destroys a window so the thread's first use of windows happens during setup,
        // before the start event.
        DestroyWindow(CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
        SetEvent(ready);
        WaitForSingleObject(start, INFINITE);
        bstr_owner title;
        if (FAILED(shared->GetPlaylistTitle(index, title.put())))
          ++failed;
        else if (std::wstring(title.get(), SysStringLen(title.get())) != (index == 1 ? title_1 : title_2))
          ++wrong;
      });
      // Waits for this caller's setup before the next caller is created, so setups never overlap.
      WaitForSingleObject(ready, INFINITE);
    }
    SetEvent(start);
    for (auto& caller : callers) caller.join();
    CloseHandle(ready);
    CloseHandle(start);
  }
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  // 20 rounds of 16 callers give 320 messages, one per call.
  EXPECT_EQ(winamp.take_messages().size(), static_cast<size_t>(rounds * callers_per_round));
}

// The object's own name table and the type library both come from one list;
// every function the library describes answers by its name with its id.
TEST(WinampNames, NameTableMatchesTheTypeLibrary) {
  com_thread com;
  plugin_module plugin;
  com_ptr<IDispatch> object;
  ASSERT_EQ(plugin.create(IID_IDispatch, object.put_void()), S_OK);
  com_ptr<ITypeLib> library;
  // REGKIND_NONE loads the plug-in's type library without registering it.
  ASSERT_EQ(LoadTypeLibEx(plugin_path().c_str(), REGKIND_NONE, library.put()), S_OK);
  com_ptr<ITypeInfo> info;
  ASSERT_EQ(library->GetTypeInfoOfGuid(iid_winamp2, info.put()), S_OK);
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
  const WORD function_count = attributes->cFuncs;
  EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);
  info->ReleaseTypeAttr(attributes);

  std::vector<MEMBERID> ids;
  for (WORD index = 0; index < function_count; ++index) {
    FUNCDESC* function = nullptr;
    ASSERT_EQ(info->GetFuncDesc(index, &function), S_OK);
    const MEMBERID id = function->memid;
    // Restricted functions are skipped, so only the object's own methods are checked against the
    // name table.
    const bool restricted = function->wFuncFlags & FUNCFLAG_FRESTRICTED;  // IUnknown's and IDispatch's
    info->ReleaseFuncDesc(function);
    if (restricted) continue;
    bstr_owner name;
    UINT count = 0;
    // The first name GetNames returns for a member id is the function's name.
    ASSERT_EQ(info->GetNames(id, name.put(), 1, &count), S_OK);
    LPOLESTR names[] = {name.get()};
    DISPID answered = -99;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &answered), S_OK) << narrow_text(name.get());
    EXPECT_EQ(answered, id) << narrow_text(name.get());
    ids.push_back(id);
  }
  // Ids 1 to 50, each once; the object knows no more.
  std::sort(ids.begin(), ids.end());
  // The sorted ids must be exactly 1, 2, ... 50, so a gap or a duplicate fails.
  std::vector<MEMBERID> expected(50);
  for (MEMBERID i = 0; i < 50; ++i) expected[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(invoke(object.get(), 51, {}).hr, DISP_E_MEMBERNOTFOUND);
}

// Names match ignoring case; when one name is unknown the call fails, while ids already matched
// for earlier names stay written.
TEST(WinampNames, GetIDsOfNamesMatchesMethodNamesIgnoringCase) {
  com_thread com;
  plugin_module plugin;
  com_ptr<IDispatch> object;
  ASSERT_EQ(plugin.create(IID_IDispatch, object.put_void()), S_OK);
  const struct {
    std::vector<const wchar_t*> names;
    HRESULT hr;
    // Each array starts filled with -99, so a -99 in the expectation means the call did not write
    // that slot.
    std::vector<DISPID> ids;  // -99: left unwritten
  } cases[] = {
      {{L"ToggleEq"}, S_OK, {1}},
      {{L"toggleeq"}, S_OK, {1}},
      {{L"TOGGLEEQ"}, S_OK, {1}},
      {{L"GetPlaylistTitle"}, S_OK, {42}},
      {{L"getversion", L"SetEqData"}, S_OK, {23, 38}},
      {{L"Volume"}, DISP_E_UNKNOWNNAME, {-99}},
      {{L"SetVolume", L"arg"}, DISP_E_UNKNOWNNAME, {35, -99}},
      {{L"Nope", L"SetVolume"}, DISP_E_UNKNOWNNAME, {-99, -99}},
  };
  for (const auto& c : cases) {
    std::vector<LPOLESTR> names;
    for (auto* name : c.names) names.push_back(const_cast<LPOLESTR>(name));
    std::vector<DISPID> ids(names.size(), -99);
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0, ids.data()), c.hr)
        << static_cast<const void*>(c.names[0]);
    EXPECT_EQ(ids, c.ids);
  }
}

// Each id gets the arguments its method needs, so the failure comes from having no relay, not from
// a count or type check.
TEST(WinampWithoutRelay, EveryCallFailsAndSendsNothing) {
  ASSERT_EQ(FindWindowA(relay_class, nullptr), nullptr) << "no Winamp may run during this test";
  com_thread com;
  plugin_module plugin;
  com_ptr<IDispatch> object;
  ASSERT_EQ(plugin.create(IID_IDispatch, object.put_void()), S_OK);
  for (DISPID id = 1; id <= 42; ++id) {
    std::vector<argument> args;
    if (id == 30 || id == 34 || id == 35 || id == 36 || id == 37 || id == 41 || id == 42) args = {i4(1)};
    if (id == 38) args = {i4(1), i4(2)};
    if (id == 39 || id == 40) args = {text(L"x")};
    const invoke_outcome outcome = invoke(object.get(), id, args);
    EXPECT_EQ(outcome.hr, e_fail) << "DISPID " << id;
    EXPECT_EQ(outcome.result_type, VT_EMPTY) << "DISPID " << id;
  }
}

// A relay that promises a string and never sends it, as when Winamp ends
// between the acknowledgement and the WM_COPYDATA.
LRESULT CALLBACK silent_relay_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  // Acknowledges the two string requests with 1 and then sends nothing, so the caller waits for
  // the WM_COPYDATA.
  if (message == WM_USER + 1 || message == WM_USER + 2) return 1;
  return DefWindowProcA(window, message, w_param, l_param);
}

// A relay that answers a wide title with more than any relay may send.
LRESULT CALLBACK oversized_relay_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  if (message == WM_USER + 3) return 2;  // knows the wide requests
  // Replies 1 first so the plug-in's send returns, then sends 40000 characters back to the window
  // named in l_param; the test expects only 32768 of them kept.
  if (message == WM_USER + 4) {
    static const std::wstring oversized(40000, L'y');
    ReplyMessage(1);
    COPYDATASTRUCT block{1, static_cast<DWORD>(oversized.size() * sizeof(wchar_t)),
                         const_cast<wchar_t*>(oversized.data())};
    SendMessageW(reinterpret_cast<HWND>(l_param), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block));
    return 0;
  }
  return DefWindowProcA(window, message, w_param, l_param);
}

// Runs a relay window with `procedure` on a thread of its own while `body` runs.
template <class Body>
void with_stand_in_relay(WNDPROC procedure, Body body) {
  // The window handle tells the calling thread when the relay exists, and stop ends the message
  // loop.
  std::atomic<HWND> relay{nullptr};
  std::atomic<bool> stop{false};
  std::thread relay_thread([&] {
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = relay_class;
    RegisterClassExA(&window_class);
    // The window belongs to this thread, so its messages must be pumped here.
    relay = CreateWindowExA(0, relay_class, "", 0, 0, 0, 10, 10, nullptr, nullptr, window_class.hInstance, nullptr);
    MSG message;
    while (!stop) {
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
      // Waits at most 50 ms for input, so stop is seen soon after body returns.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    // Destroys the window and unregisters the class, so later tests' FindWindowA sees no relay.
    DestroyWindow(relay);
    UnregisterClassA(relay_class, window_class.hInstance);
  });
  while (!relay) Sleep(10);
  body();
  stop = true;
  relay_thread.join();
}

TEST(WinampWithoutRelay, WideStringsFromARelayAreCutAt32768Characters) {
  ASSERT_EQ(FindWindowA(relay_class, nullptr), nullptr);
  with_stand_in_relay(oversized_relay_proc, [] {
    com_thread com;
    plugin_module plugin;
    com_ptr<IWinAmp2> object;
    ASSERT_EQ(plugin.create(iid_winamp2, object.put_void()), S_OK);
    bstr_owner title;
    EXPECT_EQ(object->GetPlaylistTitleW(0, title.put()), S_OK);
    // 40000 sent characters arrive as 32768.
    EXPECT_EQ(SysStringLen(title.get()), 32768u);
  });
}

TEST(WinampWithoutRelay, StringCallGivesUpFiveSecondsAfterTheAcknowledgement) {
  ASSERT_EQ(FindWindowA(relay_class, nullptr), nullptr);
  std::atomic<HWND> relay{nullptr};
  std::atomic<bool> stop{false};
  std::thread relay_thread([&] {
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = silent_relay_proc;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = relay_class;
    RegisterClassExA(&window_class);
    relay = CreateWindowExA(0, relay_class, "", 0, 0, 0, 10, 10, nullptr, nullptr, window_class.hInstance, nullptr);
    MSG message;
    while (!stop) {
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    DestroyWindow(relay);
    UnregisterClassA(relay_class, window_class.hInstance);
  });
  while (!relay) Sleep(10);

  com_thread com;
  plugin_module plugin;
  com_ptr<IWinAmp> object;
  ASSERT_EQ(plugin.create(iid_winamp, object.put_void()), S_OK);
  BSTR untouched = reinterpret_cast<BSTR>(static_cast<INT_PTR>(0x1234));
  BSTR result = untouched;
  // The call must give up between 4900 and 9000 ms after it starts, fail with E_FAIL, and leave
  // the result untouched.
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(object->GetPlaylistFile(0, &result), e_fail);
  const ULONGLONG waited = GetTickCount64() - start;
  EXPECT_GE(waited, 4900u);
  EXPECT_LT(waited, 9000u);
  EXPECT_EQ(result, untouched);
  stop = true;
  relay_thread.join();
}

}  // namespace
