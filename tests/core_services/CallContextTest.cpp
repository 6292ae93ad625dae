// Method descriptors, property keys and the call-context stack.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/CallContext.h"

namespace {
// One id serves for the tests here, since the keys and the stack checks depend on names and
// descriptor addresses, not on which interface the id belongs to.
constexpr IID kIid = MakeGuid("{47ED51B8-A398-11D4-BA58-000064657374}");
}

// The key is the interface name, a dot and the method name less one leading "put_" or "get_".
// Setter and getter of VoltageLevel so share one key, while Measure keeps its full name.
TEST(MethodDescriptor, PropertyKeys) {
  struct KeyCase {
    const char* interfaceName;
    const char* method;
    const char* key;
  };
  const KeyCase cases[] = {
      {"IIviDCPwrOutput", "put_VoltageLevel", "IIviDCPwrOutput.VoltageLevel"},
      {"IIviDCPwrOutput", "get_VoltageLevel", "IIviDCPwrOutput.VoltageLevel"},
      {"IIviDCPwrOutput", "Measure", "IIviDCPwrOutput.Measure"},
      {"IOrvaneTolmSystem", "get_Rlstate", "IOrvaneTolmSystem.Rlstate"},
      {"IFoo", "Put_Value", "IFoo.Put_Value"},  // the prefix compares byte for byte
      {"IFoo", "GET_Value", "IFoo.GET_Value"},
      {"IFoo", "get_", "IFoo."},
      {"IFoo", "put", "IFoo.put"},
      {"IFoo", "", "IFoo."},
      {"IFoo", "get_put_X", "IFoo.put_X"},  // only one prefix is stripped
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.method);
    const CMethodDescriptor d(kIid, c.interfaceName, c.method);
    EXPECT_EQ(d.PropertyKey, c.key);
    EXPECT_EQ(d.MethodName, c.method);
    EXPECT_EQ(d.InterfaceName, c.interfaceName);
    EXPECT_EQ(d.InterfaceId, kIid);
  }
}

// TryTop reports an empty stack with a null pointer, Top with an exception, and the provider
// passes that exception on to its caller.
TEST(CallContextStack, EmptyStackHasNoCurrentCall) {
  CCallContextStack stack;
  EXPECT_EQ(stack.TryTop(), nullptr);
  try {
    stack.Top();
    // Without this line the test would also pass if Top returned normally.
    FAIL() << "expected CHrException";
  } catch (const CHrException& e) {
    EXPECT_EQ(e.hr, E_FAIL);
  }
  CCallContextStackProvider provider(stack);
  EXPECT_THROW(provider.GetCurrentCallContext(), CHrException);
  stack.Pop();  // popping an empty stack does nothing
  EXPECT_EQ(stack.Depth(), 0u);
}

TEST(CallContextStack, NestedCallsDeeperThanTenPushAndPopInOrder) {
  CCallContextStack stack;
  // The stack hands back descriptor addresses, so the descriptors are held by pointer: growing the
  // vector moves the pointers, not the objects.
  std::vector<std::unique_ptr<CMethodDescriptor>> descriptors;
  for (int i = 0; i < 25; ++i)
    descriptors.push_back(std::make_unique<CMethodDescriptor>(kIid, "IFoo", "M" + std::to_string(i)));

  // Each level checks its own descriptor is on top before and after the
  // levels below it run.
  std::function<void(int)> call = [&](int level) {
    if (level == 25) return;
    CCallContextScope scope(stack, *descriptors[level]);
    EXPECT_EQ(stack.Top(), descriptors[level].get());
    call(level + 1);
    EXPECT_EQ(stack.Top(), descriptors[level].get());
    // Levels count from 0, so level 24 runs at depth 25.
    EXPECT_EQ(stack.Depth(), static_cast<std::size_t>(level + 1));
  };
  call(0);
  EXPECT_EQ(stack.Depth(), 0u);
}

TEST(CallContextStack, ScopePopsWhenTheMemberThrows) {
  CCallContextStack stack;
  const CMethodDescriptor initialize(kIid, "IIviDriver", "Initialize");
  const CMethodDescriptor reset(kIid, "IIviDriverUtility", "Reset");
  CCallContextScope outer(stack, initialize);
  try {
    // Unwinding destroys this scope before the handler is entered, which leaves the outer call on
    // top.
    CCallContextScope inner(stack, reset);
    EXPECT_EQ(stack.Top()->MethodName, "Reset");
    throw std::runtime_error("member failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(stack.Top()->MethodName, "Initialize");
  EXPECT_EQ(stack.Depth(), 1u);
}
