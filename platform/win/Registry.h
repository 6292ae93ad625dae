// The registry: a tree of keys (platform/win/RegistryTree.h) holding string,
// DWORD and other values, with an optional file behind it.
//
// Roots: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are trees of their own;
// HKEY_CLASSES_ROOT is the merged view of HKEY_CURRENT_USER\Software\Classes
// (read first) and HKEY_LOCAL_MACHINE\Software\Classes (where new keys go).
// Paths use "\" between key names; leading/trailing "\" are ignored. Keys
// nest at most kRegistryMaxDepth levels. The value name "" is the key's
// default value.
//
// The process registry (CRegistry::Process()) is backed by the file named by
// ORTOLM_REGISTRY, else $XDG_CONFIG_HOME/ortolm/registry, else
// ~/.config/ortolm/registry. ORTOLM_REGISTRY set to "" keeps it in memory only.
//
// The file is shared by every program that uses the driver. A change is a
// read-modify-write of the file under its writers' lock (platform/win/SharedFile.h):
// take the lock, read what the file holds now, apply the change, write the
// whole text to a new file of this writer's own and rename it over the file,
// release. So a change another program made is never lost, and writers wait
// for each other (at most the lock wait, 60 s) instead of failing. Reads see
// the file as it was last read whole; a read first reads it again when the
// file has been replaced or changed since. A batch (CBatch) makes many changes
// one read-modify-write.
//
// A file that cannot be read or is malformed (RegistryText.h) is never
// written over: every change fails (ERROR_INVALID_DATA for a malformed file)
// while it stays so, and LastFileError() names the file, the line and the
// reason; reads keep what was last read whole (nothing, when nothing was).
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/RegistryTree.h"
#include "platform/win/SharedFile.h"
#include "platform/win/WinError.h"

enum HKEY : uint32_t {
  HKEY_CLASSES_ROOT = 0x80000000u,
  HKEY_CURRENT_USER = 0x80000001u,
  HKEY_LOCAL_MACHINE = 0x80000002u,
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
  // ERROR_INVALID_DATA for a malformed file: the tree is left unchanged).
  LSTATUS Reload();
  // Empties the tree (and the file behind it).
  LSTATUS Clear();
  // The last failure of the file behind this registry: its path, and the
  // line and the reason ("/home/u/.config/ortolm/registry: line 3: ...").
  std::string LastFileError() const;

  // ERROR_INVALID_PARAMETER for a key deeper than kRegistryMaxDepth.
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

  // Many changes as one change of the file: the lock is taken and the file read
  // when the batch starts, the text written once when it is committed (when
  // anything changed). Meanwhile the changes this thread makes through the
  // registry only change the tree, and other threads' calls wait. Batches
  // nest: only the outermost one reads and writes.
  //   CRegistry::CBatch batch(registry);
  //   if (batch.Status() == ERROR_SUCCESS) { ...changes... }
  //   const LSTATUS written = batch.Commit();
  class CBatch {
   public:
    explicit CBatch(CRegistry& registry);
    ~CBatch() { Commit(); }
    CBatch(const CBatch&) = delete;
    CBatch& operator=(const CBatch&) = delete;
    // How the start went (the lock and the read); every change of the batch
    // fails with it when it is a failure.
    LSTATUS Status() const;
    // Writes what changed and ends the batch (once; later calls do nothing).
    // A failed write leaves the file as it was and the tree as the file is.
    LSTATUS Commit();
    // When the start or the write failed because of the file: what
    // LastFileError() said then; else empty.
    const std::string& FileError() const { return m_fileError; }

   private:
    CRegistry& m_registry;
    std::unique_lock<std::recursive_mutex> m_lock;
    bool m_open = true;
    std::string m_fileError;
  };

  // Test hook: after `okWrites` more successful changes every change fails with
  // `code` and changes nothing. A negative okWrites turns the hook off.
  void FailWritesAfter(int okWrites, LSTATUS code = ERROR_ACCESS_DENIED);
  // How long a change waits for another writer's lock of the file (default 60 s).
  void SetLockWait(std::chrono::milliseconds wait);

 private:
  template <class Fn>
  LSTATUS Mutate(Fn&& fn);
  // The names of one member map (keys or values) of the key, merged over its places.
  template <class Map>
  LSTATUS EnumNames(HKEY root, std::string_view path, std::vector<std::string>* out,
                    Map RegistryNode::*member) const;
  // Reads the file into the tree (see Reload).
  LSTATUS LoadLocked() const;
  // Reads the file again when it is no longer the one last read (not inside a batch).
  void RefreshLocked() const;
  // Takes the writers' lock and reads the file as it is now.
  LSTATUS BeginChangeLocked(CSharedFileLock& lock);
  // Writes the tree to the file; after a failure the tree is read back from the file.
  LSTATUS SaveLocked();

  mutable std::recursive_mutex m_mutex;
  std::string m_path;
  // What the file held at the last read or write, and which file that was.
  mutable RegistryTrees m_trees;
  mutable SharedFileId m_fileId;
  mutable LSTATUS m_loadError = ERROR_SUCCESS;
  mutable std::string m_fileError;
  int m_okWrites = -1;
  LSTATUS m_failCode = ERROR_ACCESS_DENIED;
  std::chrono::milliseconds m_lockWait{60000};
  // The batch in progress (of the thread that holds m_mutex).
  int m_batchDepth = 0;
  bool m_batchChanged = false;
  LSTATUS m_batchStatus = ERROR_SUCCESS;
  CSharedFileLock m_batchLock;
};

// The IVI standard root folder: the environment variable IVI_STANDARD_ROOT_DIR
// when set and not empty, else HKEY_LOCAL_MACHINE\SOFTWARE\IVI value
// "IviStandardRootDir" of the process registry when it is a string of at most
// 259 characters; "" otherwise.
std::string GetIviStandardRootDir();
