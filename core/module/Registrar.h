// Runs the module's registry scripts (resources/RegistryScripts.def) against a
// registry: registration writes every key and value of a script, unregistration
// removes the script's keys that are not kept.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/HResult.h"
#include "platform/win/Registry.h"

namespace ortolm {

enum class KeyMark { Plain, Kept, Replaced };

// One row of a script: a key declaration (isValue false) or a string value.
struct ScriptRow {
  bool isValue;
  std::string_view key;
  std::string_view name;  // values: "" is the default value
  std::string_view data;
  KeyMark mark;
};

// Name (without the percent signs) and text of a replacement.
using Replacements = std::vector<std::pair<std::string_view, std::string>>;

// Replaces every %NAME% of `text` in one pass (inserted text is not scanned
// again); E_INVALIDARG for a name that has no replacement or a lone '%'.
HRESULT ExpandScriptText(std::string_view text, const Replacements& replacements, std::string* out);

class CRegistrar {
 public:
  // perUser: the keys go below HKEY_CURRENT_USER\Software\Classes, else below
  // HKEY_LOCAL_MACHINE\Software\Classes (both seen through HKEY_CLASSES_ROOT).
  CRegistrar(CRegistry& registry, bool perUser) : m_registry(registry), m_perUser(perUser) {}

  // Writes the script in row order: a replaced key is deleted with its subkeys
  // first. Stops at the first failure and returns it.
  HRESULT Register(std::span<const ScriptRow> script, const Replacements& replacements);
  // Deletes, with their subkeys, the script's keys that are not kept (a key
  // already gone counts as removed). Goes on after a failure and returns the first.
  HRESULT Unregister(std::span<const ScriptRow> script, const Replacements& replacements);

 private:
  HKEY Root() const { return m_perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
  HRESULT KeyPath(std::string_view key, const Replacements& replacements, std::string* out) const;

  CRegistry& m_registry;
  bool m_perUser;
};

}  // namespace ortolm
