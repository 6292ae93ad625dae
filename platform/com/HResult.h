// HRESULT (installed as ortolm/com/HResult.h) and how internal code carries one
// as an exception: CHrException is the one exception type it throws; callers
// turn it back into the member's HRESULT.
#pragma once

#include <new>
#include <type_traits>

#include "ortolm/com/HResult.h"

[[noreturn]] void ThrowHr(HRESULT hr);

// Throws CHrException for a failure code; success codes (S_FALSE too) pass.
inline void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) ThrowHr(hr);
}

// Runs `fn` and turns a CHrException into its HRESULT and std::bad_alloc into
// E_OUTOFMEMORY; other exceptions become E_UNEXPECTED. `fn` returns HRESULT or void.
template <class Fn>
HRESULT HrFromException(Fn&& fn) noexcept {
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      return S_OK;
    } else {
      return fn();
    }
  } catch (const CHrException& e) {
    return e.hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}
