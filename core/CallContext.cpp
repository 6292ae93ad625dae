/*
 * Builds the descriptors that name interface members, fixing each property key at construction,
 * and gives the call-context stack its starting room.
 */
#include "core/CallContext.h"

CMethodDescriptor::CMethodDescriptor(const GUID& interfaceId, std::string_view interfaceName,
                                     std::string_view methodName)
    : InterfaceId(interfaceId),
      InterfaceName(interfaceName),
      MethodName(methodName),
      PropertyKey(MakePropertyKey(interfaceName, methodName)) {}

std::string CMethodDescriptor::MakePropertyKey(std::string_view interfaceName, std::string_view methodName) {
  std::string_view stripped = methodName;
  const std::string_view prefix = methodName.substr(0, 4);
  // One prefix at most is cut: "get_put_X" becomes "put_X", and a name under four characters stays
  // whole.
  if (prefix == "put_" || prefix == "get_") stripped.remove_prefix(4);
  std::string key;
  key.reserve(interfaceName.size() + 1 + stripped.size());
  key.append(interfaceName).append(".").append(stripped);
  return key;
}

CCallContextStack::CCallContextStack() { m_stack.reserve(10); }
