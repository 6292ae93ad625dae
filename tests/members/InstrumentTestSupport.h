// Helpers of the tests of the driver's instrument-specific members: the ten
// interfaces of a driver object, and the text of a result of any of their
// value types.
#pragma once

#include <string>
#include <type_traits>

#include "tests/members/MembersTestSupport.h"

namespace memberstest {

// The instrument-specific interfaces of one driver object.
struct InstrumentMembers {
  CComPtr<IOrvaneTolmSystem> system;
  CComPtr<IOrvaneTolmSystemExternal> external;
  CComPtr<IOrvaneTolmMemory> memory;
  CComPtr<IOrvaneTolmMemoryFunction> function;
  CComPtr<IOrvaneTolmTrigger> trigger;
  CComPtr<IOrvaneTolmStatus> status;
  CComPtr<IOrvaneTolmStatusOperation> oper;
  CComPtr<IOrvaneTolmStatusQuestionable> ques;
  CComPtr<IOrvaneTolmStatusStatusByte> stb;
  CComPtr<IOrvaneTolmStatusStandardEvent> sev;

  explicit InstrumentMembers(Driver& d) {
    IUnknown* unknown = d.object->GetControllingUnknown();
    system = As<IOrvaneTolmSystem>(unknown);
    external = As<IOrvaneTolmSystemExternal>(unknown);
    memory = As<IOrvaneTolmMemory>(unknown);
    function = As<IOrvaneTolmMemoryFunction>(unknown);
    trigger = As<IOrvaneTolmTrigger>(unknown);
    status = As<IOrvaneTolmStatus>(unknown);
    oper = As<IOrvaneTolmStatusOperation>(unknown);
    ques = As<IOrvaneTolmStatusQuestionable>(unknown);
    stb = As<IOrvaneTolmStatusStatusByte>(unknown);
    sev = As<IOrvaneTolmStatusStandardEvent>(unknown);
  }
};

// The bytes of a SAFEARRAY of VT_UI1 as text, "(null)" for none.
inline std::string BytesText(SAFEARRAY* array) {
  if (array == nullptr) return "(null)";
  std::string text;
  const ULONG n = SafeArrayElementCount(array);
  CSafeArrayAccess<BYTE> data(array);
  if (n > 0 && SUCCEEDED(data.hr())) text.assign(reinterpret_cast<const char*>(data.data()), n);
  return "'" + text + "'";
}

// A SAFEARRAY of VT_UI1 holding the bytes of `text`.
inline CComSafeArrayPtr ByteArray(const std::string& text) {
  CComSafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(text.size())));
  if (!text.empty()) {
    CSafeArrayAccess<BYTE> data(array);
    std::copy(text.begin(), text.end(), data.data());
  }
  return array;
}

// Runs a member with one result variable of any of the members' value types
// (bytes, 64-bit counts and byte arrays included) and shows the result.
template <class T, class F>
Outcome Result(F&& call) {
  if constexpr (std::is_same_v<T, BYTE> || std::is_same_v<T, int64_t>) {
    T v{};
    const HRESULT hr = call(&v);
    return {hr, std::to_string(v)};
  } else if constexpr (std::is_same_v<T, SAFEARRAY*>) {
    SAFEARRAY* v = nullptr;
    const HRESULT hr = call(&v);
    CComSafeArrayPtr owner(v);
    return {hr, BytesText(v)};
  } else {
    return Out<T>(std::forward<F>(call));
  }
}

}  // namespace memberstest
