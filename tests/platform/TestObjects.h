// Small COM classes the platform tests create, count and aggregate.
#pragma once

#include <atomic>

#include "platform/com/Com.h"

inline constexpr IID IID_ITestValue = MakeGuid("{6B1E39C2-7E0B-4C1A-9E55-0A1C2B3D4E5F}");
struct ITestValue : IUnknown {
  virtual int Value() = 0;
};
ORTOLM_INTERFACE_IID(ITestValue, IUnknown, IID_ITestValue)

inline constexpr IID IID_ITestDerived = MakeGuid("{6B1E39C2-7E0B-4C1A-9E55-0A1C2B3D4E60}");
struct ITestDerived : ITestValue {
  virtual int Twice() = 0;
};
ORTOLM_INTERFACE_IID(ITestDerived, ITestValue, IID_ITestDerived)

// Counts live instances so tests can see every Release land.
class CTestObject : public CComObjectImpl<CTestObject, ITestDerived> {
 public:
  static inline std::atomic<int> live{0};
  explicit CTestObject(int v = 7) : m_value(v) { ++live; }
  ~CTestObject() override { --live; }
  int Value() override { return m_value; }
  int Twice() override { return 2 * m_value; }

 private:
  int m_value;
};

// The current reference count of an object (AddRef then Release).
inline ULONG RefCount(IUnknown* p) {
  p->AddRef();
  return p->Release();
}
