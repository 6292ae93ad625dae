// A new driver object through the class factory the library exports, as a
// program that loads it gets one; null when it cannot be made.
#pragma once

#include "ortolm/OrvaneTolm.h"

namespace ortolm::bench {

inline CComPtr<IIviDCPwr> NewDriver() {
  CComPtr<IClassFactory> factory;
  CComPtr<IIviDCPwr> driver;
  if (FAILED(DllGetClassObject(CLSID_OrvaneTolm, IID_IClassFactory, reinterpret_cast<void**>(&factory.p))) ||
      FAILED(factory->CreateInstance(nullptr, IID_IIviDCPwr, reinterpret_cast<void**>(&driver.p))))
    driver.Release();
  return driver;
}

}  // namespace ortolm::bench
