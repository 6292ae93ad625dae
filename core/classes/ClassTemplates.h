// _Driver<T> and _RepCap<T>: join the framework nodes (CDriver, CRepCap) with
// the COM object root of the concrete class T. The COM root gives the
// reference count, QueryInterface over T's interface adapters, aggregation
// (driver only), ISupportErrorInfo and the module lock count; the templates
// give the node its COM identity.
#pragma once

#include "core/Driver.h"
#include "core/RepCap.h"
#include "core/adapters/ComRoots.h"

template <class T>
class _Driver : public OrvaneTolmComRoot<T>, public CDriver {
 public:
  IUnknown* GetNodeUnknown() override { return this->GetControllingUnknown(); }
  HRESULT QueryOwnInterface(REFIID riid, void** ppv) override { return this->InternalQueryInterface(riid, ppv); }

  // Second-phase construction (called by the COM root with one reference held).
  HRESULT FinalConstruct() noexcept {
    return HrFromException([&] { return FinalConstructDriver(); });
  }
};

template <class T>
class _RepCap : public OrvaneTolmOutputChannelComRoot<T>, public CRepCap {
 public:
  IUnknown* GetNodeUnknown() override { return this->GetControllingUnknown(); }
  HRESULT QueryOwnInterface(REFIID riid, void** ppv) override { return this->InternalQueryInterface(riid, ppv); }

  HRESULT FinalConstruct() noexcept { return S_OK; }
  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnClose() override { return S_OK; }
};
