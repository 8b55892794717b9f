// Late binding through IDispatch, enough for the readers' automation objects:
// create an object from its ProgID, call a method, get an integer value.
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <cstdint>

#include "ovix/owners.h"
#include "speech_platform.h"

namespace orvalin {

// Owns one reference to a COM interface.
template <typename Interface>
using com_ptr = ovix_com_ptr<Interface>;

// An automation object reached through IDispatch. Every failure is silent.
class automation_object {
 public:
  // A new instance of the class named by the ProgID (a text that begins with
  // '{' is the class identifier itself), from an in-process or a local server.
  // Empty on any failure; no running instance is attached to.
  static automation_object create(const char* prog_id) noexcept;

  explicit operator bool() const { return static_cast<bool>(dispatch_); }
  void release() { dispatch_.reset(); }

  // Invokes the member as a method and discards its result.
  void call_method(const char* member, automation_args args) noexcept;
  // Invokes the member as a method or property get and stores its result,
  // coerced to a 32-bit integer, in *value; on failure *value is kept.
  void get_value(const char* member, automation_args args, int32_t* value) noexcept;

 private:
  bool invoke(const char* member, automation_args args, WORD flags, VARIANT* result) noexcept;

  com_ptr<IDispatch> dispatch_;
};

// A new BSTR holding the text converted from the ANSI code page; null on failure.
BSTR ansi_to_bstr(const char* text) noexcept;

}  // namespace orvalin
