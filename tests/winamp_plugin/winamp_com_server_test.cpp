// gen_quorbel as an in-process COM server: class object and lock count,
// registration in the registry, and the type library it carries.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "owners.h"
#include "winamp_test_support.h"

using gen_quorbel::bstr_owner;
using gen_quorbel::com_ptr;
using gen_quorbel::hkey_owner;
using namespace winamp_test;

namespace {

// The type library is built for the DLL's own platform, and registered under it.
#if defined(_WIN64)
constexpr SYSKIND own_syskind = SYS_WIN64;
// Names the platform subkey under the type library's version key that holds the DLL path. The
// registration test builds "TypeLib\0\win64" or "TypeLib\0\win32" from it.
constexpr char own_platform_key[] = "win64";
#else
constexpr SYSKIND own_syskind = SYS_WIN32;
constexpr char own_platform_key[] = "win32";
#endif

// Joins the constructing thread to COM's multithreaded apartment while the object lives, and
// leaves it on destruction. The registration test makes one first so that its COM calls on that
// thread run in an initialized apartment.
class com_thread {
 public:
  com_thread() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~com_thread() { CoUninitialize(); }
};

// An outer object that counts the references its inner object hands it.
class counting_outer final : public IUnknown {
 public:
  // Starts at 1, for the test's own stack object. Release never deletes, so the count only shows
  // how many AddRef and Release calls the inner object forwarded.
  LONG refs = 1;
  // Refuses every IID, IUnknown included. An inner object that forwards its interfaces'
  // QueryInterface to this outer therefore shows that it does so by answering E_NOINTERFACE.
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
};

// CanUnloadNow must answer S_FALSE while any factory reference, live instance or server lock is
// held, and S_OK once all are gone, traced step by step below.
TEST(WinampComServer, UnloadIsAllowedOnlyWhileNothingIsHeld) {
  plugin_module plugin;
  ASSERT_TRUE(plugin.module);
  EXPECT_EQ(plugin.can_unload_now(), S_OK);

  com_ptr<IClassFactory> factory, again;
  ASSERT_EQ(plugin.get_class_object(clsid_winamp, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(plugin.can_unload_now(), S_FALSE) << "a client holds the factory";
  // A second request, through IUnknown, must hand back the very same factory, so the plug-in keeps
  // one class object and counts references on it.
  ASSERT_EQ(plugin.get_class_object(clsid_winamp, IID_IUnknown, again.put_void()), S_OK);
  EXPECT_EQ(static_cast<void*>(again.get()), static_cast<void*>(factory.get())) << "one factory";
  again.reset();
  EXPECT_EQ(plugin.can_unload_now(), S_FALSE);

  com_ptr<IDispatch> first, second;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, first.put_void()), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, second.put_void()), S_OK);
  EXPECT_NE(first.get(), second.get()) << "no shared instance";
  factory.reset();
  EXPECT_EQ(plugin.can_unload_now(), S_FALSE) << "objects are alive";
  first.reset();
  EXPECT_EQ(plugin.can_unload_now(), S_FALSE);
  second.reset();
  EXPECT_EQ(plugin.can_unload_now(), S_OK);

  // A LockServer(TRUE) outlives the factory pointer that made it. The matching FALSE goes through
  // a freshly fetched factory, so the lock belongs to the module and not to one pointer.
  ASSERT_EQ(plugin.get_class_object(clsid_winamp, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory.reset();
  EXPECT_EQ(plugin.can_unload_now(), S_FALSE) << "LockServer(TRUE) is outstanding";
  ASSERT_EQ(plugin.get_class_object(clsid_winamp, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.reset();
  EXPECT_EQ(plugin.can_unload_now(), S_OK);
}

TEST(WinampComServer, ClassObjectAndCreationRefuseWhatTheyCannotServe) {
  plugin_module plugin;
  ASSERT_TRUE(plugin.module);
  // A non-null sentinel, so the checks can see that a refusal writes null into the out pointer
  // rather than leaving it alone.
  void* out = reinterpret_cast<void*>(static_cast<INT_PTR>(0x1234));
  // IID_IDispatch passed as the class ID stands for a class the plug-in does not serve.
  EXPECT_EQ(plugin.get_class_object(IID_IDispatch, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(plugin.get_class_object(clsid_winamp, IID_IClassFactory, nullptr), E_POINTER);
  // The class object itself offers no IDispatch, so asking the export for it fails although the
  // class exists.
  EXPECT_EQ(plugin.get_class_object(clsid_winamp, IID_IDispatch, &out), E_NOINTERFACE);

  com_ptr<IClassFactory> factory;
  ASSERT_EQ(plugin.get_class_object(clsid_winamp, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, nullptr), E_POINTER);
  out = reinterpret_cast<void*>(static_cast<INT_PTR>(0x1234));
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  counting_outer outer;
  out = reinterpret_cast<void*>(static_cast<INT_PTR>(0x1234));
  // An aggregating creator may only ask for IUnknown. Any other interface with an outer object is
  // refused, and out is cleared.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IDispatch, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);

  // Aggregated: the inner IUnknown is private; the interfaces count on the outer object.
  com_ptr<IUnknown> inner;
  // Asking for IUnknown with an outer object succeeds, and yields the inner, non-delegating
  // IUnknown. The factory is dropped next, so only the instance keeps the module held.
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, inner.put_void()), S_OK);
  factory.reset();
  com_ptr<IDispatch> dispatch;
  ASSERT_EQ(inner->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
  // Getting IDispatch from the inner object added its reference to the outer, raising it from 1 to
  // 2. Releasing it brings the count back to 1.
  EXPECT_EQ(outer.refs, 2);
  com_ptr<IUnknown> identity;
  EXPECT_EQ(dispatch->QueryInterface(IID_IUnknown, identity.put_void()), E_NOINTERFACE) << "asks the outer object";
  dispatch.reset();
  EXPECT_EQ(outer.refs, 1);
  // The inner object still holds the module until it too is released.
  EXPECT_EQ(plugin.can_unload_now(), S_FALSE);
  inner.reset();
  EXPECT_EQ(plugin.can_unload_now(), S_OK);
}

// --- registration -------------------------------------------------------------

const char clsid_text[] = "{E3336D80-C881-4D8A-B9AF-2AF23D215F3A}";
// Also serves as the type library's ID: the expected CLSID\TypeLib value and the TypeLib key below
// are both built from it.
const char appid_text[] = "{D73AE023-B11E-446D-BD5B-6F565AFBB62D}";
const char iid_text[] = "{F307D616-577B-49CD-8A93-85F7DF6F93C0}";

// Gets the UTF-8 size by a first call with a null buffer. Because the length passed is -1, that
// size counts the terminating null. The second call fills the string, and pop_back drops the null.
// For example, L"ab" gives a size of 3, the buffer holds "ab\0", and the result is "ab".
std::string narrow(const std::wstring& wide) {
  std::string out(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  out.pop_back();
  return out;
}

// A missing key and a refused read both count as absent; hkey_owner closes any key opened.
bool key_exists(const std::string& path) {
  hkey_owner key;
  return RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// Every key and value below path, as "relative\path|name=data" lines.
void collect(HKEY parent, const std::string& path, const std::string& relative, std::set<std::string>& out) {
  hkey_owner key;
  // An absent key adds no lines, so a fully unregistered class yields an empty set.
  if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
  // Records the key itself, so keys without values, such as Programmable, still appear.
  out.insert(relative + "|");
  for (DWORD i = 0;; ++i) {
    char name[256], data[1024];
    DWORD name_size = sizeof name, data_size = sizeof data, type = 0;
    // Any nonzero result ends the loop: the normal end is ERROR_NO_MORE_ITEMS, but a name or data
    // too large for the buffers also stops it early.
    if (RegEnumValueA(key.get(), i, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_size))
      break;
    // The default value has an empty name and gives "relative|=data". Data of any type other than
    // REG_SZ is recorded as "?".
    out.insert(relative + "|" + name + "=" + (type == REG_SZ ? std::string(data) : "?"));
  }
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD name_size = sizeof name;
    if (RegEnumKeyExA(key.get(), i, name, &name_size, nullptr, nullptr, nullptr, nullptr)) break;
    // Opens the subkey relative to its parent's handle and extends the label. For example,
    // ThreadingModel under CLSID\{clsid}\InprocServer32 becomes
    // "CLSID\InprocServer32|ThreadingModel=free".
    collect(key.get(), name, relative + "\\" + name, out);
  }
}

// Gathers the five trees the class registration owns. The two GUID-named keys are labelled "CLSID"
// and "AppID\{appid}", so only value data carries GUID text.
std::set<std::string> class_keys() {
  std::set<std::string> keys;
  collect(HKEY_CLASSES_ROOT, "gen_quorbel.WinAmp.1", "gen_quorbel.WinAmp.1", keys);
  collect(HKEY_CLASSES_ROOT, "gen_quorbel.WinAmp", "gen_quorbel.WinAmp", keys);
  collect(HKEY_CLASSES_ROOT, std::string("CLSID\\") + clsid_text, "CLSID", keys);
  collect(HKEY_CLASSES_ROOT, std::string("AppID\\") + appid_text, "AppID\\{appid}", keys);
  collect(HKEY_CLASSES_ROOT, "AppID\\gen_quorbel.DLL", "AppID\\gen_quorbel.DLL", keys);
  return keys;
}

TEST(WinampComServer, RegistrationWritesOneSetOfEntriesAndUnregistrationRemovesThem) {
  com_thread com;
  plugin_module plugin;
  ASSERT_TRUE(plugin.module);
  // The registered DLL path, expected as the InprocServer32 default value and used to derive the
  // HELPDIR the type library writes.
  const std::string dll = narrow(plugin_path());
  const std::set<std::string> expected = {
      "gen_quorbel.WinAmp.1|",
      "gen_quorbel.WinAmp.1|=CWinAmp Object",
      "gen_quorbel.WinAmp.1\\CLSID|",
      std::string("gen_quorbel.WinAmp.1\\CLSID|=") + clsid_text,
      "gen_quorbel.WinAmp|",
      "gen_quorbel.WinAmp|=CWinAmp Object",
      "gen_quorbel.WinAmp\\CLSID|",
      std::string("gen_quorbel.WinAmp\\CLSID|=") + clsid_text,
      "gen_quorbel.WinAmp\\CurVer|",
      "gen_quorbel.WinAmp\\CurVer|=gen_quorbel.WinAmp.1",
      "CLSID|",
      "CLSID|=CWinAmp Object",
      std::string("CLSID|AppID=") + appid_text,
      "CLSID\\ProgID|",
      "CLSID\\ProgID|=gen_quorbel.WinAmp.1",
      "CLSID\\VersionIndependentProgID|",
      "CLSID\\VersionIndependentProgID|=gen_quorbel.WinAmp",
      "CLSID\\Programmable|",
      "CLSID\\InprocServer32|",
      "CLSID\\InprocServer32|=" + dll,
      "CLSID\\InprocServer32|ThreadingModel=free",
      "CLSID\\TypeLib|",
      std::string("CLSID\\TypeLib|=") + appid_text,
      "AppID\\{appid}|",
      "AppID\\{appid}|=gen_quorbel",
      "AppID\\gen_quorbel.DLL|",
      std::string("AppID\\gen_quorbel.DLL|AppID=") + appid_text,
  };

  ASSERT_EQ(plugin.register_server(), S_OK);
  // Leftovers of an older registration below the class key.
  hkey_owner stale;
  // RegCreateKeyA also creates the intermediate key Stale, leaving a two-level leftover, plus one
  // nested below the Programmable key that registration itself writes.
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, (std::string("CLSID\\") + clsid_text + "\\Stale\\Deeper").c_str(),
                          stale.put()),
            ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, (std::string("CLSID\\") + clsid_text + "\\Programmable\\Old").c_str(),
                          stale.put()),
            ERROR_SUCCESS);
  ASSERT_EQ(plugin.register_server(), S_OK);
  // An exact match after the second registration shows that registering again removed the Stale
  // and Programmable\Old subtrees and added nothing beyond the expected entries.
  EXPECT_EQ(class_keys(), expected);

  // The type library, with the interface for automation marshalling.
  const std::string typelib = std::string("TypeLib\\") + appid_text + "\\1.1";
  std::set<std::string> typelib_keys;
  collect(HKEY_CLASSES_ROOT, typelib, "TypeLib", typelib_keys);
  EXPECT_TRUE(typelib_keys.count("TypeLib|=gen_quorbel 1.1 Type Library"));
  EXPECT_TRUE(typelib_keys.count(std::string("TypeLib\\0\\") + own_platform_key + "|=" + dll));
  // HELPDIR is the DLL's directory with its trailing backslash: for "C:\bin\gen_quorbel.dll",
  // find_last_of gives the last backslash, and the +1 keeps it, giving "C:\bin\".
  EXPECT_TRUE(typelib_keys.count("TypeLib\\HELPDIR|=" + dll.substr(0, dll.find_last_of('\\') + 1)));
  // Registering the type library writes a ProxyStubClsid32 under the interface's key, which lets
  // automation marshalling carry the interface.
  EXPECT_TRUE(key_exists(std::string("Interface\\") + iid_text + "\\ProxyStubClsid32"));

  // With the library registered, the object describes its class.
  com_ptr<IProvideClassInfo> object;
  ASSERT_EQ(plugin.create(IID_IProvideClassInfo, object.put_void()), S_OK);
  com_ptr<ITypeInfo> class_info;
  ASSERT_EQ(object->GetClassInfo(class_info.put()), S_OK);
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(class_info->GetTypeAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualGUID(attributes->guid, clsid_winamp));
  EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
  class_info->ReleaseTypeAttr(attributes);
  // A null out pointer is refused with E_POINTER rather than written through.
  EXPECT_EQ(object->GetClassInfo(nullptr), E_POINTER);
  // Both references are dropped before unregistering, so no object from the plug-in stays alive
  // across it.
  object.reset();
  class_info.reset();

  ASSERT_EQ(plugin.unregister_server(), S_OK);
  EXPECT_EQ(class_keys(), std::set<std::string>{});
  EXPECT_FALSE(key_exists(std::string("TypeLib\\") + appid_text));
  EXPECT_FALSE(key_exists(std::string("Interface\\") + iid_text));
  // The shared parents CLSID and AppID must survive; only the plug-in's own subtrees go.
  EXPECT_TRUE(key_exists("CLSID"));
  EXPECT_TRUE(key_exists("AppID"));
  EXPECT_EQ(plugin.unregister_server(), S_OK) << "absent entries are skipped";
}

// --- type library -------------------------------------------------------------

struct method_description {
  // The expected member ID. For example, PlayFile's 39 is the DISPID the boundary test passes to
  // Invoke.
  MEMBERID id;
  const wchar_t* name;
  // Names that GetNames must return after the method's own name, compared in order.
  std::vector<const wchar_t*> parameters;
  const wchar_t* help = nullptr;  // null: "method " + name
};

// Ordered as the functions appear in the type information. The first iwinamp_method_count entries
// belong to IWinAmp's vtable side, the rest to IWinAmp2's, and IDs run 1 to 50 without gaps.
const std::vector<method_description> methods = {
    {1, L"ToggleEq", {}},
    {2, L"TogglePlaylist", {}},
    {3, L"VolumeUp", {}},
    {4, L"VolumeDown", {}},
    {5, L"ForwardFiveSeconds", {}},
    {6, L"RewindFiveSeconds", {}},
    {7, L"ButtonPreviousTrack", {}},
    {8, L"ButtonPlay", {}},
    {9, L"ButtonPause", {}},
    {10, L"ButtonStop", {}},
    {11, L"ButtonNextTrack", {}},
    {12, L"ButtonOpenAndPlay", {}},
    {13, L"ButtonFadeOutAndStop", {}},
    {14, L"ButtonPreviousFileInPlaylist", {}},
    {15, L"ButtonOpenLocation", {}},
    {16, L"ButtonNextFileInPlaylist", {}},
    {17, L"ShowOpenFileDialog", {}},
    {18, L"ShowPreferences", {}},
    {19, L"ToggleAlwaysOnTop", {}},
    {20, L"ShowAbout", {}},
    {21, L"ClearPlaylist", {}},
    {22, L"StartPlay", {}},
    {23, L"GetVersion", {L"res"}},
    {24, L"IsPlaying", {L"res"}},
    {25, L"WritePlaylist", {L"res"}},
    {26, L"GetPlaylistLength", {L"res"}},
    {27, L"GetPlaylistPosition", {L"res"}},
    {28, L"GetTrackPositionMilliseconds", {L"res"}, L"method GetSongPositionMilliseconds"},
    {29, L"GetTrackLengthSeconds", {L"res"}},
    {30, L"SetTrackPositionMilliseconds", {L"arg", L"res"}},
    {31, L"GetTrackSampleRate", {L"res"}},
    {32, L"GetTrackBitRate", {L"res"}},
    {33, L"GetTrackChannels", {L"res"}},
    {34, L"SetPlaylistPosition", {L"arg"}},
    {35, L"SetVolume", {L"arg"}},
    {36, L"SetPanning", {L"arg"}},
    {37, L"GetEqData", {L"arg", L"res"}, L"method GetEqBand"},
    {38, L"SetEqData", {L"arg", L"val"}},
    {39, L"PlayFile", {L"arg"}},
    {40, L"ChangeDirectory", {L"arg"}},
    {41, L"GetPlaylistFile", {L"arg", L"res"}},
    {42, L"GetPlaylistTitle", {L"arg", L"res"}},
    // IWinAmp2
    {43, L"GetPlaylistTitleW", {L"arg", L"res"}, L"method GetPlaylistTitleW: the entry's title in full Unicode"},
    {44, L"GetPlaylistFileW", {L"arg", L"res"}, L"method GetPlaylistFileW: the entry's file in full Unicode"},
    {45, L"GetCurrentTitle", {L"res"}, L"method GetCurrentTitle: the playing title in full Unicode"},
    {46, L"GetShuffle", {L"res"}},
    {47, L"SetShuffle", {L"arg"}},
    {48, L"GetRepeat", {L"res"}},
    {49, L"SetRepeat", {L"arg"}},
    {50, L"GetVolume", {L"res"}, L"method GetVolume: 0 to 255"},
};
// The number of entries before the IWinAmp2 ones. For example, vector index 42, GetPlaylistTitleW,
// is function 0 of IWinAmp2.
constexpr UINT iwinamp_method_count = 42;

// Index -1 asks for the library's own documentation. The HRESULT is ignored, so a failure or a
// missing help string both come back as an empty string.
std::wstring documentation(ITypeLib* library, int index) {
  bstr_owner name, help;
  library->GetDocumentation(index, name.put(), help.put(), nullptr, nullptr);
  return help.get() ? help.get() : L"";
}

TEST(WinampComServer, TypeLibraryDescribesTheClassAndAllMethods) {
  com_ptr<ITypeLib> library;
  // REGKIND_NONE reads the library from the DLL's resources without registering it, so this test
  // needs no registry state.
  ASSERT_EQ(LoadTypeLibEx(plugin_path().c_str(), REGKIND_NONE, library.put()), S_OK);
  TLIBATTR* library_attributes = nullptr;
  ASSERT_EQ(library->GetLibAttr(&library_attributes), S_OK);
  EXPECT_TRUE(IsEqualGUID(library_attributes->guid, libid_gen_quorbel));
  EXPECT_EQ(library_attributes->wMajorVerNum, 1);
  EXPECT_EQ(library_attributes->wMinorVerNum, 1);
  EXPECT_EQ(library_attributes->lcid, 0u);
  EXPECT_EQ(library_attributes->syskind, own_syskind) << "the library is built for the DLL's own platform";
  library->ReleaseTLibAttr(library_attributes);
  EXPECT_EQ(documentation(library.get(), -1), L"gen_quorbel 1.1 Type Library");

  com_ptr<ITypeInfo> coclass;
  ASSERT_EQ(library->GetTypeInfoOfGuid(clsid_winamp, coclass.put()), S_OK);
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
  EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FCANCREATE);
  EXPECT_EQ(attributes->wMajorVerNum, 1);
  // Three implemented types, checked one by one against the implementations table that follows.
  EXPECT_EQ(attributes->cImplTypes, 3);
  coclass->ReleaseTypeAttr(attributes);
  // IWinAmp2 is the default interface, IWinAmp still listed, and the events
  // dispinterface the default source.
  struct implemented {
    const wchar_t* name;
    INT flags;
  };
  const implemented implementations[] = {{L"IWinAmp2", IMPLTYPEFLAG_FDEFAULT},
                                         {L"IWinAmp", 0},
                                         {L"DWinAmpEvents", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
  for (UINT index = 0; index < 3; ++index) {
    INT impl_flags = 0;
    EXPECT_EQ(coclass->GetImplTypeFlags(index, &impl_flags), S_OK);
    EXPECT_EQ(impl_flags, implementations[index].flags) << index;
    HREFTYPE reference = 0;
    com_ptr<ITypeInfo> implemented_info;
    ASSERT_EQ(coclass->GetRefTypeOfImplType(index, &reference), S_OK);
    ASSERT_EQ(coclass->GetRefTypeInfo(reference, implemented_info.put()), S_OK);
    bstr_owner implemented_name;
    ASSERT_EQ(implemented_info->GetDocumentation(MEMBERID_NIL, implemented_name.put(), nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_STREQ(implemented_name.get(), implementations[index].name);
  }
  bstr_owner name, help;
  ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, name.put(), help.put(), nullptr, nullptr), S_OK);
  EXPECT_STREQ(name.get(), L"CWinAmp");
  EXPECT_STREQ(help.get(), L"WinAmp Class");

  // The dual interface's vtable side lists the 42 methods after IDispatch's.
  com_ptr<ITypeInfo> dispatch_side, vtable_side;
  ASSERT_EQ(library->GetTypeInfoOfGuid(iid_winamp, dispatch_side.put()), S_OK);
  HREFTYPE vtable_reference = 0;
  // On a dual interface's dispatch-side information, implemented type -1 refers to the vtable
  // side, which lists the methods with their own signatures.
  ASSERT_EQ(dispatch_side->GetRefTypeOfImplType(-1, &vtable_reference), S_OK);
  ASSERT_EQ(dispatch_side->GetRefTypeInfo(vtable_reference, vtable_side.put()), S_OK);
  ASSERT_EQ(vtable_side->GetTypeAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
  EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FDUAL);
  EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
  EXPECT_EQ(attributes->wMajorVerNum, 0);
  // cFuncs counts only the interface's own functions, not those inherited from IDispatch, which is
  // why it equals iwinamp_method_count.
  ASSERT_EQ(attributes->cFuncs, 42);
  vtable_side->ReleaseTypeAttr(attributes);
  ASSERT_EQ(vtable_side->GetDocumentation(MEMBERID_NIL, name.put(), help.put(), nullptr, nullptr), S_OK);
  EXPECT_STREQ(name.get(), L"IWinAmp");
  EXPECT_STREQ(help.get(), L"IWinAmp Interface");

  for (UINT index = 0; index < methods.size(); ++index) {
    const method_description& expected = methods[index];
    // IWinAmp's own functions come first in its type information, IWinAmp2's
    // in IWinAmp2's, which derives from it.
    if (index == iwinamp_method_count) {
      ASSERT_EQ(library->GetTypeInfoOfGuid(iid_winamp2, dispatch_side.put()), S_OK);
      ASSERT_EQ(dispatch_side->GetRefTypeOfImplType(-1, &vtable_reference), S_OK);
      ASSERT_EQ(dispatch_side->GetRefTypeInfo(vtable_reference, vtable_side.put()), S_OK);
      ASSERT_EQ(vtable_side->GetTypeAttr(&attributes), S_OK);
      EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
      EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FDUAL);
      EXPECT_EQ(attributes->cFuncs, static_cast<WORD>(methods.size() - iwinamp_method_count));
      EXPECT_EQ(attributes->cImplTypes, 1);
      vtable_side->ReleaseTypeAttr(attributes);
      HREFTYPE base_reference = 0;
      com_ptr<ITypeInfo> base;
      ASSERT_EQ(vtable_side->GetRefTypeOfImplType(0, &base_reference), S_OK);
      ASSERT_EQ(vtable_side->GetRefTypeInfo(base_reference, base.put()), S_OK);
      ASSERT_EQ(base->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr), S_OK);
      EXPECT_STREQ(name.get(), L"IWinAmp");
    }
    // Converts the table index to a position within the current interface: for example, GetShuffle
    // at index 45 becomes function 3 of IWinAmp2.
    const UINT own_index = index < iwinamp_method_count ? index : index - iwinamp_method_count;
    SCOPED_TRACE(narrow(expected.name));
    FUNCDESC* function = nullptr;
    ASSERT_EQ(vtable_side->GetFuncDesc(own_index, &function), S_OK);
    EXPECT_EQ(function->memid, expected.id);
    EXPECT_EQ(function->funckind, FUNC_PUREVIRTUAL);
    EXPECT_EQ(function->callconv, CC_STDCALL);
    EXPECT_EQ(function->elemdescFunc.tdesc.vt, VT_HRESULT);
    EXPECT_EQ(function->cParams, static_cast<SHORT>(expected.parameters.size()));
    // The member ID is kept before ReleaseFuncDesc frees the description it was read from.
    const MEMBERID id = function->memid;
    vtable_side->ReleaseFuncDesc(function);

    // Four slots suffice: no method has more than two parameters, so at most three names come
    // back, and count must equal the parameters plus one.
    BSTR names[4] = {};
    UINT count = 0;
    ASSERT_EQ(vtable_side->GetNames(id, names, 4, &count), S_OK);
    ASSERT_EQ(count, expected.parameters.size() + 1);
    EXPECT_STREQ(names[0], expected.name);
    for (size_t p = 0; p < expected.parameters.size(); ++p) EXPECT_STREQ(names[p + 1], expected.parameters[p]);
    for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);

    ASSERT_EQ(vtable_side->GetDocumentation(id, nullptr, help.put(), nullptr, nullptr), S_OK);
    // Without an explicit help string the expected text is "method " plus the name, for example
    // "method ToggleEq". The entries for IDs 28 and 37 expect help naming a method other than
    // their own.
    const std::wstring expected_help = expected.help ? expected.help : std::wstring(L"method ") + expected.name;
    EXPECT_EQ(std::wstring(help.get()), expected_help);
  }
}

}  // namespace
