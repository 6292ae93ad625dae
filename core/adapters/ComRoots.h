// The COM roots of the two classes: reference counting, aggregation and the
// module lock count come from the platform's CComObjectImpl; this adds the
// interface map (the adapters of the class's interfaces in the class's order),
// ISupportErrorInfo over the class's table of ids and, for the driver class,
// IProvideClassInfo2 over the compiled-in type library.
//
// QueryInterface finds an id in the first base whose chain holds it, so the
// aliases follow from the order of the bases: IIviDriver is answered with the
// IOrvaneTolm pointer (IOrvaneTolm : IIviDriver comes first), IIviComponentIdentity
// with the IIviDriverIdentity pointer, IProvideClassInfo with IProvideClassInfo2.
//
//   class OrvaneTolm : ..., public OrvaneTolmComRoot<OrvaneTolm> { ... };
//   class OrvaneTolmOutputChannel : ..., public OrvaneTolmOutputChannelComRoot<OrvaneTolmOutputChannel> { ... };
#pragma once

#include <array>

#include "core/adapters/Adapters.h"
#include "core/module/TypeLibrary.h"
#include "ortolm/OrvaneTolm.h"
#include "ortolm/TypeInfo.h"
#include "platform/com/Unknown.h"

namespace ortolm {

// ISupportErrorInfo answering S_OK for exactly the ids of `Ids` (all 16 bytes).
template <const auto& Ids>
struct SupportErrorInfoImpl : ISupportErrorInfo {
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    for (const IID& id : Ids)
      if (id == riid) return S_OK;
    return S_FALSE;
  }
};

template <const CLSID& Clsid>
struct ProvideClassInfo2Impl : IProvideClassInfo2 {
  HRESULT GetClassInfo(ITypeInfo** ppTI) override { return GetClassTypeInfo(Clsid, ppTI); }
  // The class has no event source: a null GUID and E_FAIL for the default
  // source interface, E_INVALIDARG for any other kind.
  HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) override {
    if (!pGUID) return E_POINTER;
    *pGUID = GUID_NULL;
    return dwGuidKind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? E_FAIL : E_INVALIDARG;
  }
};

// The ids for which each class sets error information.
#define ORTOLM_CLASS_IID_(ctx, I) IID_##I,
inline constexpr std::array kErrorInfoIids_OrvaneTolm = {
    IID_IProvideClassInfo, IID_IProvideClassInfo2, ORTOLM_CLASS_INTERFACES_OrvaneTolm(ORTOLM_CLASS_IID_, ~)};
inline constexpr std::array kErrorInfoIids_OrvaneTolmOutputChannel = {
    ORTOLM_CLASS_INTERFACES_OrvaneTolmOutputChannel(ORTOLM_CLASS_IID_, ~)};
#undef ORTOLM_CLASS_IID_

}  // namespace ortolm

ORTOLM_IMPLEMENTS_INTERFACE(const auto& Ids, ortolm::SupportErrorInfoImpl<Ids>, ISupportErrorInfo)
ORTOLM_IMPLEMENTS_INTERFACE(const CLSID& Clsid, ortolm::ProvideClassInfo2Impl<Clsid>, IProvideClassInfo2)

// The driver class: created alone or as part of an aggregate.
template <class T>
class OrvaneTolmComRoot
    : public CComObjectImpl<T, ortolm::SupportErrorInfoImpl<ortolm::kErrorInfoIids_OrvaneTolm>,
                            ortolm::ProvideClassInfo2Impl<CLSID_OrvaneTolm>
                                ORTOLM_CLASS_INTERFACES_OrvaneTolm(ORTOLM_COMMA_ADAPTER_, T)> {};

// The output-channel class: created only by the driver, never aggregated.
template <class T>
class OrvaneTolmOutputChannelComRoot
    : public CComObjectImpl<T, ortolm::SupportErrorInfoImpl<ortolm::kErrorInfoIids_OrvaneTolmOutputChannel>
                                   ORTOLM_CLASS_INTERFACES_OrvaneTolmOutputChannel(ORTOLM_COMMA_ADAPTER_, T)> {
 public:
  static constexpr bool kAggregatable = false;
};
