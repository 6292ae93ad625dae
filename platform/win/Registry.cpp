/*
 * Keeps two registry trees, machine and user, in memory and mirrors them in one text file that
 * several processes may share. Reads take m_mutex, re-read the file if its id has changed, then
 * walk the trees. Writes pass through Mutate, which locks the file, reloads, applies the change
 * and saves, so a change builds on what the file holds now. CBatch locks and reloads once for many
 * changes and saves at its outermost Commit. With an empty path the trees live in memory only.
 * Methods ending in Locked expect m_mutex to be held.
 */
#include "platform/win/Registry.h"

#include <cstdlib>
#include <new>
#include <optional>
#include <utility>

#include "platform/win/RegistryText.h"
#include "platform/win/Text.h"

namespace {

using Node = RegistryNode;
constexpr std::string_view kClasses = "Software\\Classes";

// Empty pieces are dropped, so "\A\\B\" gives A and B, the same names NextSegment yields one at a
// time.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::string_view s : SplitKeepEmpty(path, '\\')) {
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

// The next key name of `path`, which loses it and the "\" before it; empty at the end.
std::string_view NextSegment(std::string_view& path) {
  const size_t start = path.find_first_not_of('\\');
  if (start == std::string_view::npos) {
    path = {};
    return {};
  }
  path.remove_prefix(start);
  const std::string_view seg = path.substr(0, path.find('\\'));
  path.remove_prefix(seg.size());
  return seg;
}

// Reads walk the path in place: a look-up allocates nothing.
Node* Find(Node* root, std::string_view path) {
  Node* n = root;
  for (std::string_view seg = NextSegment(path); !seg.empty(); seg = NextSegment(path)) {
    auto it = n->keys.find(seg);
    if (it == n->keys.end()) return nullptr;
    n = it->second.get();
  }
  return n;
}

// The key, created when needed; null (and nothing created) when it would be
// deeper than the registry allows.
Node* Create(Node* root, std::string_view path) {
  if (Segments(path).size() > kRegistryMaxDepth) return nullptr;
  Node* n = root;
  for (std::string_view seg = NextSegment(path); !seg.empty(); seg = NextSegment(path)) {
    auto it = n->keys.find(seg);
    if (it == n->keys.end()) it = n->keys.emplace(std::string(seg), std::make_unique<Node>()).first;
    n = it->second.get();
  }
  return n;
}

std::string Join(std::string_view a, std::string_view b) {
  std::string s(a);
  if (!b.empty()) {
    s += '\\';
    s += b;
  }
  return s;
}

// A value as the file keeps it: the field its type does not use is empty.
RegValue Kept(const RegValue& v) {
  if (v.type == REG_DWORD) return RegValue{REG_DWORD, {}, v.dword};
  return RegValue{v.type, v.text, 0};
}

}  // namespace

CRegistry::CRegistry() = default;

CRegistry::CRegistry(std::string filePath) : CRegistry() { Open(std::move(filePath)); }

CRegistry::~CRegistry() = default;

CRegistry& CRegistry::Process() {
  static CRegistry* reg = [] {
    auto* r = new CRegistry;  // never destroyed: used until the process ends
    r->Open(DefaultFilePath());
    return r;
  }();
  return *reg;
}

std::string CRegistry::DefaultFilePath() {
  // This variable counts even when set to an empty string; the resulting empty path gives a
  // registry without a file. The other two are passed over when empty.
  if (const char* env = std::getenv("ORTOLM_REGISTRY")) return env;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/ortolm/registry";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/ortolm/registry";
  return {};
}

LSTATUS CRegistry::Open(std::string filePath) {
  std::lock_guard lock(m_mutex);
  m_path = std::move(filePath);
  // Cleared before loading, so a failed load leaves an empty registry instead of the previous
  // file's keys.
  m_trees = RegistryTrees{};
  m_fileId = {};
  m_fileError.clear();
  return LoadLocked();
}

LSTATUS CRegistry::Reload() {
  std::lock_guard lock(m_mutex);
  return LoadLocked();
}

std::string CRegistry::LastFileError() const {
  std::lock_guard lock(m_mutex);
  return m_fileError;
}

LSTATUS CRegistry::LoadLocked() const {
  m_loadError = ERROR_SUCCESS;
  if (m_path.empty()) return ERROR_SUCCESS;
  std::string text;
  SharedFileId id;
  std::string error;
  LSTATUS st = ReadSharedFile(m_path, kRegistryMaxFileBytes, text, id, error);
  if (st == ERROR_FILE_NOT_FOUND) {  // no file yet: an empty registry
    m_trees = RegistryTrees{};
    m_fileId = {};
    return ERROR_SUCCESS;
  }
  if (st == ERROR_SUCCESS) {
    // Parsed into a separate object, so malformed text cannot leave m_trees half filled.
    RegistryTrees trees;
    RegistryTextError malformed;
    if (ParseRegistryText(text, trees, malformed)) {
      m_trees = std::move(trees);
      m_fileId = id;
      return ERROR_SUCCESS;
    }
    st = ERROR_INVALID_DATA;
    error = m_path + ": " + malformed.Describe();
  }
  // The tree stays as it was; the file is read again once it changes.
  m_loadError = st;
  m_fileError = std::move(error);
  // Remembering the id of the unusable file keeps RefreshLocked from reading it again at each
  // query.
  m_fileId = StatSharedFile(m_path);
  return st;
}

void CRegistry::RefreshLocked() const {
  // Inside a batch the trees may hold changes not yet saved, and a reload would drop them.
  if (m_path.empty() || m_batchDepth > 0) return;
  if (StatSharedFile(m_path) != m_fileId) LoadLocked();
}

// The lock comes before the load: loaded earlier, the trees could miss another process's write,
// and the save would then overwrite it. A file that cannot be parsed fails here, so the change
// does not replace it.
LSTATUS CRegistry::BeginChangeLocked(CSharedFileLock& lock) {
  const LSTATUS st = lock.Acquire(m_path, m_lockWait, m_fileError);
  return st != ERROR_SUCCESS ? st : LoadLocked();
}

LSTATUS CRegistry::SaveLocked() {
  std::string text;
  RegistryTextError tooLarge;
  LSTATUS st = ERROR_CANTWRITE;
  if (!WriteRegistryText(m_trees, text, tooLarge)) {
    m_fileError = m_path + ": " + tooLarge.Describe();
  } else {
    st = ReplaceSharedFile(m_path, text, m_fileId, m_fileError);
  }
  if (st != ERROR_SUCCESS) LoadLocked();  // undoes the change: the file still holds what it held
  return st;
}

// Runs fn, one change to the trees, under m_mutex in one of three ways: within an open batch, in
// memory only, or with the file locked, reloaded and saved. fn must leave the trees unchanged when
// it returns an error, because that error is passed on without a reload.
template <class Fn>
LSTATUS CRegistry::Mutate(Fn&& fn) {
  std::lock_guard lock(m_mutex);
  if (m_okWrites == 0) return m_failCode;
  try {
    if (m_batchDepth > 0) {
      if (m_batchStatus != ERROR_SUCCESS) return m_batchStatus;
      const LSTATUS st = fn();
      if (st != ERROR_SUCCESS) return st;
      m_batchChanged = true;
    } else if (m_path.empty()) {
      const LSTATUS st = fn();
      if (st != ERROR_SUCCESS) return st;
    } else {
      CSharedFileLock fileLock;
      LSTATUS st = BeginChangeLocked(fileLock);
      if (st == ERROR_SUCCESS) st = fn();
      if (st == ERROR_SUCCESS) st = SaveLocked();
      if (st != ERROR_SUCCESS) return st;
    }
  } catch (const std::bad_alloc&) {
    // Memory may run out halfway through a change, so the trees are read back from the file. In a
    // batch this would throw away its earlier changes.
    if (m_batchDepth == 0) LoadLocked();
    return ERROR_OUTOFMEMORY;
  }
  // Only changes that got this far use up the allowance; -1 means no limit and is not decremented.
  if (m_okWrites > 0) --m_okWrites;
  return ERROR_SUCCESS;
}

// The batch holds m_mutex from here on, while Mutate and the queries lock it again on the same
// thread, so the mutex must be recursive. Only the outermost batch locks and loads the file; a
// nested one just raises the depth.
CRegistry::CBatch::CBatch(CRegistry& registry) : m_registry(registry), m_lock(registry.m_mutex) {
  if (m_registry.m_batchDepth++ > 0) return;
  m_registry.m_batchChanged = false;
  m_registry.m_batchStatus = ERROR_SUCCESS;
  if (m_registry.m_path.empty()) return;
  m_registry.m_batchStatus = m_registry.BeginChangeLocked(m_registry.m_batchLock);
  if (m_registry.m_batchStatus != ERROR_SUCCESS) m_fileError = m_registry.m_fileError;
}

LSTATUS CRegistry::CBatch::Status() const { return m_registry.m_batchStatus; }

// With two nested batches the inner Commit takes the depth from 2 to 1 and writes nothing; the
// outer one takes it to 0 and saves. A second call on the same batch does nothing and returns
// ERROR_SUCCESS. A failed start is reported by Status, not here.
LSTATUS CRegistry::CBatch::Commit() {
  if (!std::exchange(m_open, false)) return ERROR_SUCCESS;
  CRegistry& r = m_registry;
  LSTATUS st = ERROR_SUCCESS;
  if (--r.m_batchDepth == 0) {
    if (r.m_batchStatus == ERROR_SUCCESS && r.m_batchChanged && !r.m_path.empty()) st = r.SaveLocked();
    if (st != ERROR_SUCCESS) m_fileError = r.m_fileError;
    r.m_batchLock.Release();
  }
  m_lock.unlock();
  return st;
}

// Limits how many more changes succeed: with 2, two go through and later ones return code until
// this is called again. A negative count lifts the limit. Changes in a batch count one by one.
void CRegistry::FailWritesAfter(int okWrites, LSTATUS code) {
  std::lock_guard lock(m_mutex);
  m_okWrites = okWrites < 0 ? -1 : okWrites;
  m_failCode = code;
}

void CRegistry::SetLockWait(std::chrono::milliseconds wait) {
  std::lock_guard lock(m_mutex);
  m_lockWait = wait;
}

// Where a (root, path) lives: HKEY_CLASSES_ROOT is the merged view of the
// user's and the machine's "Software\Classes".
namespace {
struct Place {
  Node* root;
  std::string path;
};

// Lists the user's place first, which gives it precedence in the merged view. An unknown root
// gives an empty list, which callers turn into ERROR_INVALID_HANDLE.
std::vector<Place> ReadPlaces(Node* machine, Node* user, HKEY root, std::string_view path) {
  switch (root) {
    case HKEY_LOCAL_MACHINE: return {{machine, std::string(path)}};
    case HKEY_CURRENT_USER: return {{user, std::string(path)}};
    case HKEY_CLASSES_ROOT: return {{user, Join(kClasses, path)}, {machine, Join(kClasses, path)}};
    default: return {};
  }
}

// Calls `visit(key)` for each existing key a read of (root, path) sees, the
// user's before the machine's, until it returns true. False for an unknown
// root. The same keys as ReadPlaces names, found without building a path.
template <class Visit>
bool VisitReadKeys(Node* machine, Node* user, HKEY root, std::string_view path, Visit visit) {
  switch (root) {
    case HKEY_LOCAL_MACHINE:
    case HKEY_CURRENT_USER:
      // A missing key still returns true; false is kept for an unknown root, so GetValue can tell
      // the two apart.
      if (Node* n = Find(root == HKEY_LOCAL_MACHINE ? machine : user, path)) visit(n);
      return true;
    case HKEY_CLASSES_ROOT:
      for (Node* tree : {user, machine}) {
        Node* classes = Find(tree, kClasses);
        Node* n = classes ? Find(classes, path) : nullptr;
        if (n && visit(n)) break;
      }
      return true;
    default: return false;
  }
}

// Picks the place for a write: the first one where the key exists, otherwise the last. Under
// HKEY_CLASSES_ROOT a key the user's tree already has is therefore written there, while a new key
// goes to the machine's tree.
std::optional<Place> WritePlace(Node* machine, Node* user, HKEY root, std::string_view path) {
  auto places = ReadPlaces(machine, user, root, path);
  if (places.empty()) return std::nullopt;
  for (const Place& p : places) {
    if (Find(p.root, p.path)) return p;
  }
  return places.back();
}
}  // namespace

LSTATUS CRegistry::Clear() {
  return Mutate([&] {
    m_trees = RegistryTrees{};
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
}

LSTATUS CRegistry::CreateKey(HKEY root, std::string_view path) {
  return Mutate([&]() -> LSTATUS {
    auto place = WritePlace(&m_trees.machine, &m_trees.user, root, path);
    if (!place) return ERROR_INVALID_HANDLE;
    // For HKEY_CLASSES_ROOT the path already carries Software\Classes when the depth is checked,
    // so two of the allowed levels are used up.
    return Create(place->root, place->path) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  });
}

bool CRegistry::KeyExists(HKEY root, std::string_view path) const {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  bool found = false;
  VisitReadKeys(&m_trees.machine, &m_trees.user, root, path, [&](Node*) { return found = true; });
  return found;
}

LSTATUS CRegistry::SetValue(HKEY root, std::string_view path, std::string_view name, const RegValue& value) {
  return Mutate([&]() -> LSTATUS {
    auto place = WritePlace(&m_trees.machine, &m_trees.user, root, path);
    if (!place) return ERROR_INVALID_HANDLE;
    Node* key = Create(place->root, place->path);
    if (!key) return ERROR_INVALID_PARAMETER;
    // Kept empties the unused field, so the value in memory matches what the file keeps. A name
    // already present keeps its old spelling.
    key->values.insert_or_assign(std::string(name), Kept(value));
    return ERROR_SUCCESS;
  });
}

LSTATUS CRegistry::SetString(HKEY root, std::string_view path, std::string_view name, std::string_view text,
                             DWORD type) {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_PARAMETER;
  return SetValue(root, path, name, RegValue{type, std::string(text), 0});
}

LSTATUS CRegistry::SetDword(HKEY root, std::string_view path, std::string_view name, DWORD value) {
  return SetValue(root, path, name, RegValue{REG_DWORD, {}, value});
}

LSTATUS CRegistry::GetValue(HKEY root, std::string_view path, std::string_view name, RegValue* out) const {
  if (!out) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  const RegValue* found = nullptr;
  // In the merged view a user key without this value does not hide the machine's value; the search
  // goes on.
  const bool known = VisitReadKeys(&m_trees.machine, &m_trees.user, root, path, [&](Node* n) {
    auto it = n->values.find(name);
    if (it != n->values.end()) found = &it->second;
    return found != nullptr;
  });
  if (!known) return ERROR_INVALID_HANDLE;
  if (!found) return ERROR_FILE_NOT_FOUND;
  *out = *found;
  return ERROR_SUCCESS;
}

LSTATUS CRegistry::GetString(HKEY root, std::string_view path, std::string_view name, std::string* out) const {
  if (!out) return ERROR_INVALID_PARAMETER;
  // Read into a local first, so *out stays untouched when the type is wrong.
  RegValue v;
  const LSTATUS st = GetValue(root, path, name, &v);
  if (st != ERROR_SUCCESS) return st;
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
  *out = std::move(v.text);
  return ERROR_SUCCESS;
}

LSTATUS CRegistry::GetDword(HKEY root, std::string_view path, std::string_view name, DWORD* out) const {
  if (!out) return ERROR_INVALID_PARAMETER;
  RegValue v;
  const LSTATUS st = GetValue(root, path, name, &v);
  if (st != ERROR_SUCCESS) return st;
  if (v.type != REG_DWORD) return ERROR_UNSUPPORTED_TYPE;
  *out = v.dword;
  return ERROR_SUCCESS;
}

LSTATUS CRegistry::DeleteValue(HKEY root, std::string_view path, std::string_view name) {
  return Mutate([&]() -> LSTATUS {
    const auto places = ReadPlaces(&m_trees.machine, &m_trees.user, root, path);
    if (places.empty()) return ERROR_INVALID_HANDLE;
    bool any = false;
    // Erased in both trees of the merged view; otherwise the machine's value would show once the
    // user's is gone.
    for (const Place& p : places) {
      if (Node* n = Find(p.root, p.path)) any |= n->values.erase(std::string(name)) > 0;
    }
    return any ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

namespace {
// Removes the key at `path` below `root` (not the root itself): with or
// without its subkeys as `tree` says.
LSTATUS RemoveKey(Node* root, std::string_view path, bool tree) {
  auto segs = Segments(path);
  // An empty path names the root, which cannot be removed: a tree delete empties it, a plain
  // delete is refused.
  if (segs.empty()) {
    if (!tree) return ERROR_ACCESS_DENIED;
    root->keys.clear();
    root->values.clear();
    return ERROR_SUCCESS;
  }
  Node* parent = root;
  for (size_t i = 0; i + 1 < segs.size(); ++i) {
    auto it = parent->keys.find(segs[i]);
    if (it == parent->keys.end()) return ERROR_FILE_NOT_FOUND;
    parent = it->second.get();
  }
  auto it = parent->keys.find(segs.back());
  if (it == parent->keys.end()) return ERROR_FILE_NOT_FOUND;
  if (!tree && !it->second->keys.empty()) return ERROR_KEY_HAS_CHILDREN;
  parent->keys.erase(it);
  return ERROR_SUCCESS;
}
}  // namespace

LSTATUS CRegistry::DeleteKey(HKEY root, std::string_view path) {
  return Mutate([&]() -> LSTATUS {
    const auto places = ReadPlaces(&m_trees.machine, &m_trees.user, root, path);
    if (places.empty()) return ERROR_INVALID_HANDLE;
    LSTATUS result = ERROR_FILE_NOT_FOUND;
    for (const Place& p : places) {
      const LSTATUS st = RemoveKey(p.root, p.path, false);
      // Success in either tree wins, and another error beats not found. With subkeys in the user's
      // key and no machine key the result is ERROR_KEY_HAS_CHILDREN.
      if (st == ERROR_SUCCESS || result == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) result = st;
    }
    return result;
  });
}

LSTATUS CRegistry::DeleteTree(HKEY root, std::string_view path) {
  return Mutate([&]() -> LSTATUS {
    const auto places = ReadPlaces(&m_trees.machine, &m_trees.user, root, path);
    if (places.empty()) return ERROR_INVALID_HANDLE;
    bool any = false;
    // The |= does not short-circuit, so both trees are handled even when the first one held the
    // key.
    for (const Place& p : places) any |= RemoveKey(p.root, p.path, true) == ERROR_SUCCESS;
    return any ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

// member selects the map, keys or values, so both enumerations share the merge. An unknown root
// gives ERROR_FILE_NOT_FOUND here, unlike in GetValue, and *out is then empty.
template <class Map>
LSTATUS CRegistry::EnumNames(HKEY root, std::string_view path, std::vector<std::string>* out,
                             Map Node::*member) const {
  if (!out) return ERROR_INVALID_PARAMETER;
  out->clear();
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  // At most two keys (the merged view), each map sorted without regard to case.
  const Map* maps[2] = {};
  size_t count = 0;
  VisitReadKeys(&m_trees.machine, &m_trees.user, root, path, [&](Node* n) {
    maps[count++] = &(n->*member);
    return false;
  });
  if (count == 0) return ERROR_FILE_NOT_FOUND;
  // Merged in order; a name both keys hold is listed once, as the first key spells it.
  static const Map kNone;
  const Map& first = *maps[0];
  const Map& second = count > 1 ? *maps[1] : kNone;
  out->reserve(first.size() + second.size());
  auto a = first.begin();
  auto b = second.begin();
  while (a != first.end() || b != second.end()) {
    // An exhausted side yields to the other; otherwise the smaller name goes first. User names
    // App, Zed and machine names app, Mid give App, Mid, Zed.
    const int order = a == first.end() ? 1 : b == second.end() ? -1 : CompareNoCase(a->first, b->first);
    if (order <= 0) {
      out->push_back(a->first);
      ++a;
      if (order == 0) ++b;
    } else {
      out->push_back(b->first);
      ++b;
    }
  }
  return ERROR_SUCCESS;
}

LSTATUS CRegistry::EnumSubKeys(HKEY root, std::string_view path, std::vector<std::string>* out) const {
  return EnumNames(root, path, out, &Node::keys);
}

LSTATUS CRegistry::EnumValueNames(HKEY root, std::string_view path, std::vector<std::string>* out) const {
  return EnumNames(root, path, out, &Node::values);
}

// A non-empty environment variable wins over the machine tree of the process-wide registry; a
// failed registry read gives "".
std::string GetIviStandardRootDir() {
  if (const char* env = std::getenv("IVI_STANDARD_ROOT_DIR"); env && *env) return env;
  std::string dir;
  if (CRegistry::Process().GetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", "IviStandardRootDir", &dir) !=
      ERROR_SUCCESS)
    return {};
  // The value must fit 260 bytes with its terminating zero.
  if (dir.size() > 259) return {};
  return dir;
}
