// The registry's tree: keys (names compared case-insensitively in ASCII,
// stored with their case) holding values, below two roots. The registry
// (platform/win/Registry.h) keeps one; the file text (RegistryText.h) is read
// into one and written from one.
//
// No operation on a tree recurses: a tree of any depth is freed, written and
// walked with a stack of its own.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "platform/win/Text.h"
#include "platform/win/WinError.h"

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

struct RegValue {
  DWORD type = REG_NONE;
  std::string text;  // REG_SZ / REG_EXPAND_SZ (ISO-8859-1, no terminator) and the bytes of any other type
  DWORD dword = 0;   // REG_DWORD
};

// How deep keys nest below a root (a root's subkeys are at level 1), as on
// the systems whose registry this stands in for. Deeper keys are refused.
inline constexpr std::size_t kRegistryMaxDepth = 512;

struct RegistryNode {
  std::map<std::string, std::unique_ptr<RegistryNode>, LessNoCase> keys;
  std::map<std::string, RegValue, LessNoCase> values;

  RegistryNode() = default;
  RegistryNode(RegistryNode&&) = default;
  RegistryNode& operator=(RegistryNode&&) = default;
  // Frees the subkeys one by one, not by nested destructor calls.
  ~RegistryNode();
};

struct RegistryTrees {
  RegistryNode machine;  // HKEY_LOCAL_MACHINE
  RegistryNode user;     // HKEY_CURRENT_USER
};
