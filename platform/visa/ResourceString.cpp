/*
 * Turns a VISA resource name into a descriptor and a canonical name, or into an error text and
 * VI_ERROR_INV_RSRC_NAME. The text is split at "::"; the first field gives the interface and its
 * board number or device path, and the rest goes to the routine for that interface. Most of these
 * routines take the class keyword off the end first and then read what remains by position, so the
 * order of those two steps matters. The canonical name is rebuilt from the parsed values with
 * defaults filled in: "tcpip::scope" becomes "TCPIP0::scope::inst0::INSTR". The descriptor is
 * complete only when VI_SUCCESS is returned.
 */
#include "platform/visa/ResourceString.h"

#include "platform/win/Text.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace ortolm::visa {
namespace {

// Folds ASCII letters alone, so the result does not depend on the locale and bytes above 127 pass
// unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperCopy(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Upper(c);
  return r;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only, value within [lo, hi].
bool ParseDecimal(std::string_view s, uint32_t lo, uint32_t hi, uint32_t& value) {
  // Ten digits at most keep the sum below 10^10, far from overflowing 64 bits, so the range check
  // sees the true value. Leading zeros count towards the ten. `value` is written only on success.
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
  if (v < lo || v > hi) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// Decimal or "0x" hexadecimal, 16 bits.
bool ParseId16(std::string_view s, uint32_t& value) {
  // A bare "0x" is too short for this branch and fails as a decimal because of its 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    std::string_view h = s.substr(2);
    // Four hexadecimal digits are exactly 16 bits, so no range check is needed: "0x1A" gives 26,
    // and "0x0001A" is refused for its length.
    if (h.empty() || h.size() > 4) return false;
    auto [p, ec] = std::from_chars(h.data(), h.data() + h.size(), value, 16);
    // from_chars stops at the first character that is no digit and still reports success, so
    // "0x12G" is caught only by checking that it reached the end.
    return ec == std::errc() && p == h.data() + h.size();
  }
  return ParseDecimal(s, 0, 0xFFFF, value);
}

bool IsHostChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_';
}

// A host name, a dotted address or a bracketed IPv6 address. The brackets are
// kept in the canonical name and dropped from `host`.
bool ParseHost(std::string_view s, std::string& host) {
  if (s.empty()) return false;
  if (s.front() == '[') {
    if (s.size() < 3 || s.back() != ']') return false;
    std::string_view in = s.substr(1, s.size() - 2);
    // Letters past 'f' are let through for a zone name after '%', as in "%eth0".
    for (char c : in)
      if (!(IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.' || c == '%' ||
            IsHostChar(c)))
        return false;
    // Without a colon the brackets hold no IPv6 address, so a bracketed plain name is refused.
    if (in.find(':') == std::string_view::npos) return false;
    host.assign(in);
    return true;
  }
  for (char c : s)
    if (!IsHostChar(c)) return false;
  host.assign(s);
  return true;
}

// A device path below /dev: plain name characters, no empty, "." or ".."
// component, so that it cannot leave /dev. Single colons are allowed (as in
// /dev/serial/by-path names) but not at the end, where the "::" that follows
// in the canonical name would be read as ":" + "::".
bool IsDevicePath(std::string_view s) {
  constexpr std::string_view kDev = "/dev/";
  // The prefix test comes before back(), which must not be called on an empty view.
  if (s.size() > 128 || s.substr(0, kDev.size()) != kDev || s.back() == ':') return false;
  std::string_view rest = s.substr(kDev.size());
  // Checks one component per turn: "/dev/serial/by-id/x" is seen as "serial", "by-id" and "x". A
  // trailing or doubled slash yields an empty component and is refused.
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part)
      if (!(IsHostChar(c) || c == '+' || c == ':')) return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

// The fields are views into `s`, which must outlive them. "TCPIP::[a::b]::INSTR" gives three
// fields. A "::" at either end gives an empty field, which Run refuses, and an unclosed '[' keeps
// the rest of the text in one field.
std::vector<std::string_view> SplitFields(std::string_view s) {
  std::vector<std::string_view> out;
  // A bracketed IPv6 host holds "::" of its own; brackets protect it.
  std::size_t start = 0, i = 0;
  int depth = 0;
  while (i < s.size()) {
    if (s[i] == '[') ++depth;
    else if (s[i] == ']' && depth > 0) --depth;
    if (depth == 0 && i + 1 < s.size() && s[i] == ':' && s[i + 1] == ':') {
      out.push_back(s.substr(start, i - start));
      // The leftmost pair separates: "a:::b" splits into "a" and ":b".
      i += 2;
      start = i;
      continue;
    }
    ++i;
  }
  out.push_back(s.substr(start));
  return out;
}

struct Prefix {
  std::string_view name;
  VisaIntf intf;
};
// Longest first, so that "GPIB-VXI" is not taken for "GPIB".
constexpr Prefix kPrefixes[] = {
    {"GPIB-VXI", VisaIntf::GpibVxi}, {"TCPIP", VisaIntf::Tcpip}, {"GPIB", VisaIntf::Gpib}, {"ASRL", VisaIntf::Asrl},
    {"USB", VisaIntf::Usb},          {"VXI", VisaIntf::Vxi},     {"PXI", VisaIntf::Pxi},
};

// Holds references to the caller's descriptor and error text and a view of the name, so it must
// not outlive the call that made it.
class Parser {
 public:
  Parser(std::string_view text, ResourceDescriptor& out, std::string& error) : text_(text), out_(out), error_(error) {}

  ViStatus Run() {
    if (text_.empty()) return Fail("the resource name is empty");
    auto fields = SplitFields(text_);
    // Refusing empty fields here lets the interface routines rely on each field having at least
    // one character.
    for (auto f : fields)
      if (f.empty()) return Fail("a field is empty");
    std::string_view head = fields[0];
    const Prefix* prefix = nullptr;
    for (const auto& p : kPrefixes)
      if (head.size() >= p.name.size() && EqualsNoCase(head.substr(0, p.name.size()), p.name)) {
        prefix = &p;
        break;
      }
    if (!prefix) return Fail("unknown interface type");
    uint32_t board = 0;
    std::string_view boardText = head.substr(prefix->name.size());
    // Only ASRL may be followed by a path; after another prefix a '/' fails as a board number.
    const bool devicePath = prefix->intf == VisaIntf::Asrl && !boardText.empty() && boardText.front() == '/';
    if (devicePath && !IsDevicePath(boardText)) return Fail("invalid serial device path");
    if (!devicePath && !boardText.empty() && !ParseDecimal(boardText, 0, 0xFFFF, board))
      return Fail("invalid board number");
    // A failure before this point leaves the caller's descriptor as it was; a later one may leave
    // it partly filled.
    out_ = ResourceDescriptor{};
    out_.intf = prefix->intf;
    out_.intfName.assign(prefix->name);
    out_.board = static_cast<uint16_t>(board);
    if (devicePath) out_.devicePath.assign(boardText);
    // From here on index 0 is the field after the prefix. The views point into the text, not the
    // vector, so they stay valid.
    fields.erase(fields.begin());
    switch (prefix->intf) {
      case VisaIntf::Tcpip: return Tcpip(fields);
      case VisaIntf::Gpib: return Gpib(fields);
      case VisaIntf::Asrl: return Asrl(fields);
      case VisaIntf::Usb: return Usb(fields);
      default: return Other(fields);
    }
  }

 private:
  ViStatus Fail(const char* why) {
    error_ = "Invalid resource name '" + QuotedExcerpt(text_) + "': " + why;
    return VI_ERROR_INV_RSRC_NAME;
  }

  std::string Base() const { return out_.intfName + std::to_string(out_.board); }

  // Takes a trailing class keyword (one of `classes`) off `fields`; `dflt`
  // when there is none.
  bool TakeClass(std::vector<std::string_view>& fields, std::initializer_list<std::string_view> classes,
                 std::string_view dflt) {
    // Only the last field can be the class, and it is stored in the capitals of the list.
    // "TCPIP::INSTR" therefore loses its only field here and then fails for want of a host.
    if (!fields.empty()) {
      for (auto c : classes)
        if (EqualsNoCase(fields.back(), c)) {
          out_.resourceClass.assign(c);
          fields.pop_back();
          return true;
        }
    }
    out_.resourceClass.assign(dflt);
    return !dflt.empty();
  }

  ViStatus Tcpip(std::vector<std::string_view>& f) {
    if (!TakeClass(f, {"SOCKET", "INSTR"}, "INSTR")) return Fail("missing resource class");
    if (f.empty()) return Fail("missing host address");
    std::string_view hostText = f[0];
    if (!ParseHost(hostText, out_.host)) return Fail("invalid host address");
    if (out_.resourceClass == "SOCKET") {
      uint32_t port = 0;
      if (f.size() != 2) return Fail(f.size() < 2 ? "missing port number" : "too many fields");
      if (!ParseDecimal(f[1], 1, 65535, port)) return Fail("invalid port number");
      out_.port = static_cast<uint16_t>(port);
      // The host goes in with its brackets, which protect its colons when the canonical name is
      // parsed again. The port is written from its number, so "05025" and "5025" give one name.
      out_.canonical = Base() + "::" + std::string(hostText) + "::" + std::to_string(port) + "::SOCKET";
      return VI_SUCCESS;
    }
    if (f.size() > 2) return Fail("too many fields");
    // Without the SOCKET keyword a second field is a device name even if it is a number:
    // "TCPIP::scope::5025" has the LAN device "5025".
    out_.lanDevice = f.size() == 2 ? std::string(f[1]) : std::string("inst0");
    // Brackets pair up: an open one would hide the "::" that follows it, and
    // the canonical name would not read back as the same resource.
    int open = 0;
    for (char c : out_.lanDevice) {
      if (!(IsHostChar(c) || c == ',' || c == '[' || c == ']')) return Fail("invalid LAN device name");
      if (c == '[') ++open;
      // Testing at each ']' refuses "][", whose counts alone would balance.
      if (c == ']' && --open < 0) return Fail("invalid LAN device name");
    }
    if (open != 0) return Fail("invalid LAN device name");
    out_.canonical = Base() + "::" + std::string(hostText) + "::" + out_.lanDevice + "::INSTR";
    return VI_SUCCESS;
  }

  ViStatus Gpib(std::vector<std::string_view>& f) {
    // These classes stand alone, without an address, so they are handled before the field would be
    // read as a primary address.
    if (f.size() == 1 && (EqualsNoCase(f[0], "INTFC") || EqualsNoCase(f[0], "SERVANT"))) {
      out_.resourceClass = UpperCopy(f[0]);
      out_.canonical = Base() + "::" + out_.resourceClass;
      return VI_SUCCESS;
    }
    TakeClass(f, {"INSTR"}, "INSTR");
    if (f.empty() || f.size() > 2) return Fail(f.empty() ? "missing primary address" : "too many fields");
    uint32_t primary = 0, secondary = 0;
    if (!ParseDecimal(f[0], 0, 30, primary)) return Fail("invalid primary address");
    out_.canonical = Base() + "::" + std::to_string(primary);
    if (f.size() == 2) {
      // A secondary address of 0 is kept, so "GPIB::5::0" becomes "GPIB0::5::0::INSTR", distinct
      // from "GPIB0::5::INSTR".
      if (!ParseDecimal(f[1], 0, 30, secondary)) return Fail("invalid secondary address");
      out_.canonical += "::" + std::to_string(secondary);
    }
    out_.canonical += "::INSTR";
    return VI_SUCCESS;
  }

  // A board number n names /dev/ttyS(n-1), as COM1 is the first port (board
  // 0 names none); a device path names itself.
  ViStatus Asrl(std::vector<std::string_view>& f) {
    TakeClass(f, {"INSTR"}, "INSTR");
    if (!f.empty()) return Fail("too many fields");
    if (out_.devicePath.empty()) {
      // "ASRL3" opens the way to "/dev/ttyS2" while its canonical name stays "ASRL3::INSTR". Board
      // 0 parses too and leaves the path empty.
      if (out_.board > 0) out_.devicePath = "/dev/ttyS" + std::to_string(out_.board - 1);
      out_.canonical = Base() + "::INSTR";
    } else {
      // Base() would write board 0 here and lose the path.
      out_.canonical = "ASRL" + out_.devicePath + "::INSTR";
    }
    return VI_SUCCESS;
  }

  ViStatus Usb(std::vector<std::string_view>& f) {
    TakeClass(f, {"INSTR", "RAW"}, "INSTR");
    if (f.size() < 3 || f.size() > 4) return Fail(f.size() < 3 ? "missing USB identification" : "too many fields");
    uint32_t vendor = 0, model = 0, intfNumber = 0;
    if (!ParseId16(f[0], vendor)) return Fail("invalid manufacturer ID");
    if (!ParseId16(f[1], model)) return Fail("invalid model code");
    for (char c : f[2])
      if (!IsHostChar(c)) return Fail("invalid serial number");
    char ids[32];
    // Both IDs fit 16 bits, so the text is 18 characters and fits the buffer. Decimal 26 and
    // "0x1a" both come out as "0x001A".
    std::snprintf(ids, sizeof ids, "::0x%04X::0x%04X::", vendor, model);
    out_.canonical = Base() + ids + std::string(f[2]);
    if (f.size() == 4) {
      if (!ParseDecimal(f[3], 0, 255, intfNumber)) return Fail("invalid USB interface number");
      out_.canonical += "::" + std::to_string(intfNumber);
    }
    out_.canonical += "::" + out_.resourceClass;
    return VI_SUCCESS;
  }

  // VXI, GPIB-VXI and PXI: recognised by their prefix only.
  ViStatus Other(std::vector<std::string_view>& f) {
    // The fields are copied in capitals without further checks, and the last one is taken as the
    // class whatever it says. With no fields the class is INSTR, but the canonical name is the
    // base alone, such as "VXI0".
    out_.canonical = Base();
    for (auto s : f) out_.canonical += "::" + UpperCopy(s);
    out_.resourceClass = f.empty() ? "INSTR" : UpperCopy(f.back());
    return VI_SUCCESS;
  }

  std::string_view text_;
  ResourceDescriptor& out_;
  std::string& error_;
};

}  // namespace

// `error` is written only on failure.
ViStatus ParseResourceString(std::string_view text, ResourceDescriptor& out, std::string& error) {
  return Parser(text, out, error).Run();
}

}  // namespace ortolm::visa
