// Where the plug-in's C++ meets its callers. Scripts, COM, Winamp and the
// window manager call in through frames that C++ exceptions cannot cross: the
// shipped 32-bit DLL unwinds with DWARF-2 tables, which stop at the system's
// frames and end the host process in std::terminate. Every entry therefore
// runs its work through one of these and is itself noexcept, so that a path
// missed here stops the tests rather than a player's Winamp.
#pragma once

#include <windows.h>

#include <new>
#include <stdexcept>

namespace gen_quorbel {

// Runs an operation that answers with an HRESULT. A lack of memory (including
// a size beyond what a container can hold) becomes E_OUTOFMEMORY, anything
// else E_UNEXPECTED.
template <class Operation>
HRESULT hresult_boundary(Operation&& operation) noexcept {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Runs an operation whose caller has no way to hear of a failure (Winamp's
// callbacks, window procedures): a failure leaves `failed` as the result.
template <class Result, class Operation>
Result quiet_boundary(Result failed, Operation&& operation) noexcept {
  try {
    return operation();
  } catch (...) {
    return failed;
  }
}

}  // namespace gen_quorbel
