#include "platform/win/Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <optional>
#include <sys/stat.h>

#include "platform/com/Guid.h"
#include "platform/win/Crt.h"
#include "platform/win/Text.h"

struct CRegistry::Node {
  std::map<std::string, std::unique_ptr<Node>, LessNoCase> keys;
  std::map<std::string, RegValue, LessNoCase> values;

  std::unique_ptr<Node> Clone() const {
    auto n = std::make_unique<Node>();
    n->values = values;
    for (const auto& [name, child] : keys) n->keys.emplace(name, child->Clone());
    return n;
  }
};

namespace {

using Node = CRegistry::Node;
constexpr std::string_view kClasses = "Software\\Classes";
constexpr std::string_view kFileHead = "ORTOLM REGISTRY 1";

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

Node* Create(Node* root, std::string_view path) {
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

// --- file text ---------------------------------------------------------------------

bool NeedsEscape(unsigned char c, bool inName) {
  return c < 0x20 || c >= 0x7F || c == '\\' || c == '"' || c == '%' || (inName && c == ']');
}

std::string Escape(std::string_view s, bool inName) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (NeedsEscape(c, inName)) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

bool Unescape(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return false;
    const int hi = ortolm::detail::HexDigit(s[i + 1]);
    const int lo = ortolm::detail::HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

void WriteNode(std::ostream& os, const Node& n, const std::string& path) {
  os << '[' << path << "]\n";
  for (const auto& [name, v] : n.values) {
    os << '"' << Escape(name, false) << "\"=";
    switch (v.type) {
      case REG_DWORD: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08X", v.dword);
        os << "dword:" << buf;
        break;
      }
      case REG_SZ: os << "sz:\"" << Escape(v.text, false) << '"'; break;
      case REG_EXPAND_SZ: os << "expand_sz:\"" << Escape(v.text, false) << '"'; break;
      default: os << "bin" << v.type << ":\"" << Escape(v.text, false) << '"'; break;
    }
    os << '\n';
  }
  for (const auto& [name, child] : n.keys) WriteNode(os, *child, path + "\\" + Escape(name, true));
}

// Reads a quoted, escaped text at `p` in `line`; p ends after the closing quote.
bool ReadQuoted(std::string_view line, size_t& p, std::string& out) {
  if (p >= line.size() || line[p] != '"') return false;
  const size_t close = line.find('"', p + 1);
  if (close == std::string_view::npos) return false;
  if (!Unescape(line.substr(p + 1, close - p - 1), out)) return false;
  p = close + 1;
  return true;
}

bool ParseValue(std::string_view line, std::string& name, RegValue& v) {
  size_t p = 0;
  if (!ReadQuoted(line, p, name)) return false;
  if (p >= line.size() || line[p] != '=') return false;
  std::string_view rest = line.substr(p + 1);
  if (rest.starts_with("dword:")) {
    rest.remove_prefix(6);
    if (rest.size() != 8) return false;
    DWORD d = 0;
    for (char c : rest) {
      const int h = ortolm::detail::HexDigit(c);
      if (h < 0) return false;
      d = d * 16 + static_cast<DWORD>(h);
    }
    v = RegValue{REG_DWORD, {}, d};
    return true;
  }
  DWORD type = 0;
  if (rest.starts_with("sz:")) {
    type = REG_SZ;
    rest.remove_prefix(3);
  } else if (rest.starts_with("expand_sz:")) {
    type = REG_EXPAND_SZ;
    rest.remove_prefix(10);
  } else if (rest.starts_with("bin")) {
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    char* end = nullptr;
    const std::string num(rest.substr(3, colon - 3));
    type = CrtStrtoul(num.c_str(), &end, 10);
    if (num.empty() || *end) return false;
    rest.remove_prefix(colon + 1);
  } else {
    return false;
  }
  size_t q = 0;
  std::string text;
  if (!ReadQuoted(rest, q, text) || q != rest.size()) return false;
  v = RegValue{type, std::move(text), 0};
  return true;
}

struct Trees {
  std::unique_ptr<Node> machine;
  std::unique_ptr<Node> user;
};

bool ParseFile(std::istream& in, Trees& t) {
  std::string line;
  if (!std::getline(in, line) || line != kFileHead) return false;
  t.machine = std::make_unique<Node>();
  t.user = std::make_unique<Node>();
  Node* current = nullptr;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return false;
      std::string_view path(line);
      path = path.substr(1, path.size() - 2);
      const size_t slash = path.find('\\');
      const std::string_view rootName = path.substr(0, slash);
      Node* root = rootName == "HKEY_LOCAL_MACHINE" ? t.machine.get()
                   : rootName == "HKEY_CURRENT_USER" ? t.user.get()
                                                     : nullptr;
      if (!root) return false;
      current = root;
      if (slash != std::string_view::npos) {
        for (std::string_view seg : Segments(path.substr(slash + 1))) {
          std::string name;
          if (!Unescape(seg, name) || name.empty()) return false;
          current = Create(current, name);
        }
      }
      continue;
    }
    if (!current) return false;
    std::string name;
    RegValue v;
    if (!ParseValue(line, name, v)) return false;
    current->values.insert_or_assign(std::move(name), std::move(v));
  }
  return true;
}

bool MakeParentDirs(const std::string& path) {
  for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1)) {
    const std::string dir = path.substr(0, p);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

CRegistry::CRegistry() : m_machine(std::make_unique<Node>()), m_user(std::make_unique<Node>()) {}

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
  if (const char* env = std::getenv("ORTOLM_REGISTRY")) return env;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/ortolm/registry";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/ortolm/registry";
  return {};
}

LSTATUS CRegistry::Open(std::string filePath) {
  std::lock_guard lock(m_mutex);
  m_path = std::move(filePath);
  m_machine = std::make_unique<Node>();
  m_user = std::make_unique<Node>();
  return LoadLocked();
}

LSTATUS CRegistry::Reload() {
  std::lock_guard lock(m_mutex);
  return LoadLocked();
}

LSTATUS CRegistry::LoadLocked() {
  const LSTATUS st = ReadFileLocked();
  // A file we cannot read is never overwritten: changes fail until it is read.
  m_loadError = st;
  return st;
}

LSTATUS CRegistry::ReadFileLocked() {
  if (m_path.empty()) return ERROR_SUCCESS;
  std::ifstream in(m_path, std::ios::binary);
  if (!in) {
    struct stat st {};
    if (stat(m_path.c_str(), &st) != 0) {  // no file yet: an empty registry
      m_machine = std::make_unique<Node>();
      m_user = std::make_unique<Node>();
      return ERROR_SUCCESS;
    }
    return ERROR_CANTREAD;
  }
  Trees t;
  if (!ParseFile(in, t)) return ERROR_INVALID_DATA;
  m_machine = std::move(t.machine);
  m_user = std::move(t.user);
  return ERROR_SUCCESS;
}

LSTATUS CRegistry::SaveLocked() const {
  if (m_path.empty()) return ERROR_SUCCESS;
  std::ostringstream os;
  os << kFileHead << '\n';
  WriteNode(os, *m_machine, "HKEY_LOCAL_MACHINE");
  WriteNode(os, *m_user, "HKEY_CURRENT_USER");
  const std::string text = os.str();
  if (!MakeParentDirs(m_path)) return ERROR_CANTWRITE;
  const std::string tmp = m_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return ERROR_CANTWRITE;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return ERROR_CANTWRITE;
    }
  }
  if (std::rename(tmp.c_str(), m_path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

template <class Fn>
LSTATUS CRegistry::Mutate(Fn&& fn) {
  std::lock_guard lock(m_mutex);
  if (m_loadError != ERROR_SUCCESS) return m_loadError;
  if (m_okWrites == 0) return m_failCode;
  try {
    // Keep the old trees so a change the file cannot take is undone.
    std::unique_ptr<Node> oldMachine = m_path.empty() ? nullptr : m_machine->Clone();
    std::unique_ptr<Node> oldUser = m_path.empty() ? nullptr : m_user->Clone();
    const LSTATUS st = fn();
    if (st != ERROR_SUCCESS) return st;
    const LSTATUS saved = SaveLocked();
    if (saved != ERROR_SUCCESS) {
      m_machine = std::move(oldMachine);
      m_user = std::move(oldUser);
      return saved;
    }
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  if (m_okWrites > 0) --m_okWrites;
  return ERROR_SUCCESS;
}

void CRegistry::FailWritesAfter(int okWrites, LSTATUS code) {
  std::lock_guard lock(m_mutex);
  m_okWrites = okWrites < 0 ? -1 : okWrites;
  m_failCode = code;
}

// Where a (root, path) lives: HKEY_CLASSES_ROOT is the merged view of the
// user's and the machine's "Software\Classes".
namespace {
struct Place {
  Node* root;
  std::string path;
};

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
    m_machine = std::make_unique<Node>();
    m_user = std::make_unique<Node>();
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
}

LSTATUS CRegistry::CreateKey(HKEY root, std::string_view path) {
  return Mutate([&]() -> LSTATUS {
    auto place = WritePlace(m_machine.get(), m_user.get(), root, path);
    if (!place) return ERROR_INVALID_HANDLE;
    Create(place->root, place->path);
    return ERROR_SUCCESS;
  });
}

bool CRegistry::KeyExists(HKEY root, std::string_view path) const {
  std::lock_guard lock(m_mutex);
  bool found = false;
  VisitReadKeys(m_machine.get(), m_user.get(), root, path, [&](Node*) { return found = true; });
  return found;
}

LSTATUS CRegistry::SetValue(HKEY root, std::string_view path, std::string_view name, const RegValue& value) {
  return Mutate([&]() -> LSTATUS {
    auto place = WritePlace(m_machine.get(), m_user.get(), root, path);
    if (!place) return ERROR_INVALID_HANDLE;
    Create(place->root, place->path)->values.insert_or_assign(std::string(name), value);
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
  const RegValue* found = nullptr;
  const bool known = VisitReadKeys(m_machine.get(), m_user.get(), root, path, [&](Node* n) {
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
    const auto places = ReadPlaces(m_machine.get(), m_user.get(), root, path);
    if (places.empty()) return ERROR_INVALID_HANDLE;
    bool any = false;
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
    const auto places = ReadPlaces(m_machine.get(), m_user.get(), root, path);
    if (places.empty()) return ERROR_INVALID_HANDLE;
    LSTATUS result = ERROR_FILE_NOT_FOUND;
    for (const Place& p : places) {
      const LSTATUS st = RemoveKey(p.root, p.path, false);
      if (st == ERROR_SUCCESS || result == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) result = st;
    }
    return result;
  });
}

LSTATUS CRegistry::DeleteTree(HKEY root, std::string_view path) {
  return Mutate([&]() -> LSTATUS {
    const auto places = ReadPlaces(m_machine.get(), m_user.get(), root, path);
    if (places.empty()) return ERROR_INVALID_HANDLE;
    bool any = false;
    for (const Place& p : places) any |= RemoveKey(p.root, p.path, true) == ERROR_SUCCESS;
    return any ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

template <class Map>
LSTATUS CRegistry::EnumNames(HKEY root, std::string_view path, std::vector<std::string>* out,
                             Map Node::*member) const {
  if (!out) return ERROR_INVALID_PARAMETER;
  out->clear();
  std::lock_guard lock(m_mutex);
  // At most two keys (the merged view), each map sorted without regard to case.
  const Map* maps[2] = {};
  size_t count = 0;
  VisitReadKeys(m_machine.get(), m_user.get(), root, path, [&](Node* n) {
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
