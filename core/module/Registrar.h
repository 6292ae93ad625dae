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

// Runs `changes` (a callable returning an HRESULT) as one change of the
// registry's file (CRegistry::CBatch). Returns the first failure: of the start
// (the file's lock and its read), of the changes, or of the write. A failure
// that came from the file leaves its description (the file, the line, the
// reason) in `fileError` when given.
template <class Fn>
HRESULT ChangeRegistry(CRegistry& registry, Fn&& changes, std::string* fileError = nullptr) {
  const auto fromStatus = [](LSTATUS st) { return HRESULT_FROM_WIN32(static_cast<uint32_t>(st)); };
  CRegistry::CBatch batch(registry);
  HRESULT hr = fromStatus(batch.Status());
  if (SUCCEEDED(hr)) hr = changes();
  const HRESULT written = fromStatus(batch.Commit());
  if (SUCCEEDED(hr)) hr = written;
  if (fileError) *fileError = batch.FileError();
  return hr;
}

class CRegistrar {
 public:
  // perUser: the keys go below HKEY_CURRENT_USER\Software\Classes, else below
  // HKEY_LOCAL_MACHINE\Software\Classes (both seen through HKEY_CLASSES_ROOT).
  CRegistrar(CRegistry& registry, bool perUser) : m_registry(registry), m_perUser(perUser) {}

  // Writes the script in row order, as one change of the registry's file: a
  // replaced key is deleted with its subkeys first. Stops at the first failure
  // and returns it (the rows before it are written).
  HRESULT Register(std::span<const ScriptRow> script, const Replacements& replacements);
  // Deletes, with their subkeys, the script's keys that are not kept (a key
  // already gone counts as removed), as one change of the registry's file.
  // Goes on after a failure and returns the first.
  HRESULT Unregister(std::span<const ScriptRow> script, const Replacements& replacements);

 private:
  HKEY Root() const { return m_perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
  HRESULT KeyPath(std::string_view key, const Replacements& replacements, std::string* out) const;
  HRESULT RegisterRows(std::span<const ScriptRow> script, const Replacements& replacements);
  HRESULT UnregisterRows(std::span<const ScriptRow> script, const Replacements& replacements);

  CRegistry& m_registry;
  bool m_perUser;
};

}  // namespace ortolm
