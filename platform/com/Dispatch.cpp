/*
 * Covers both ends of a late-bound call: DispatchIdsOfNames answers a name lookup from a table,
 * while InvokeMethodByName asks an object for a name's id and then invokes that id.
 */
#include "platform/com/Dispatch.h"

#include <vector>

#include "platform/win/Text.h"

HRESULT DispatchIdsOfNames(std::span<const DispatchName> table, LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId) {
  if (cNames == 0) return S_OK;
  if (!rgszNames || !rgDispId) return E_INVALIDARG;
  for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
  if (!rgszNames[0]) return E_INVALIDARG;
  const std::u16string_view name(rgszNames[0]);
  HRESULT hr = DISP_E_UNKNOWNNAME;
  for (const DispatchName& row : table) {
    if (EqualsNoCase(row.name, name)) {
      rgDispId[0] = row.id;
      hr = S_OK;
      break;
    }
  }
  // With a known member and cNames of 2 the call fails, yet rgDispId[0] already holds the member's
  // id.
  return (SUCCEEDED(hr) && cNames > 1) ? DISP_E_UNKNOWNNAME : hr;
}

HRESULT InvokeMethodByName(IDispatch* disp, std::u16string_view name, std::span<const VARIANT> args,
                           VARIANT* pVarResult) {
  if (!disp) return E_POINTER;
  return HrFromException([&]() -> HRESULT {
    // GetIDsOfNames wants a writable, NUL-terminated string, and a string_view promises neither.
    std::u16string nameText(name);
    LPOLESTR names[] = {nameText.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    // A failed lookup returns here, so Invoke is not reached.
    if (FAILED(hr)) return hr;
    // Automation order: the last argument first. The array holds shallow copies.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, pVarResult, nullptr, nullptr);
  });
}
