// The call context of a driver: every member names itself with a constant
// CMethodDescriptor while it runs, so that code deep below it (the error
// reporter, the enumeration formatter) knows which interface member is being
// served.  The descriptors live on the driver's call-context stack; the top is
// the current call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

// The constant descriptor of one interface member.  Build it once per member
// (a function-local static) and keep it for the life of the module.
class CMethodDescriptor {
 public:
  // InterfaceId stays the first field: the error reporter reads it from the
  // top descriptor as the interface id of the error information.
  GUID InterfaceId;
  std::string InterfaceName;  // "IIviDCPwrOutput"
  std::string MethodName;     // "put_VoltageLevel", accessor prefix included
  std::string PropertyKey;    // "IIviDCPwrOutput.VoltageLevel"

  CMethodDescriptor(const GUID& interfaceId, std::string_view interfaceName, std::string_view methodName);

  // interface name + "." + member name without a leading "put_" or "get_"
  // (compared byte for byte: "Put_X" keeps its prefix).
  static std::string MakePropertyKey(std::string_view interfaceName, std::string_view methodName);
};

// Gives the current call's descriptor.  The driver answers the top of its
// stack (E_FAIL as CHrException when the stack is empty); a channel that is
// detached from its driver answers null.
class ICallContextProvider {
 public:
  virtual const CMethodDescriptor* GetCurrentCallContext() = 0;

 protected:
  ~ICallContextProvider() = default;
};

// The driver's call-context stack.  It holds pointers to static descriptors
// and owns none of them.  It has no lock of its own: every push, pop and look
// at the top happens inside a member call, which holds the driver's one lock
// (the member frame, the driver's final release), so the driver lock
// serialises it with everything else the call touches.
class CCallContextStack {
 public:
  CCallContextStack();
  CCallContextStack(const CCallContextStack&) = delete;
  CCallContextStack& operator=(const CCallContextStack&) = delete;

  // Adds the descriptor on top; throws std::bad_alloc (the member frame's
  // E_OUTOFMEMORY) and then leaves the stack unchanged.
  void Push(const CMethodDescriptor& descriptor) { m_stack.push_back(&descriptor); }
  // Removes the top, whichever descriptor it holds; does nothing when empty.
  void Pop() noexcept {
    if (!m_stack.empty()) m_stack.pop_back();
  }
  // The top descriptor; throws CHrException(E_FAIL) when the stack is empty.
  const CMethodDescriptor* Top() const {
    if (m_stack.empty()) ThrowHr(E_FAIL);
    return m_stack.back();
  }
  // The top descriptor or null when the stack is empty (never throws).
  const CMethodDescriptor* TryTop() const noexcept { return m_stack.empty() ? nullptr : m_stack.back(); }
  std::size_t Depth() const noexcept { return m_stack.size(); }

 private:
  std::vector<const CMethodDescriptor*> m_stack;
};

// A provider over one stack: what the driver root answers.
class CCallContextStackProvider : public ICallContextProvider {
 public:
  explicit CCallContextStackProvider(const CCallContextStack& stack) : m_stack(stack) {}
  const CMethodDescriptor* GetCurrentCallContext() override { return m_stack.Top(); }

 private:
  const CCallContextStack& m_stack;
};

// The scoped guard of one member call: pushes at construction, pops on every
// way out.  Construct it inside the object lock, after the descriptor exists.
class CCallContextScope {
 public:
  CCallContextScope(CCallContextStack& stack, const CMethodDescriptor& descriptor) : m_stack(stack) {
    m_stack.Push(descriptor);
  }
  ~CCallContextScope() { m_stack.Pop(); }
  CCallContextScope(const CCallContextScope&) = delete;
  CCallContextScope& operator=(const CCallContextScope&) = delete;

 private:
  CCallContextStack& m_stack;
};
