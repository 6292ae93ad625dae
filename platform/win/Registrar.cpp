/*
 * Runs a table of rows against a CRegistry to add or remove class keys. Both entry points expand a
 * row's placeholders first, then let Place turn the key into a root and path, and only then touch
 * the registry. Registry calls report LSTATUS, which FromStatus turns into an HRESULT. Rows are
 * applied one by one with no rollback, so rows done before a failure stay in effect.
 */
#include "platform/win/Registrar.h"

#include <vector>

#include "platform/win/Text.h"

namespace {

HRESULT FromStatus(LSTATUS st) {
  if (st == ERROR_SUCCESS) return S_OK;
  return HRESULT_FROM_WIN32(static_cast<uint32_t>(st));
}

struct Where {
  HKEY root;
  std::string path;
};

Where Place(RegClassesTarget target, std::string_view key) {
  // HKEY_CLASSES_ROOT is a merged view, so the choice of tree is left to CRegistry; the per-user
  // form names the user's tree outright.
  if (!target.perUser) return {HKEY_CLASSES_ROOT, std::string(key)};
  return {HKEY_CURRENT_USER, "Software\\Classes\\" + std::string(key)};
}

}  // namespace

HRESULT ExpandRegistrarText(std::string_view text, std::span<const RegReplacement> replacements, std::string& out) {
  return HrFromException([&]() -> HRESULT {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') {
        result.push_back(text[i]);
        continue;
      }
      const size_t close = text.find('%', i + 1);
      if (close == std::string_view::npos) return E_INVALIDARG;
      const std::string_view name = text.substr(i + 1, close - i - 1);
      if (name.empty()) {
        result.push_back('%');
      } else {
        const RegReplacement* found = nullptr;
        for (const RegReplacement& r : replacements) {
          // No break: when two replacements share a name, the later one wins.
          if (EqualsNoCase(r.name, name)) found = &r;
        }
        if (!found) return E_INVALIDARG;
        // The value is appended as it is; a "%" inside it is not expanded again.
        result += found->value;
      }
      i = close;
    }
    out = std::move(result);
    return S_OK;
  });
}

HRESULT RegistrarRegister(CRegistry& registry, RegClassesTarget target, std::span<const RegScriptRow> script,
                          std::span<const RegReplacement> replacements) {
  return HrFromException([&]() -> HRESULT {
    std::vector<std::string> replaced;  // keys already cleared in this run
    for (const RegScriptRow& row : script) {
      std::string key;
      HRESULT hr = ExpandRegistrarText(row.key, replacements, key);
      if (FAILED(hr)) return hr;
      const Where w = Place(target, key);
      // Several rows may name one key. Clearing it again at its second row would wipe what the
      // first row wrote, so cleared keys are remembered in expanded form and compared without
      // regard to case.
      if (row.mark == RegMark::Replaced) {
        bool done = false;
        for (const std::string& k : replaced) done |= EqualsNoCase(k, key);
        if (!done) {
          const LSTATUS st = registry.DeleteTree(w.root, w.path);
          if (st != ERROR_SUCCESS && st != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) return FromStatus(st);
          replaced.push_back(key);
        }
      }
      hr = FromStatus(registry.CreateKey(w.root, w.path));
      if (FAILED(hr)) return hr;
      if (row.hasValue) {
        std::string data;
        hr = ExpandRegistrarText(row.data, replacements, data);
        if (FAILED(hr)) return hr;
        hr = FromStatus(registry.SetString(w.root, w.path, row.valueName, data));
        if (FAILED(hr)) return hr;
      }
    }
    return S_OK;
  });
}

HRESULT RegistrarUnregister(CRegistry& registry, RegClassesTarget target, std::span<const RegScriptRow> script,
                            std::span<const RegReplacement> replacements) {
  return HrFromException([&]() -> HRESULT {
    HRESULT first = S_OK;
    // Backwards, so that in a script listing parents before children the deeper keys go first.
    for (auto it = script.rbegin(); it != script.rend(); ++it) {
      if (it->mark == RegMark::Kept) continue;
      std::string key;
      const HRESULT hr = ExpandRegistrarText(it->key, replacements, key);
      if (FAILED(hr)) {
        if (SUCCEEDED(first)) first = hr;
        continue;
      }
      const Where w = Place(target, key);
      const LSTATUS st = registry.DeleteTree(w.root, w.path);
      if (st != ERROR_SUCCESS && st != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND) && SUCCEEDED(first))
        first = FromStatus(st);
    }
    return first;
  });
}
