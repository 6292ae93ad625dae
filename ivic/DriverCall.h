// The calling pattern every ortolm_ function shares, written once.
//
// A call on a session:
//   1. outputs that must not be null are checked first, in parameter order
//      (CheckOutputs: IVI_ERROR_NULL_POINTER, "Parameter <name> is VI_NULL.");
//   2. the thread joins the multithreaded apartment once (EnsureComInitialized);
//   3. the driver is fetched from the global interface table
//      (GetDriverFromSession);
//   4. the interface that declares the member is asked of the driver and the
//      member is called;
//   5. its HRESULT becomes the status (HResultToViStatus) with the description
//      recorded, and the caller's outputs are written only when the member did
//      not fail (the deliver step, whose result, 0 or the size a text needs,
//      is the status when the member gave VI_SUCCESS).
// Steps 2 to 5 run inside ExportBoundary, which holds the session's lock
// (IviSession_Lock, recursive) for the whole call: a thread that locked the
// session with ortolm_LockSession keeps every other thread's calls out until
// it unlocks, and its own calls go through. A waiting call whose session is
// closed meanwhile wakes and answers the invalid-handle status. The session
// lock is always taken before the driver's own lock, never inside it.
// No exception leaves an export: ExportBoundary turns a failed allocation into
// IVI_ERROR_OUT_OF_MEMORY and anything else into VI_ERROR, both recorded.
#pragma once

#include <initializer_list>
#include <new>
#include <utility>

#include "ivic/StatusCodes.h"
#include "ortolm/ortolm.h"
#include "platform/com/Bstr.h"
#include "platform/com/Runtime.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

namespace ortolm::ivic {

// 0 once the thread is in an apartment (a single-threaded one is kept).
HRESULT EnsureComInitialized() noexcept;
// The session's driver (AddRef'd into `driver`); the session's status for a
// handle that is not open, 0 included, with nothing recorded. Called inside
// the call's session lock (SessionCallLock).
ViStatus GetDriverFromSession(ViSession vi, CComPtr<IUnknown>& driver) noexcept;

// The global interface table (a fresh object each time); null when it cannot be made.
CComPtr<IGlobalInterfaceTable> GlobalInterfaceTable() noexcept;

// One output parameter that must not be null, with the name the error names.
struct Output {
  const void* pointer;
  const char* name;
};
// 0, or IVI_ERROR_NULL_POINTER for the first null output (recorded against vi).
ViStatus CheckOutputs(ViSession vi, std::initializer_list<Output> outputs) noexcept;

// The text of a BSTR (up to its first NUL) by the text-output rule.
ViInt32 CopyBstrToBuffer(BSTR text, ViChar* buffer, ViInt32 size) noexcept;

inline VARIANT_BOOL ToVariantBool(ViBoolean value) noexcept { return value != VI_FALSE ? VARIANT_TRUE : VARIANT_FALSE; }
inline ViBoolean ToViBoolean(VARIANT_BOOL value) noexcept { return value != 0 ? VI_TRUE : VI_FALSE; }

// Holds session vi's lock from construction to destruction (no lock for
// VI_NULL, nor for a handle that is not open: the call then fails on it).
class SessionCallLock {
 public:
  explicit SessionCallLock(ViSession vi) noexcept;
  ~SessionCallLock();
  SessionCallLock(const SessionCallLock&) = delete;
  SessionCallLock& operator=(const SessionCallLock&) = delete;

 private:
  ViSession m_vi;
  bool m_held;
};

// One call on session vi: its lock held throughout, no exception let out.
template <class Fn>
ViStatus ExportBoundary(ViSession vi, Fn&& fn) noexcept {
  const SessionCallLock lock(vi);
  try {
    return std::forward<Fn>(fn)();
  } catch (const std::bad_alloc&) {
    return SetErrorWithMessage(vi, IVI_ERROR_OUT_OF_MEMORY, "Could not allocate necessary memory.");
  } catch (...) {
    return SetErrorWithMessage(vi, VI_ERROR, "Unexpected failure in the C API.");
  }
}

// Interface I of the session's driver.
template <class I>
ViStatus GetDriverInterface(ViSession vi, CComPtr<I>& itf) noexcept {
  CComPtr<IUnknown> driver;
  const ViStatus status = GetDriverFromSession(vi, driver);
  if (status != VI_SUCCESS) return status;
  return HResultToViStatus(vi, driver.QueryInterface(&itf.p));
}

struct NoOutputs {
  ViStatus operator()() const noexcept { return VI_SUCCESS; }
};

// Steps 2 to 5 for a member of interface I: call(I*) returns the member's
// HRESULT; deliver() writes the outputs and returns 0 or a text's size.
template <class I, class Call, class Deliver = NoOutputs>
ViStatus CallDriver(ViSession vi, Call&& call, Deliver&& deliver = {}) noexcept {
  return ExportBoundary(vi, [&]() -> ViStatus {
    CComPtr<I> itf;
    ViStatus status = GetDriverInterface(vi, itf);
    if (status != VI_SUCCESS) return status;
    const HRESULT hr = call(itf.p);
    status = HResultToViStatus(vi, hr);
    if (FAILED(hr)) return status;
    const ViStatus delivered = deliver();
    return status == VI_SUCCESS ? delivered : status;
  });
}

}  // namespace ortolm::ivic
