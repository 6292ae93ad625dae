// IDispatch (installed as ortolm/com/Dispatch.h) and the helpers the driver
// uses on both sides of it: a name table for implementations and a
// call-by-name for clients (late-bound calls to trace sinks).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "ortolm/com/Dispatch.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

// For IDispatch implementations: one row per member name.
struct DispatchName {
  std::u16string_view name;
  DISPID id;
};
// GetIDsOfNames over a table (names compared case-insensitively in ASCII).
// Only the first name (the member) is looked up; further names (argument
// names) get DISPID_UNKNOWN and DISP_E_UNKNOWNNAME.
HRESULT DispatchIdsOfNames(std::span<const DispatchName> table, LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId);

// Client helper: looks up `name` and invokes it as a method with `args` in
// declaration order (reversed into DISPPARAMS here); pVarResult may be null.
HRESULT InvokeMethodByName(IDispatch* disp, std::u16string_view name, std::span<const VARIANT> args,
                           VARIANT* pVarResult);
// The same over owned arguments (CComVariant adds nothing to VARIANT's layout).
inline HRESULT InvokeMethodByName(IDispatch* disp, std::u16string_view name, std::span<const CComVariant> args,
                                  VARIANT* pVarResult) {
  return HrFromException([&] {
    const std::vector<VARIANT> shallow(args.begin(), args.end());  // views, nothing owned
    return InvokeMethodByName(disp, name, std::span<const VARIANT>(shallow), pVarResult);
  });
}
