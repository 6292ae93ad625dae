/*
 * Turns script rows into registry calls below Software\Classes. Register and Unregister wrap their
 * row loops in ChangeRegistry; each loop builds a row's path with KeyPath, which fills in the
 * %NAME% parts through ExpandScriptText, and turns registry status codes into HRESULTs.
 */
#include "core/module/Registrar.h"

#include <algorithm>

namespace ortolm {
namespace {

constexpr std::string_view kClassesPrefix = "Software\\Classes\\";

HRESULT FromStatus(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<uint32_t>(status));
}

}  // namespace

// With X standing for 1, "a%X%b" appends "a", then "1", then goes on with "b" and gives "a1b". Two
// adjacent percent signs are an empty name, not an escaped sign. After a failure, out holds the
// text expanded so far.
HRESULT ExpandScriptText(std::string_view text, const Replacements& replacements, std::string* out) {
  out->clear();
  while (!text.empty()) {
    const size_t open = text.find('%');
    out->append(text.substr(0, open));
    if (open == std::string_view::npos) break;
    const size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) return E_INVALIDARG;
    const std::string_view name = text.substr(open + 1, close - open - 1);
    auto it = std::find_if(replacements.begin(), replacements.end(),
                           [&](const auto& r) { return r.first == name; });
    if (it == replacements.end()) return E_INVALIDARG;
    out->append(it->second);
    text.remove_prefix(close + 1);
  }
  return S_OK;
}

HRESULT CRegistrar::KeyPath(std::string_view key, const Replacements& replacements, std::string* out) const {
  std::string expanded;
  const HRESULT hr = ExpandScriptText(key, replacements, &expanded);
  if (FAILED(hr)) return hr;
  *out = std::string(kClassesPrefix) + expanded;
  return S_OK;
}

HRESULT CRegistrar::Register(std::span<const ScriptRow> script, const Replacements& replacements) {
  return HrFromException([&] { return ChangeRegistry(m_registry, [&] { return RegisterRows(script, replacements); }); });
}

HRESULT CRegistrar::RegisterRows(std::span<const ScriptRow> script, const Replacements& replacements) {
  std::string path;
  std::string data;
  for (const ScriptRow& row : script) {
    HRESULT hr = KeyPath(row.key, replacements, &path);
    if (FAILED(hr)) return hr;
    if (!row.isValue) {
      // Deleting first clears out old subkeys and values. A Replaced row must therefore stand
      // before the rows that fill its key, or it would delete what they wrote.
      if (row.mark == KeyMark::Replaced && m_registry.KeyExists(Root(), path)) {
        hr = FromStatus(m_registry.DeleteTree(Root(), path));
        if (FAILED(hr)) return hr;
      }
      hr = FromStatus(m_registry.CreateKey(Root(), path));
    } else {
      hr = ExpandScriptText(row.data, replacements, &data);
      if (SUCCEEDED(hr)) hr = FromStatus(m_registry.SetString(Root(), path, row.name, data));
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CRegistrar::Unregister(std::span<const ScriptRow> script, const Replacements& replacements) {
  return HrFromException(
      [&] { return ChangeRegistry(m_registry, [&] { return UnregisterRows(script, replacements); }); });
}

HRESULT CRegistrar::UnregisterRows(std::span<const ScriptRow> script, const Replacements& replacements) {
  HRESULT first = S_OK;
  std::string path;
  for (const ScriptRow& row : script) {
    // A key named by a kept declaration stays, whichever rows name it.
    const bool kept = std::any_of(script.begin(), script.end(), [&](const ScriptRow& r) {
      // Compares the keys as written in the script, before expansion, so both rows must spell the
      // key in exactly the same way.
      return !r.isValue && r.mark == KeyMark::Kept && r.key == row.key;
    });
    if (kept) continue;
    HRESULT hr = KeyPath(row.key, replacements, &path);
    // Value rows also reach this point, so a key can come up several times; once it is deleted,
    // the later rows find nothing and count as success.
    if (SUCCEEDED(hr) && m_registry.KeyExists(Root(), path)) hr = FromStatus(m_registry.DeleteTree(Root(), path));
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  return first;
}

}  // namespace ortolm
