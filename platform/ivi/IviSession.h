// The IVI-C session table of the process: the handles behind which the C API
// keeps its drivers, each with a data pointer, a lock and an error record.
//
// Promises:
// - Handles are never 0 and are not reused soon: a new handle is the next one
//   of a 32-bit counter that skips 0 and every handle still open.
// - Every function is thread-safe. An unknown handle (never opened, disposed,
//   or 0 where a session is needed) gives IVI_ERROR_INVALID_SESSION_HANDLE and
//   changes nothing.
// - The lock is recursive and per thread. IviSession_Lock waits while another
//   thread holds the session; when the session is disposed meanwhile, the
//   waiters wake and answer IVI_ERROR_INVALID_SESSION_HANDLE. Disposing never
//   waits for the lock: whoever holds it simply holds nothing any more.
// - callerHasLock (may be null) makes Lock and Unlock idempotent for one
//   caller: Lock does nothing when *callerHasLock is VI_TRUE and sets it after
//   taking the lock; Unlock does nothing when it is VI_FALSE and clears it
//   after releasing the lock. Unlocking a session the thread does not hold is
//   VI_ERROR, and the lock stays with its holder.
// - The error record keeps the latest error; a warning replaces a warning or
//   an empty record, never an error. Handle VI_NULL has one record per thread
//   (errors before a session exists). GetError hands the record out and clears
//   it once the whole description fitted; with bufferSize 0, or a buffer too
//   small, the record stays for the next try.
#pragma once

#include <cstddef>

#include "ortolm/ortolm.h"

ViStatus IviSession_New(ViSession* vi) noexcept;
ViStatus IviSession_Dispose(ViSession vi) noexcept;
ViStatus IviSession_SetDataPtr(ViSession vi, void* data) noexcept;
ViStatus IviSession_GetDataPtr(ViSession vi, void** data) noexcept;
ViStatus IviSession_Lock(ViSession vi, ViBoolean* callerHasLock) noexcept;
ViStatus IviSession_Unlock(ViSession vi, ViBoolean* callerHasLock) noexcept;
// description may be null (an empty text). Status 0 clears the record.
ViStatus IviSession_SetError(ViSession vi, ViStatus status, const char* description) noexcept;
// The recorded status (0 when none) into *errorCode and the description by the
// text-output rule of the C API; the result is 0 or the size the description
// needs. errorCode may be null only with bufferSize 0 (else IVI_ERROR_NULL_POINTER).
ViStatus IviSession_GetError(ViSession vi, ViInt32 bufferSize, ViStatus* errorCode, ViChar* description) noexcept;
ViStatus IviSession_ClearError(ViSession vi) noexcept;

namespace ortolm::ivi {
// Open sessions (for tests).
std::size_t OpenSessionCount() noexcept;
}  // namespace ortolm::ivi
