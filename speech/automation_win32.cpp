/*
 * Calls automation members by name through IDispatch. create turns a ProgID or class identifier
 * into a new instance. invoke parses the member text with member_text, looks up the member's
 * DISPID, fills one VARIANT per argument as its marker asks and calls Invoke. call_method and
 * get_value wrap invoke with the right flags, and every BSTR and VARIANT made here is released
 * before returning.
 */
#include "automation_win32.h"

#include <oleauto.h>
#include <objbase.h>

#include "handle_owner_win32.h"
#include "member_text.h"

namespace orvalin {
namespace {

// Owns the VARIANT arguments of one call; they are cleared on every path.
class variant_arguments {
 public:
  // Only the first count_ entries are initialised and cleared. invoke requires count to equal the
  // parsed marker count, which member_text caps at max_markers, so the array is never overrun.
  explicit variant_arguments(size_t count) : count_(count) {
    for (size_t i = 0; i < count_; ++i) VariantInit(&values_[i]);
  }
  ~variant_arguments() {
    for (size_t i = 0; i < count_; ++i) VariantClear(&values_[i]);
  }
  variant_arguments(const variant_arguments&) = delete;
  variant_arguments& operator=(const variant_arguments&) = delete;

  VARIANT* data() { return values_; }
  VARIANT& operator[](size_t index) { return values_[index]; }

 private:
  VARIANT values_[member_text::max_markers];
  size_t count_;
};

// Fills one argument as its marker asks: "%s" a string (a narrow text is
// converted from the ANSI code page, a UTF-16 text taken as it is), "%i" the low 16 bits of the integer as a 16-bit integer.
bool fill_argument(char marker, const automation_arg& arg, VARIANT& out) {
  if (marker == 's' && arg.type == automation_arg::kind::text) {
    V_BSTR(&out) = ansi_to_bstr(arg.text ? arg.text : "");
    if (!V_BSTR(&out)) return false;
    V_VT(&out) = VT_BSTR;
    return true;
  }
  if (marker == 's' && arg.type == automation_arg::kind::wide_text) {
    V_BSTR(&out) = SysAllocString(reinterpret_cast<const OLECHAR*>(arg.wide_text ? arg.wide_text : u""));
    if (!V_BSTR(&out)) return false;
    V_VT(&out) = VT_BSTR;
    return true;
  }
  if (marker == 'i' && arg.type == automation_arg::kind::integer) {
    V_VT(&out) = VT_I2;
    // Only the low 16 bits survive: 70000 becomes 4464.
    V_I2(&out) = static_cast<SHORT>(static_cast<uint16_t>(static_cast<uint32_t>(arg.integer) & 0xFFFFu));
    return true;
  }
  return false;
}

}  // namespace

BSTR ansi_to_bstr(const char* text) noexcept {
  // With length -1 the count includes the terminator: "abc" gives 4 units, so the BSTR is
  // allocated for 3 characters plus the terminator that the second conversion writes.
  int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (units <= 0) return nullptr;
  BSTR converted = SysAllocStringLen(nullptr, static_cast<UINT>(units - 1));
  if (!converted) return nullptr;
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, converted, units) != units) {
    SysFreeString(converted);
    return nullptr;
  }
  return converted;
}

automation_object automation_object::create(const char* prog_id) noexcept {
  automation_object object;
  if (!prog_id) return object;
  bstr_owner wide_id(ansi_to_bstr(prog_id));
  if (!wide_id.get()) return object;
  CLSID class_id;
  // A text beginning with '{' is parsed as a class identifier directly; any other text is looked
  // up as a ProgID.
  HRESULT hr = prog_id[0] == '{' ? CLSIDFromString(wide_id.get(), &class_id)
                                 : CLSIDFromProgID(wide_id.get(), &class_id);
  if (FAILED(hr)) return object;
  com_ptr<IClassFactory> factory;
  hr = CoGetClassObject(class_id, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                        reinterpret_cast<void**>(factory.put()));
  if (FAILED(hr) || !factory) return object;
  hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(object.dispatch_.put()));
  if (FAILED(hr)) object.dispatch_.reset();
  return object;
}

bool automation_object::invoke(const char* member, automation_args args, WORD flags, VARIANT* result) noexcept {
  if (!dispatch_) return false;
  member_text parsed(member);
  // A member such as "Speak(%s)" called with two arguments fails here, before anything is looked
  // up or invoked.
  if (!parsed.valid() || parsed.markers().size() != args.size()) return false;

  bstr_owner name(SysAllocStringLen(nullptr, static_cast<UINT>(parsed.name().size())));
  if (!name.get()) return false;
  // Each byte becomes the UTF-16 unit of the same value, with no code page conversion.
  for (size_t i = 0; i < parsed.name().size(); ++i) name.get()[i] = static_cast<unsigned char>(parsed.name()[i]);
  LPOLESTR names[] = {name.get()};
  DISPID member_id = DISPID_UNKNOWN;
  if (FAILED(dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &member_id))) return false;

  // Automation takes the arguments last to first.
  variant_arguments values(args.size());
  size_t index = 0;
  for (const automation_arg& arg : args) {
    // For "SayString(%s, %i)" with a text and 5, the text goes to values[1] and the integer to
    // values[0]. On a mismatched marker the destructor still clears every entry.
    if (!fill_argument(parsed.markers()[index], arg, values[args.size() - 1 - index])) return false;
    ++index;
  }
  DISPPARAMS params = {values.data(), nullptr, static_cast<UINT>(args.size()), 0};
  EXCEPINFO exception = {};
  UINT argument_error = 0;
  HRESULT hr = dispatch_->Invoke(member_id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception,
                                 &argument_error);
  // EXCEPINFO starts zeroed, so these fields stay null unless Invoke filled them, and
  // SysFreeString of null does nothing.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return SUCCEEDED(hr);
}

void automation_object::call_method(const char* member, automation_args args) noexcept {
  VARIANT result;
  VariantInit(&result);
  invoke(member, args, DISPATCH_METHOD, &result);
  VariantClear(&result);
}

void automation_object::get_value(const char* member, automation_args args, int32_t* value) noexcept {
  VARIANT result;
  VariantInit(&result);
  // The coercion happens in place, and *value is written only when both the call and the
  // conversion succeed.
  if (invoke(member, args, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &result) &&
      SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I4))) {
    *value = V_I4(&result);
  }
  VariantClear(&result);
}

}  // namespace orvalin
