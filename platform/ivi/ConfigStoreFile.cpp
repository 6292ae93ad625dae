/*
 * Turns the line-based text of a store file into ConfigStoreData and offers it as an in-memory
 * store. The factory at the end gives that store a loader, which reads the file and passes its
 * text to the parser line by line. A section header selects the session or module that the
 * statements after it fill, so their order matters. The first bad line ends the parse, and its
 * reason gains the line number and then the path on the way out. Virtual names entered twice in
 * one session are found by arithmetic on their ranges, without listing the names.
 */
#include "platform/ivi/ConfigStoreFile.h"

#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "platform/win/SharedFile.h"
#include "platform/win/Text.h"
#include "platform/win/WinError.h"

namespace {

std::optional<bool> ParseBool(std::string_view v) {
  if (EqualsNoCase(v, "true") || v == "1") return true;
  if (EqualsNoCase(v, "false") || v == "0") return false;
  return std::nullopt;
}

template <class T>
std::optional<T> ParseNumber(std::string_view v) {
  T value{};
  // from_chars accepts no leading '+', so it is dropped first.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  // The whole text must be used up: "12x" stops at 'x' and is refused, as is a value out of range
  // for T.
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
  return value;
}

// Splits "<head> = <value>" at the first '='.
bool SplitAssignment(std::string_view line, std::string_view& head, std::string_view& value) {
  // A value may itself contain '=': "DriverSetup = A=1" gives the value "A=1".
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  head = TrimView(line.substr(0, eq));
  value = TrimView(line.substr(eq + 1));
  return !head.empty();
}

// "<keyword> <rest>" with the keyword matched ignoring case.
bool TakeKeyword(std::string_view head, std::string_view keyword, std::string_view& rest) {
  // The blank after the keyword is required, so "Settings x" does not pass for "Setting". The size
  // test comes first because head[keyword.size()] must exist.
  if (head.size() <= keyword.size() || !StartsWithNoCase(head, keyword) || !IsCSpace(head[keyword.size()]))
    return false;
  rest = TrimView(head.substr(keyword.size()));
  return true;
}

// --- virtual names defined twice ------------------------------------------------

// The names one virtual-name entry, or one range of it, defines: the name
// itself, or the name followed by each number of the range ("%s%d", at most
// kConfigMaxVirtualRangeNames of them, as the driver enters them).
struct VirtualDefinition {
  std::string spelled;  // the name as written
  std::string lower;
  bool ranged = false;
  int64_t low = 0;
  int64_t high = 0;
  std::size_t line = 0;
};

// The number "%d" prints as `text`, when it prints one.
std::optional<int64_t> PrintedNumber(std::string_view text) {
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  // Forms that "%d" never prints, such as "007" or "-0", are refused because no range can enter
  // them. Ten digits are enough for any 32-bit value and cannot overflow the 64-bit sum.
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0') || text == "-0")
    return std::nullopt;
  int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return text.starts_with('-') ? -n : n;
}

// A number of `a`'s range whose name `b`'s range defines too: a's name + i is
// b's name + j, where b's name is a's name followed by `extra`.
std::optional<int64_t> SharedNumber(const VirtualDefinition& a, const VirtualDefinition& b, std::string_view extra) {
  // Clips candidate numbers to a's range and picks the lowest one left, if any.
  const auto overlap = [&](int64_t low, int64_t high) -> std::optional<int64_t> {
    low = std::max(low, a.low);
    high = std::min(high, a.high);
    return low <= high ? std::optional<int64_t>(low) : std::nullopt;
  };
  if (extra.empty()) return overlap(b.low, b.high);
  // b's number j is printed after `extra`, so it has no sign: j >= 0.
  const bool negative = extra.starts_with('-');
  const std::string_view lead = negative ? extra.substr(1) : extra;
  if (lead.empty()) return overlap(-b.high, -std::max<int64_t>(1, b.low));  // a's "-j" ("-0" is no number)
  const std::optional<int64_t> head = lead.starts_with('-') ? std::nullopt : PrintedNumber(lead);
  // After a head of 0 the combined text would be something like "05", which is not how a number is
  // printed.
  if (!head || *head == 0) return std::nullopt;
  // i = head * 10^k + j for each digit count k of j.
  for (int64_t power = 10, first = 0; power <= 10000000000; first = power, power *= 10) {
    // Beyond this bound head * power is outside the 32-bit numbers a range can hold, and stopping
    // here also keeps the product within 64 bits. The bound is slightly generous; overlap drops
    // what does not fit.
    if (*head > INT32_MAX / power + 1) break;
    // Example: a is "CH" with 0..200 and b is "CH1" with 5..12, so head is 1. For one-digit j the
    // limits are 5 and 9, base is 10, and the candidates are 15..19; the result is 15, the name
    // "CH15".
    const int64_t low = std::max(first, std::max<int64_t>(0, b.low)), high = std::min(power - 1, b.high);
    if (low > high) continue;
    const int64_t base = *head * power;
    // With a minus sign the limits change places: "CH-1" with j from 2 to 5 stands for the numbers
    // -15 to -12.
    if (auto i = negative ? overlap(-(base + high), -(base + low)) : overlap(base + low, base + high)) return i;
  }
  return std::nullopt;
}

// The name both definitions enter, when there is one.
std::optional<std::string> SharedName(const VirtualDefinition& a, const VirtualDefinition& b) {
  if (!a.ranged && !b.ranged) return a.lower == b.lower ? std::optional<std::string>(a.spelled) : std::nullopt;
  // r is ranged, and its name is no longer than the other's (o) when both are.
  const bool aFirst = a.ranged && (!b.ranged || a.lower.size() <= b.lower.size());
  const VirtualDefinition& r = aFirst ? a : b;
  const VirtualDefinition& o = aFirst ? b : a;
  // A name from r is r's name plus a number, so o's name must begin with r's for the two to meet.
  // "CH" with 1..4 against a plain "ch3" leaves "3", which is in range, and the result is "CH3".
  if (!o.lower.starts_with(r.lower)) return std::nullopt;
  const std::string_view extra = std::string_view(o.lower).substr(r.lower.size());
  std::optional<int64_t> i;
  if (!o.ranged) {
    i = PrintedNumber(extra);
    if (i && (*i < r.low || *i > r.high)) i.reset();
  } else {
    i = SharedNumber(r, o, extra);
  }
  return i ? std::optional<std::string>(r.spelled + std::to_string(*i)) : std::nullopt;
}

// Keeps the state that lasts from line to line: the section being filled and the names its session
// has defined. At most one of m_session and m_module is set, and both are null before the first
// header.
class CParser {
 public:
  explicit CParser(ConfigStoreData& out) : m_out(out) {}

  bool Line(std::string_view line, std::size_t number, std::string& error) {
    m_line = number;
    line = TrimView(line);
    // '#' and ';' start a comment only at the beginning of a line; further on they belong to the
    // value.
    if (line.empty() || line.front() == '#' || line.front() == ';') return true;
    if (line.front() == '[') return Section(line, error);
    std::string_view head, value;
    if (!SplitAssignment(line, head, value)) return Fail(error, "expected '<key> = <value>'");
    if (m_session == nullptr && m_module == nullptr) return Fail(error, "statement outside a section");
    std::string_view rest;
    // Tested before sessions and modules part ways, because both take settings.
    if (TakeKeyword(head, "Setting", rest)) return Setting(rest, value, error);
    if (m_session != nullptr) return SessionStatement(head, value, error);
    if (TakeKeyword(head, "PhysicalName", rest)) {
      // m_module cannot be null here: the checks above have dealt with a missing section and with
      // a session.
      m_module->PhysicalNames.push_back({std::string(rest), std::string(value)});
      return true;
    }
    return Fail(error, "unknown module statement");
  }

 private:
  bool Fail(std::string& error, std::string_view what) {
    error = std::string(what);
    return false;
  }

  bool Section(std::string_view line, std::string& error) {
    if (line.back() != ']') return Fail(error, "a section header ends with ']'");
    // A lone "[" has already failed the test above, so the line has at least two characters and
    // the length cannot wrap around.
    const std::string_view inner = TrimView(line.substr(1, line.size() - 2));
    std::string_view name;
    m_session = nullptr;
    m_module = nullptr;
    // Virtual names must be unique only within one session, so each header starts with an empty
    // list.
    m_defined.clear();
    if (TakeKeyword(inner, "Session", name)) {
      m_out.Sessions.emplace_back().Name = std::string(name);
      // This points into the vector and would dangle after a later append. Only this method
      // appends to Sessions and Modules, and it resets both pointers each time.
      m_session = &m_out.Sessions.back();
      return true;
    }
    if (TakeKeyword(inner, "Module", name)) {
      m_out.Modules.emplace_back().Name = std::string(name);
      m_module = &m_out.Modules.back();
      return true;
    }
    return Fail(error, "expected [Session <name>] or [Module <name>]");
  }

  bool Setting(std::string_view rest, std::string_view value, std::string& error) {
    // Only the first blank separates type from name, so a name may contain blanks: "Real Time Out"
    // is type "Real" with the name "Time Out".
    const std::size_t blank = rest.find_first_of(" \t");
    if (blank == std::string_view::npos) return Fail(error, "expected 'Setting <type> <name> = <value>'");
    ConfigDataComponentData setting;
    setting.Type = std::string(rest.substr(0, blank));
    setting.Name = std::string(TrimView(rest.substr(blank)));
    if (EqualsNoCase(setting.Type, "String")) {
      setting.Value = std::string(value);
    } else if (EqualsNoCase(setting.Type, "Integer")) {
      const auto n = ParseNumber<int32_t>(value);
      if (!n) return Fail(error, "an Integer setting needs a 32-bit decimal value");
      setting.Value = *n;
    } else if (EqualsNoCase(setting.Type, "Real")) {
      const auto d = ParseNumber<double>(value);
      if (!d) return Fail(error, "a Real setting needs a number");
      setting.Value = *d;
    } else if (EqualsNoCase(setting.Type, "Boolean")) {
      const auto b = ParseBool(value);
      if (!b) return Fail(error, "a Boolean setting needs true, false, 1 or 0");
      setting.Value = *b;
    }
    AddConfigurableInitialSetting(m_session ? m_session->DataComponents : m_module->DataComponents,
                                  std::move(setting));
    return true;
  }

  bool SessionStatement(std::string_view head, std::string_view value, std::string& error) {
    // The position in this list is the index into Flags, so the order must stay that of
    // ConfigSessionFlag.
    static constexpr std::array<std::string_view, kConfigSessionFlagCount> kFlags{
        "Cache", "InterchangeCheck", "QueryInstrStatus", "RangeCheck", "RecordCoercions", "Simulate"};
    for (std::size_t i = 0; i < kFlags.size(); ++i) {
      if (!EqualsNoCase(head, kFlags[i])) continue;
      const auto b = ParseBool(value);
      if (!b) return Fail(error, "an option value is true, false, 1 or 0");
      m_session->Flags[i] = *b ? VARIANT_TRUE : VARIANT_FALSE;
      return true;
    }
    std::string_view rest;
    if (EqualsNoCase(head, "HardwareAsset")) {
      m_session->HardwareAsset = std::string(value);
    } else if (EqualsNoCase(head, "SoftwareModule")) {
      m_session->SoftwareModule = std::string(value);
    } else if (EqualsNoCase(head, "DriverSetup")) {
      m_session->DriverSetup = std::string(value);
    } else if (TakeKeyword(head, "VirtualName", rest)) {
      return VirtualName(rest, value, error);
    } else {
      return Fail(error, "unknown session statement");
    }
    return true;
  }

  // "<map-to> [<low>..<high>@<first>, ...]"
  bool VirtualName(std::string_view name, std::string_view value, std::string& error) {
    ConfigVirtualNameData entry;
    entry.Name = std::string(name);
    const std::size_t blank = value.find_first_of(" \t");
    // Without a blank the position is npos, and substr then takes the whole value as the map-to
    // name, with no ranges.
    entry.MapTo = std::string(value.substr(0, blank));
    if (entry.MapTo.empty()) return Fail(error, "a virtual name needs a map-to name");
    if (blank != std::string_view::npos) {
      for (std::string_view range : SplitKeepEmpty(TrimView(value.substr(blank)), ',')) {
        range = TrimView(range);
        const std::size_t dots = range.find("..");
        const std::size_t at = range.find('@');
        // With '@' found after the dots, at - dots - 2 below cannot wrap around. "1..4@7" gives
        // low 1, high 4 and first physical index 7.
        if (dots == std::string_view::npos || at == std::string_view::npos || at < dots)
          return Fail(error, "a range is written <low>..<high>@<first physical index>");
        const auto low = ParseNumber<int32_t>(TrimView(range.substr(0, dots)));
        const auto high = ParseNumber<int32_t>(TrimView(range.substr(dots + 2, at - dots - 2)));
        const auto first = ParseNumber<int32_t>(TrimView(range.substr(at + 1)));
        if (!low || !high || !first) return Fail(error, "range bounds are 32-bit integers");
        entry.Ranges.push_back({*low, *high, *first});
      }
    }
    if (!Define(entry, error)) return false;
    m_session->VirtualNames.push_back(std::move(entry));
    return true;
  }

  // Records what the entry defines; fails when a name of it is defined already
  // in this session (ignoring case).
  bool Define(const ConfigVirtualNameData& entry, std::string& error) {
    std::vector<VirtualDefinition> defined;
    if (entry.Ranges.empty()) defined.push_back({entry.Name, ToLowerAscii(entry.Name), false, 0, 0, m_line});
    for (const ConfigVirtualRangeData& r : entry.Ranges) {
      // The sum is 64-bit because a Min near the top of int32_t would overflow. A range 0..100000
      // is cut to 0..65535, so its number 70000 does not count as defined.
      const int64_t last = std::min<int64_t>(r.Max, int64_t{r.Min} + kConfigMaxVirtualRangeNames - 1);
      // A range whose high bound is below its low bound defines no name and so cannot clash.
      if (r.Min <= last) defined.push_back({entry.Name, ToLowerAscii(entry.Name), true, r.Min, last, m_line});
    }
    for (const VirtualDefinition& d : defined) {
      for (const VirtualDefinition& earlier : m_defined) {
        if (auto name = SharedName(d, earlier))
          return Fail(error, "virtual name '" + *name + "' is already defined at line " + std::to_string(earlier.line));
      }
      // Added inside the loop so that the next range of the same entry is tested against this one
      // too: 1..4 followed by 3..6 fails at number 3.
      m_defined.push_back(d);
    }
    return true;
  }

  ConfigStoreData& m_out;
  ConfigDriverSessionData* m_session = nullptr;
  ConfigSoftwareModuleData* m_module = nullptr;
  std::vector<VirtualDefinition> m_defined;  // of the current session
  std::size_t m_line = 0;
};

}  // namespace

// Parses into a local object and moves it to `out` only after the last line, so a failure leaves
// `out` as it was.
bool ParseConfigStoreText(std::string_view text, ConfigStoreData& out, std::string& error) {
  // Some editors begin a UTF-8 file with a byte order mark: no part of line 1.
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  ConfigStoreData data;
  CParser parser(data);
  std::size_t lineNumber = 0;
  std::size_t pos = 0;
  // The <= sends empty text, or the empty piece after a final line break, through as one blank
  // line; pos then passes the size and the loop ends.
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    ++lineNumber;
    std::string what;
    if (!parser.Line(text.substr(pos, end - pos), lineNumber, what)) {
      error = "line " + std::to_string(lineNumber) + ": " + what;
      return false;
    }
    pos = end + 1;
  }
  out = std::move(data);
  return true;
}

// `error` may be null, and `out` changes only on success.
HRESULT LoadConfigStoreFile(std::string_view path, ConfigStoreData& out, std::string* error) {
  std::string text;
  SharedFileId id;
  std::string why;
  const LSTATUS st = ReadSharedFile(std::string(path), kConfigStoreMaxFileBytes, text, id, why);
  if (st != ERROR_SUCCESS) {
    if (error) *error = std::move(why);
    // The read error is passed on as an HRESULT so that IsNoConfigStore can tell a missing file or
    // path from other failures.
    return HRESULT_FROM_WIN32(static_cast<uint32_t>(st));
  }
  std::string message;
  if (!ParseConfigStoreText(text, out, message)) {
    if (error) *error = std::string(path) + ": " + message;
    // IsNoConfigStore does not accept this code, so a malformed file is a failure and not an
    // absent store.
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  return S_OK;
}

// The returned function owns its copy of the path and can be called repeatedly, making a new store
// each time. It returns S_OK without checking the file itself; a missing file is reported by the
// loader, which reads the location it is given, not the captured path.
ConfigStoreFactory MakeFileConfigStoreFactory(std::string path) {
  return [path = std::move(path)](std::shared_ptr<IConfigStore>& out) {
    ConfigStoreData empty;
    empty.MasterLocation = path;
    out = std::make_shared<CMemoryConfigStore>(
        std::move(empty), nullptr,
        [](std::string_view location, ConfigStoreData& data, std::string& error) {
          return LoadConfigStoreFile(location, data, &error);
        });
    return S_OK;
  };
}
