// The registry-script registrar: a script is a table of rows (key, optional
// value, data, mark) run against the classes root to register or unregister.
// Keys and data may hold replacements "%NAME%" (e.g. "%MODULE%", "%APPID%",
// "%CLSID%"), so one script serves several classes; "%%" is "%".
//
// Register: rows in order; a key marked Replaced is deleted with its subkeys
// before its first row writes it; every key is created and its value set.
// The first failure stops and is returned (as an HRESULT).
// Unregister: the keys of the script in reverse order, each deleted with its
// subkeys unless marked Kept; a key that is already gone is no failure. Every
// key is tried; the first failure is returned.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/com/HResult.h"
#include "platform/win/Registry.h"

enum class RegMark { None, Kept, Replaced };

struct RegScriptRow {
  std::string_view key;        // below the classes root, "\" between names
  bool hasValue = false;       // false: the row only names the key
  std::string_view valueName;  // "" is the default value
  std::string_view data;       // REG_SZ text, with replacements
  RegMark mark = RegMark::None;
};

struct RegReplacement {
  std::string_view name;  // without the % signs
  std::string value;
};

// Where the classes live: HKEY_CLASSES_ROOT, or per user
// HKEY_CURRENT_USER\Software\Classes.
struct RegClassesTarget {
  bool perUser = false;
};

// Text with every "%NAME%" of `replacements` substituted; E_INVALIDARG (and
// `out` unchanged) for an unknown or unterminated name.
HRESULT ExpandRegistrarText(std::string_view text, std::span<const RegReplacement> replacements, std::string& out);

HRESULT RegistrarRegister(CRegistry& registry, RegClassesTarget target, std::span<const RegScriptRow> script,
                          std::span<const RegReplacement> replacements);
HRESULT RegistrarUnregister(CRegistry& registry, RegClassesTarget target, std::span<const RegScriptRow> script,
                            std::span<const RegReplacement> replacements);
