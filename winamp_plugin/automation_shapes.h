// The C++ form of each method shape of automation_methods.h: the parameter
// list of the declaration, what Invoke converts the arguments to and returns,
// and how the dispatch switch calls the method.
#pragma once

// Parameters of the C++ declaration.
#define WINAMP_PARAMS_action ()
#define WINAMP_PARAMS_action_of_number (LONG arg)
#define WINAMP_PARAMS_action_of_two_numbers (LONG arg, LONG val)
#define WINAMP_PARAMS_action_of_text (BSTR arg)
#define WINAMP_PARAMS_number (LONG * res)
#define WINAMP_PARAMS_number_of_number (LONG arg, LONG * res)
#define WINAMP_PARAMS_text (BSTR * res)
#define WINAMP_PARAMS_text_of_number (LONG arg, BSTR * res)

// Argument count, argument types in declared order, and result kind.
#define WINAMP_SIGNATURE_action 0, {}, result_kind::none
#define WINAMP_SIGNATURE_action_of_number 1, {VT_I4}, result_kind::none
#define WINAMP_SIGNATURE_action_of_two_numbers 2, {VT_I4, VT_I4}, result_kind::none
#define WINAMP_SIGNATURE_action_of_text 1, {VT_BSTR}, result_kind::none
#define WINAMP_SIGNATURE_number 0, {}, result_kind::number
#define WINAMP_SIGNATURE_number_of_number 1, {VT_I4}, result_kind::number
#define WINAMP_SIGNATURE_text 0, {}, result_kind::text
#define WINAMP_SIGNATURE_text_of_number 1, {VT_I4}, result_kind::text

// The call from the dispatch switch: object o, converted arguments a, result r.
#define WINAMP_CALL_action(o, a, r, name) o.name()
#define WINAMP_CALL_action_of_number(o, a, r, name) o.name(a.number[0])
#define WINAMP_CALL_action_of_two_numbers(o, a, r, name) o.name(a.number[0], a.number[1])
#define WINAMP_CALL_action_of_text(o, a, r, name) o.name(a.text)
#define WINAMP_CALL_number(o, a, r, name) o.name(&r.number)
#define WINAMP_CALL_number_of_number(o, a, r, name) o.name(a.number[0], &r.number)
#define WINAMP_CALL_text(o, a, r, name) o.name(&r.text)
#define WINAMP_CALL_text_of_number(o, a, r, name) o.name(a.number[0], &r.text)
