// The static record of one repeated capability a class can hold: the name
// under which its instances are stored in the parent's child map, the
// factory that makes one instance, and the instance names known before any
// discovery.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

class CNode;
class CRepCap;

struct CRepCapDescriptor {
  // The child-map key of the instances ("OrvaneTolmOutputChannel").
  std::string_view Name;
  // A new instance holding one reference, which the caller takes over; null
  // when it cannot be made.
  CRepCap* (*Factory)();
  // Instance names known before discovery (may be null: none).
  std::vector<std::string> (*StaticNames)(CNode& parent, const CRepCapDescriptor& descriptor);
};

// A class's repeated capabilities, in table order.
using RepCapDescriptorTable = std::span<const CRepCapDescriptor* const>;
