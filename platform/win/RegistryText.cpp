/*
 * Turns registry text into the two trees and back, and frees a tree's nodes. Reading goes line by
 * line: a '[' line picks or creates the current key, and a value line adds to it. The result is
 * built in a local tree that reaches the caller only after the last line. The line parsers return
 * a reason, or nullopt for success, and ParseRegistryText adds the line number. Writing walks each
 * root with an explicit stack, and CLines checks the size caps after each line.
 */
#include "platform/win/RegistryText.h"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "platform/com/Guid.h"

RegistryNode::~RegistryNode() {
  std::vector<std::unique_ptr<RegistryNode>> pending;
  for (auto& [name, child] : keys) pending.push_back(std::move(child));
  keys.clear();
  while (!pending.empty()) {
    std::unique_ptr<RegistryNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& [name, child] : node->keys) pending.push_back(std::move(child));
    // Must happen before node dies at the end of this turn. Its destructor walks keys again and
    // would put the moved-from, now null, entries on its own pending list and dereference them.
    // With the map empty it has nothing to do, so a chain a\b\c is freed as a, then b, then c.
    node->keys.clear();
  }
}

namespace {

constexpr std::string_view kFileHead = "ORTOLM REGISTRY 1";
constexpr std::string_view kMachine = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kUser = "HKEY_CURRENT_USER";
// How much of a piece of the file a reason quotes.
constexpr std::size_t kQuoted = 64;

std::string Quote(std::string_view s) {
  std::string q = "'";
  q.append(s.substr(0, kQuoted));
  if (s.size() > kQuoted) q += "...";
  return q + "'";
}

// ReadQuoted stops at the first '"' and the text is split at each newline, so neither may stand
// raw in a name or text. A raw '%' would start an escape, and a raw '\' would split a key name in
// two.
bool NeedsEscape(unsigned char c, bool inKeyName) {
  return c < 0x20 || c >= 0x7F || c == '\\' || c == '"' || c == '%' || (inKeyName && c == ']');
}

void AppendEscaped(std::string& out, std::string_view s, bool inKeyName) {
  for (char ch : s) {
    // Unsigned before the shift: where char is signed, byte 0xE9 would be negative and index
    // outside kHex. Here it gives 14 and 9, so "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (!NeedsEscape(c, inKeyName)) {
      out.push_back(ch);
      continue;
    }
    constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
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
    // "%5C" gives 5 * 16 + 12 = 92, a backslash. The decoded byte is not scanned again, so "%2541"
    // becomes "%41".
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

constexpr std::string_view kBadEscape = "a '%' must be followed by two hex digits";

// Reads a quoted, escaped text at `p`; `p` ends after the closing quote.
std::optional<std::string_view> ReadQuoted(std::string_view line, size_t& p, std::string& out) {
  if (p >= line.size() || line[p] != '"') return "expected a quoted text";
  const size_t close = line.find('"', p + 1);
  if (close == std::string_view::npos) return "a quoted text has no closing quote";
  if (!Unescape(line.substr(p + 1, close - p - 1), out)) return kBadEscape;
  p = close + 1;
  return std::nullopt;
}

// The forms of a value's type, in the order they are tried.
struct TypeForm {
  std::string_view prefix;
  DWORD type;
};
// Shared by the reader, the writer and BinaryType, so a form added here is read, written and
// refused as a "bin" number. It suits only types whose data sits in RegValue::text.
constexpr TypeForm kTextForms[] = {{"sz:", REG_SZ}, {"expand_sz:", REG_EXPAND_SZ}};
constexpr std::string_view kDwordForm = "dword:";

// The type number of "bin<N>:"; a reason when it is no type this form writes.
std::optional<std::string> BinaryType(std::string_view number, DWORD& type) {
  const std::string shown = Quote("bin" + std::string(number));
  uint64_t n = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return "value type " + shown + " is not a decimal number";
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so n is at most 0xFFFFFFFF before the next multiply and 64 bits
    // cannot overflow, however long the number is. 4294967295 passes, 4294967296 does not.
    if (n > 0xFFFFFFFFu) return "value type " + shown + " does not fit 32 bits";
  }
  if (number.empty()) return "value type " + shown + " has no number";
  type = static_cast<DWORD>(n);
  // WriteKey writes this type from the dword field, so bytes read through "bin4" would be lost at
  // the next save. The number is compared, not its spelling, so "bin04" is refused too.
  if (type == REG_DWORD) return "unknown value type " + shown + ": a DWORD is written dword:<8 hex digits>";
  for (const TypeForm& f : kTextForms) {
    if (type == f.type)
      return "unknown value type " + shown + ": type " + std::to_string(type) + " is written " +
             std::string(f.prefix) + "\"<text>\"";
  }
  return std::nullopt;
}

// One value line; a reason when it is malformed.
std::optional<std::string> ParseValue(std::string_view line, std::string& name, RegValue& v) {
  size_t p = 0;
  if (auto why = ReadQuoted(line, p, name)) return "a value line starts with its quoted name: " + std::string(*why);
  if (p >= line.size() || line[p] != '=') return "a value name is followed by '='";
  std::string_view rest = line.substr(p + 1);
  if (rest.starts_with(kDwordForm)) {
    rest.remove_prefix(kDwordForm.size());
    DWORD d = 0;
    for (char c : rest) {
      const int h = ortolm::detail::HexDigit(c);
      if (h < 0) return "a dword value is 8 hex digits";
      d = d * 16 + static_cast<DWORD>(h);
    }
    // Tested after the loop: a longer run of digits has pushed its first ones out of d by now, but
    // is refused here. "0000002A" passes as 2 * 16 + 10 = 42.
    if (rest.size() != 8) return "a dword value is 8 hex digits";
    v = RegValue{REG_DWORD, {}, d};
    return std::nullopt;
  }
  std::optional<DWORD> type;
  for (const TypeForm& f : kTextForms) {
    if (rest.starts_with(f.prefix)) {
      type = f.type;
      rest.remove_prefix(f.prefix.size());
      break;
    }
  }
  if (!type) {
    const size_t colon = rest.find(':');
    const std::string_view form = rest.substr(0, colon);
    if (colon == std::string_view::npos || !form.starts_with("bin")) return "unknown value type " + Quote(form);
    DWORD n = 0;
    if (auto why = BinaryType(form.substr(3), n)) return why;
    type = n;
    rest.remove_prefix(colon + 1);
  }
  size_t q = 0;
  std::string text;
  if (auto why = ReadQuoted(rest, q, text)) return "the data of a value: " + std::string(*why);
  if (q != rest.size()) return "nothing may follow the quoted data of a value";
  v = RegValue{*type, std::move(text), 0};
  return std::nullopt;
}

// A key line "[root\a\b]": the key, created when needed; a reason when malformed.
std::optional<std::string> ParseKey(std::string_view line, RegistryTrees& trees, RegistryNode*& key) {
  // A lone "[" fails here, so past this test the line has at least two characters and size() - 2
  // cannot wrap.
  if (line.back() != ']') return "a key line ends with ']'";
  std::string_view path = line.substr(1, line.size() - 2);
  const std::string_view rootName = path.substr(0, path.find('\\'));
  path.remove_prefix(rootName.size());
  RegistryNode* node = rootName == kMachine ? &trees.machine : rootName == kUser ? &trees.user : nullptr;
  if (!node) return "unknown root key " + Quote(rootName);
  std::size_t depth = 0;
  std::string name;
  while (!path.empty()) {
    path.remove_prefix(1);  // the '\'
    const std::string_view segment = path.substr(0, path.find('\\'));
    path.remove_prefix(segment.size());
    // Doubled and trailing separators add no level, so they do not count towards the depth.
    if (segment.empty()) continue;
    if (++depth > kRegistryMaxDepth)
      return "keys nested deeper than " + std::to_string(kRegistryMaxDepth) + " levels";
    if (!Unescape(segment, name)) return std::string(kBadEscape);
    // The map compares without case, so a later "\IVI" lands in the key first read as "\ivi",
    // which keeps its first spelling.
    auto it = node->keys.find(name);
    if (it == node->keys.end()) it = node->keys.emplace(name, std::make_unique<RegistryNode>()).first;
    node = it->second.get();
  }
  key = node;
  return std::nullopt;
}

std::optional<std::string> ParseLine(std::string_view line, RegistryTrees& trees, RegistryNode*& key) {
  if (line.front() == '[') return ParseKey(line, trees, key);
  if (!key) return "a value outside any key";
  std::string name;
  RegValue v;
  if (auto why = ParseValue(line, name, v)) return why;
  // emplace refuses a name already there, whatever the case of its letters. It may have moved name
  // away by then, so the reason takes the spelling from the line.
  if (!key->values.emplace(std::move(name), std::move(v)).second)
    return "value " + Quote(line.substr(1, line.find('"', 1) - 1)) + " is given twice in this key";
  return std::nullopt;
}

std::string TooLong(std::size_t cap) { return "longer than " + std::to_string(cap) + " bytes"; }

// Writes text lines and checks them against the caps.
class CLines {
 public:
  explicit CLines(std::string& out) : m_out(out) {}
  void Begin() { m_start = m_out.size(); }
  // Ends the line begun last; false when a cap is passed.
  bool End(RegistryTextError& error) {
    m_out.push_back('\n');
    ++m_line;
    // The newline just added is not counted, which matches the reader: it measures a line without
    // its newline. A line of exactly the cap passes on both sides.
    if (m_out.size() - m_start - 1 > kRegistryMaxLineBytes) {
      error = {m_line, "would be " + TooLong(kRegistryMaxLineBytes)};
      return false;
    }
    if (m_out.size() > kRegistryMaxFileBytes) {
      error = {0, "the registry would be " + TooLong(kRegistryMaxFileBytes)};
      return false;
    }
    return true;
  }

 private:
  std::string& m_out;
  std::size_t m_start = 0;
  std::size_t m_line = 0;
};

bool WriteKey(CLines& lines, std::string& out, const std::string& path, const RegistryNode& key,
              RegistryTextError& error) {
  // An empty root has no subkeys either, so it still gets its line. The path arrives already
  // escaped; value names and data are escaped below.
  if (!key.values.empty() || key.keys.empty()) {
    lines.Begin();
    out.append("[").append(path).append("]");
    if (!lines.End(error)) return false;
  }
  for (const auto& [name, v] : key.values) {
    lines.Begin();
    out.push_back('"');
    AppendEscaped(out, name, false);
    out.append("\"=");
    if (v.type == REG_DWORD) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%08X", v.dword);
      out.append(kDwordForm).append(buf);
    } else {
      const TypeForm* form = nullptr;
      for (const TypeForm& f : kTextForms) form = v.type == f.type ? &f : form;
      if (form) {
        out.append(form->prefix);
      } else {
        out.append("bin").append(std::to_string(v.type)).append(":");
      }
      out.push_back('"');
      AppendEscaped(out, v.text, false);
      out.push_back('"');
    }
    if (!lines.End(error)) return false;
  }
  return true;
}

// Writes a root and everything below it, depth first, with a stack of its own.
bool WriteRoot(CLines& lines, std::string& out, std::string_view rootName, const RegistryNode& root,
               RegistryTextError& error) {
  struct Frame {
    const RegistryNode* key;
    decltype(root.keys.begin()) next;
    std::size_t pathLength;
  };
  std::string path(rootName);
  if (!WriteKey(lines, out, path, root, error)) return false;
  std::vector<Frame> stack{{&root, root.keys.begin(), path.size()}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.key->keys.end()) {
      stack.pop_back();
      continue;
    }
    // The step to the next child comes before the push below, which may move the stack's storage
    // and leave top dangling. The names name and child refer to the map, not to the frame.
    const auto& [name, child] = *top.next++;
    // Cuts off what an earlier child left: back at the machine root, "HKEY_LOCAL_MACHINE\A\B"
    // shrinks to its first 18 characters before "\C" is added.
    path.resize(top.pathLength);
    path.push_back('\\');
    AppendEscaped(path, name, true);
    if (!WriteKey(lines, out, path, *child, error)) return false;
    stack.push_back({child.get(), child->keys.begin(), path.size()});
  }
  return true;
}

}  // namespace

std::string RegistryTextError::Describe() const {
  return line == 0 ? reason : "line " + std::to_string(line) + ": " + reason;
}

bool ParseRegistryText(std::string_view text, RegistryTrees& out, RegistryTextError& error) {
  if (text.size() > kRegistryMaxFileBytes) {
    error = {0, TooLong(kRegistryMaxFileBytes)};
    return false;
  }
  RegistryTrees trees;
  // Null until the first key line, which makes a value before it an error. It points into the
  // local trees, so it must not be used once they are moved out.
  RegistryNode* key = nullptr;
  std::size_t lineNumber = 0;
  // The lineNumber test gives an empty text one turn, so it is refused for its missing first line.
  // After a final newline pos equals the size, so no extra empty line is read.
  for (std::size_t pos = 0; pos < text.size() || lineNumber == 0;) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    if (line.size() > kRegistryMaxLineBytes) {
      error = {lineNumber, TooLong(kRegistryMaxLineBytes)};
      return false;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (lineNumber == 1) {
      if (line == kFileHead) continue;
      error = {1, "not a registry file: the first line is not \"" + std::string(kFileHead) + "\""};
      return false;
    }
    if (line.empty() || line.front() == ';') continue;
    if (auto why = ParseLine(line, trees, key)) {
      error = {lineNumber, std::move(*why)};
      return false;
    }
  }
  out = std::move(trees);
  return true;
}

// On failure out keeps the part written so far, so it is usable only when this returns true.
bool WriteRegistryText(const RegistryTrees& trees, std::string& out, RegistryTextError& error) {
  out.clear();
  CLines lines(out);
  lines.Begin();
  out.append(kFileHead);
  return lines.End(error) && WriteRoot(lines, out, kMachine, trees.machine, error) &&
         WriteRoot(lines, out, kUser, trees.user, error);
}
