/*
 * Carries a C call from a session handle to its COM driver and back. The session's data pointer
 * holds not an address but a global interface table cookie, which GetDriverFromSession trades for
 * an interface pointer usable in the calling thread's apartment, so the thread must have entered
 * COM first. SessionCallLock brackets the call, while the remaining functions check output
 * pointers beforehand and copy text out afterwards.
 */
#include "ivic/DriverCall.h"

#include <cstdint>
#include <string>

#include "platform/ivi/IviSession.h"
#include "platform/ivi/TextOut.h"

namespace ortolm::ivic {
namespace {
// Set once the C API has put the thread into the multithreaded apartment.
thread_local bool t_comInitialized = false;
}  // namespace

HRESULT EnsureComInitialized() noexcept {
  if (t_comInitialized) return S_OK;
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (hr == RPC_E_CHANGED_MODE) return S_OK;  // the thread keeps its single-threaded apartment
  // Each successful CoInitializeEx, S_FALSE included, needs its own CoUninitialize. The flag stays
  // false here, so the next call asks again in case the other owner has left the apartment.
  if (hr == S_FALSE) {                         // someone else put it there: leave the count as it was
    CoUninitialize();
    return S_OK;
  }
  if (FAILED(hr)) return hr;
  t_comInitialized = true;
  return hr;
}

CComPtr<IGlobalInterfaceTable> GlobalInterfaceTable() noexcept {
  CComPtr<IGlobalInterfaceTable> git;
  if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL, IID_IGlobalInterfaceTable,
                              reinterpret_cast<void**>(&git.p))))
    git = nullptr;
  return git;
}

// A failed lock is not reported here; m_held only keeps the destructor from unlocking what was
// never taken.
SessionCallLock::SessionCallLock(ViSession vi) noexcept
    : m_vi(vi), m_held(vi != VI_NULL && IviSession_Lock(vi, nullptr) == VI_SUCCESS) {}

SessionCallLock::~SessionCallLock() {
  // A session disposed while held (closed by its holder) has nothing left to release.
  if (m_held) IviSession_Unlock(m_vi, nullptr);
}

ViStatus GetDriverFromSession(ViSession vi, CComPtr<IUnknown>& driver) noexcept {
  driver = nullptr;
  if (FAILED(EnsureComInitialized())) return SetErrorWithMessage(vi, IVI_ERROR_CANNOT_RECOVER, "Could not initialize COM.");
  void* data = nullptr;
  const ViStatus status = IviSession_GetDataPtr(vi, &data);
  if (status != VI_SUCCESS) return status;
  const auto cookie = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(data));
  const CComPtr<IGlobalInterfaceTable> git = GlobalInterfaceTable();
  if (!git) return SetErrorWithMessage(vi, IVI_ERROR_CANNOT_RECOVER, "Could not access global interface table.");
  if (FAILED(git->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&driver.p))) || !driver)
    return SetErrorWithMessage(vi, IVI_ERROR_CANNOT_RECOVER,
                               "Could not retrieve pointer to IVI-COM driver from global interface table.");
  return VI_SUCCESS;
}

ViStatus CheckOutputs(ViSession vi, std::initializer_list<Output> outputs) noexcept {
  for (const Output& out : outputs) {
    if (out.pointer != nullptr) continue;
    try {
      const std::string text = std::string("Parameter ") + out.name + " is VI_NULL.";
      return SetErrorWithMessage(vi, IVI_ERROR_NULL_POINTER, text.c_str());
    } catch (...) {
      // Building the text threw, so the null-pointer status is recorded without it.
      return SetErrorWithMessage(vi, IVI_ERROR_NULL_POINTER, nullptr);
    }
  }
  return VI_SUCCESS;
}

ViInt32 CopyBstrToBuffer(BSTR text, ViChar* buffer, ViInt32 size) noexcept {
  std::u16string_view wide = BstrView(text);
  // A BSTR can carry embedded NULs: "ab", NUL, "cd" is cut to "ab". With no NUL, find gives npos
  // and substr keeps the whole text.
  wide = wide.substr(0, wide.find(u'\0'));
  try {
    return CopyTextToBuffer(WideToNarrow(wide), buffer, size);
  } catch (...) {
    return CopyTextToBuffer({}, buffer, size);  // no memory to convert: the empty text
  }
}

}  // namespace ortolm::ivic
