// Opening and closing sessions, locking them, and their error records.
//
// A session is a handle whose data pointer holds the global-interface-table
// cookie of its driver; the registration holds the one lasting reference.
// Init either opens everything (driver initialized, handle, registration) or
// leaves nothing behind: *vi stays VI_NULL and the reason is recorded for the
// thread (handle VI_NULL). Close disposes of the handle even when the driver's
// Close fails; that failure is recorded for the thread too, as the handle is
// gone by the time the caller asks.
#include <cstdint>

#include "ortolm/OrvaneTolm.h"
#include "ivic/DriverCall.h"
#include "platform/ivi/IviSession.h"

using namespace ortolm::ivic;

namespace {

ViStatus InitWithOptionsHelper(ViRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViConstString optionString,
                               ViSession* vi) noexcept {
  if (vi == nullptr) return IVI_ERROR_NULL_POINTER;
  *vi = VI_NULL;
  return ExportBoundary(VI_NULL, [&]() -> ViStatus {
    if (FAILED(EnsureComInitialized())) return VI_ERROR;
    CComPtr<IIviDriver> driver;
    if (FAILED(CoCreateInstance(CLSID_OrvaneTolm, nullptr, CLSCTX_ALL, IID_IIviDriver,
                                reinterpret_cast<void**>(&driver.p))) ||
        !driver)
      return VI_ERROR;
    const CComBSTR resource(resourceName);
    const CComBSTR options(optionString);
    const HRESULT hr = driver->Initialize(resource, ToVariantBool(idQuery), ToVariantBool(reset), options);
    if (FAILED(hr)) return HResultToViStatus(VI_NULL, hr);

    // From here on a failure undoes every step before it.
    ViSession session = VI_NULL;
    DWORD cookie = 0;
    CComPtr<IGlobalInterfaceTable> git;
    const auto undo = [&](ViStatus status, const char* text) {
      if (cookie != 0 && git) git->RevokeInterfaceFromGlobal(cookie);
      driver->Close();
      if (session != VI_NULL) IviSession_Dispose(session);
      if (text != nullptr) SetErrorWithMessage(VI_NULL, status, text);
      return status;
    };
    ViStatus status = IviSession_New(&session);
    if (status != VI_SUCCESS) return undo(status, "Could not allocate a session.");
    git = GlobalInterfaceTable();
    if (!git) return undo(IVI_ERROR_CANNOT_RECOVER, "Could not access global interface table.");
    if (FAILED(git->RegisterInterfaceInGlobal(driver, IID_IUnknown, &cookie))) {
      cookie = 0;
      return undo(IVI_ERROR_CANNOT_RECOVER, "Could not register IVI-COM driver pointer in global interface table.");
    }
    status = IviSession_SetDataPtr(session, reinterpret_cast<void*>(static_cast<std::uintptr_t>(cookie)));
    if (status != VI_SUCCESS) return undo(status, "Could not store the driver in the session.");
    *vi = session;
    return HResultToViStatus(session, hr);  // 0, or a warning described on the new session
  });
}

ViStatus CloseHelper(ViSession vi) noexcept {
  // Close waits for the calls in progress (and for a thread that locked the
  // session) like any call; disposing of the handle wakes the calls waiting
  // behind it with the invalid-handle status.
  const SessionCallLock lock(vi);
  return ExportBoundary(VI_NULL, [&]() -> ViStatus {
    CComPtr<IUnknown> unknown;
    ViStatus status = GetDriverFromSession(vi, unknown);
    if (status != VI_SUCCESS) return status;
    CComPtr<IIviDriver> driver;
    if (FAILED(unknown.QueryInterface(&driver.p))) return VI_SUCCESS;
    const ViStatus closeStatus = HResultToViStatus(VI_NULL, driver->Close());

    void* data = nullptr;
    ViStatus teardownStatus = IviSession_GetDataPtr(vi, &data);
    if (teardownStatus == VI_SUCCESS) {
      ViStatus gitStatus = VI_SUCCESS;
      if (const CComPtr<IGlobalInterfaceTable> git = GlobalInterfaceTable(); !git)
        gitStatus = SetErrorWithMessage(VI_NULL, IVI_ERROR_CANNOT_RECOVER, "Could not access global interface table.");
      else if (FAILED(git->RevokeInterfaceFromGlobal(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(data)))))
        gitStatus = SetErrorWithMessage(VI_NULL, IVI_ERROR_CANNOT_RECOVER,
                                        "Could not remove IVI-COM driver pointer from global interface table.");
      const ViStatus disposeStatus = IviSession_Dispose(vi);
      teardownStatus = gitStatus != VI_SUCCESS ? gitStatus : disposeStatus;
    }
    return closeStatus != VI_SUCCESS ? closeStatus : teardownStatus;
  });
}

}  // namespace

extern "C" {

ViStatus ortolm_init(ViRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViSession* vi) {
  return InitWithOptionsHelper(resourceName, idQuery, reset, "", vi);
}

ViStatus ortolm_InitWithOptions(ViRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViConstString optionString,
                                ViSession* vi) {
  return InitWithOptionsHelper(resourceName, idQuery, reset, optionString, vi);
}

ViStatus ortolm_close(ViSession vi) { return CloseHelper(vi); }

ViStatus ortolm_LockSession(ViSession vi, ViBoolean* callerHasLock) { return IviSession_Lock(vi, callerHasLock); }

ViStatus ortolm_UnlockSession(ViSession vi, ViBoolean* callerHasLock) { return IviSession_Unlock(vi, callerHasLock); }

// A handle that is no open session (closed, never opened) still gets a
// terminated text whenever a buffer is given: the calling thread's record, as
// for VI_NULL (the empty text when it holds nothing). The status stays the
// handle's own.
ViStatus ortolm_GetError(ViSession vi, ViStatus* errorCode, ViInt32 bufferSize, ViChar description[]) {
  const ViStatus status = IviSession_GetError(vi, bufferSize, errorCode, description);
  if (status == IVI_ERROR_INVALID_SESSION_HANDLE) IviSession_GetError(VI_NULL, bufferSize, errorCode, description);
  return status;
}

ViStatus ortolm_ClearError(ViSession vi) { return IviSession_ClearError(vi); }

}  // extern "C"
