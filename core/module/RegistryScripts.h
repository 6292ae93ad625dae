// The module's registry scripts (resources/RegistryScripts.def) as tables of
// script rows for CRegistrar.
#pragma once

#include "core/module/Registrar.h"

namespace ortolm::scripts {

// Short names for the marks, usable as the mark argument of a key row.
inline constexpr KeyMark KEPT = KeyMark::Kept;
inline constexpr KeyMark REPLACED = KeyMark::Replaced;
#define ORTOLM_SCRIPT_KEY_(key, mark) ScriptRow{false, key, {}, {}, mark},
// Value rows carry Plain only to fill the field: the registrar reads the mark on key rows alone.
#define ORTOLM_SCRIPT_VALUE_(key, name, data) ScriptRow{true, key, name, data, KeyMark::Plain},
#include "resources/RegistryScripts.def"
// Resource 101.
inline constexpr ScriptRow kAppId[] = {ORTOLM_SCRIPT_APPID(ORTOLM_SCRIPT_KEY_, ORTOLM_SCRIPT_VALUE_)};
// Resources 102 and 103.
inline constexpr ScriptRow kClass[] = {ORTOLM_SCRIPT_CLASS(ORTOLM_SCRIPT_KEY_, ORTOLM_SCRIPT_VALUE_)};
inline constexpr ScriptRow kTypeLib[] = {ORTOLM_SCRIPT_TYPELIB(ORTOLM_SCRIPT_KEY_, ORTOLM_SCRIPT_VALUE_)};
// Run once per interface with its own IID and INTERFACE texts, while kTypeLib runs once with just
// the module's texts.
inline constexpr ScriptRow kInterface[] = {ORTOLM_SCRIPT_INTERFACE(ORTOLM_SCRIPT_KEY_, ORTOLM_SCRIPT_VALUE_)};
#undef ORTOLM_SCRIPT_VALUE_
#undef ORTOLM_SCRIPT_KEY_

}  // namespace ortolm::scripts
