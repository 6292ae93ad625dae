// The registry: an in-memory tree of keys (names compared case-insensitively in
// ASCII, stored with their case) holding string and DWORD values, with an
// optional file behind it.
//
// Roots: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are trees of their own;
// HKEY_CLASSES_ROOT is the merged view of HKEY_CURRENT_USER\Software\Classes
// (read first) and HKEY_LOCAL_MACHINE\Software\Classes (where new keys go).
// Paths use "\" between key names; leading/trailing "\" are ignored.
// The value name "" is the key's default value.
//
// The process registry (CRegistry::Process()) is backed by the file named by
// ORTOLM_REGISTRY, else $XDG_CONFIG_HOME/ortolm/registry, else
// ~/.config/ortolm/registry. ORTOLM_REGISTRY set to "" keeps it in memory only.
// The file is read at first use; every successful change is written back at
// once (a change the file cannot take is undone and reported).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/WinError.h"

enum HKEY : uint32_t {
  HKEY_CLASSES_ROOT = 0x80000000u,
  HKEY_CURRENT_USER = 0x80000001u,
  HKEY_LOCAL_MACHINE = 0x80000002u,
};

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

struct RegValue {
  DWORD type = REG_NONE;
  std::string text;  // REG_SZ / REG_EXPAND_SZ (ISO-8859-1, no terminator) and REG_BINARY bytes
  DWORD dword = 0;   // REG_DWORD
};

class CRegistry {
 public:
  CRegistry();                                // memory only
  explicit CRegistry(std::string filePath);   // backed by the file (read now; missing = empty)
  ~CRegistry();
  CRegistry(const CRegistry&) = delete;
  CRegistry& operator=(const CRegistry&) = delete;

  // The registry of this process (see above).
  static CRegistry& Process();
  // The file the process registry uses by the environment rules; "" for memory only.
  static std::string DefaultFilePath();

  // Switches the file behind this registry: the tree is replaced by the
  // file's content ("" = memory only; the tree is emptied).
  LSTATUS Open(std::string filePath);
  const std::string& FilePath() const noexcept { return m_path; }
  // Reads the file again (ERROR_SUCCESS for a missing file, the tree is empty then;
  // ERROR_INVALID_DATA for a damaged file: the tree is left unchanged and every
  // change fails with that code until a read succeeds, so the file is never
  // overwritten with less than it held).
  LSTATUS Reload();
  // Empties the tree (and the file behind it).
  LSTATUS Clear();

  LSTATUS CreateKey(HKEY root, std::string_view path);
  bool KeyExists(HKEY root, std::string_view path) const;
  // Creates the key when needed.
  LSTATUS SetValue(HKEY root, std::string_view path, std::string_view name, const RegValue& value);
  LSTATUS SetString(HKEY root, std::string_view path, std::string_view name, std::string_view text,
                    DWORD type = REG_SZ);
  LSTATUS SetDword(HKEY root, std::string_view path, std::string_view name, DWORD value);
  // ERROR_FILE_NOT_FOUND when the key or value is missing.
  LSTATUS GetValue(HKEY root, std::string_view path, std::string_view name, RegValue* out) const;
  // ERROR_UNSUPPORTED_TYPE when the value is not REG_SZ / REG_EXPAND_SZ (resp. REG_DWORD).
  LSTATUS GetString(HKEY root, std::string_view path, std::string_view name, std::string* out) const;
  LSTATUS GetDword(HKEY root, std::string_view path, std::string_view name, DWORD* out) const;
  LSTATUS DeleteValue(HKEY root, std::string_view path, std::string_view name);
  // A key without subkeys; ERROR_KEY_HAS_CHILDREN otherwise, ERROR_FILE_NOT_FOUND when missing.
  LSTATUS DeleteKey(HKEY root, std::string_view path);
  // The key with everything below it; the root itself cannot be deleted (an
  // empty path empties the root).
  LSTATUS DeleteTree(HKEY root, std::string_view path);
  // Names as stored, in case-insensitive order.
  LSTATUS EnumSubKeys(HKEY root, std::string_view path, std::vector<std::string>* out) const;
  LSTATUS EnumValueNames(HKEY root, std::string_view path, std::vector<std::string>* out) const;

  // Test hook: after `okWrites` more successful changes every change fails with
  // `code` and changes nothing. A negative okWrites turns the hook off.
  void FailWritesAfter(int okWrites, LSTATUS code = ERROR_ACCESS_DENIED);

  struct Node;

 private:
  template <class Fn>
  LSTATUS Mutate(Fn&& fn);
  // The names of one member map (keys or values) of the key, merged over its places.
  template <class Map>
  LSTATUS EnumNames(HKEY root, std::string_view path, std::vector<std::string>* out, Map Node::*member) const;
  LSTATUS SaveLocked() const;
  LSTATUS LoadLocked();
  LSTATUS ReadFileLocked();

  mutable std::mutex m_mutex;
  std::string m_path;
  std::unique_ptr<Node> m_machine;
  std::unique_ptr<Node> m_user;
  LSTATUS m_loadError = ERROR_SUCCESS;
  int m_okWrites = -1;
  LSTATUS m_failCode = ERROR_ACCESS_DENIED;
};

// The IVI standard root folder: the environment variable IVI_STANDARD_ROOT_DIR
// when set and not empty, else HKEY_LOCAL_MACHINE\SOFTWARE\IVI value
// "IviStandardRootDir" of the process registry when it is a string of at most
// 259 characters; "" otherwise.
std::string GetIviStandardRootDir();
