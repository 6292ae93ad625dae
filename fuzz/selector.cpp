// The channel selectors of the C functions: any text parses or is refused
// with one of the three selector statuses and its own message; what parses
// keeps the invariants (one level count, no two names equal, names made only
// of name characters), means the same with ranges allowed as without when it
// holds no range, and parses back to itself from its joined form. Selectors
// that parse are then resolved on a simulated driver: every name reaches the
// channel it names, and the first unknown name stops the resolution with
// IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER.
//
// The first byte chooses: bit 0 ranges allowed, bit 1 the one-channel driver
// (else three channels and the virtual name "Main" for OutputChannel2), bit 2
// the interface asked of each item. The rest is the selector.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "FuzzSupport.h"
#include "core/module/Module.h"
#include "ivic/RepCapSelector.h"
#include "ivic/SelectorParser.h"
#include "ortolm/ortolm.h"
#include "platform/ivi/ConfigStore.h"
#include "platform/ivi/MemoryConfigStore.h"

using namespace ortolm::ivic;

namespace {

constexpr ViStatus St(uint32_t bits) { return static_cast<ViStatus>(bits); }
constexpr ViStatus kBadlyFormed = St(0xBFFA0066u);
constexpr ViStatus kBadLevels = St(0xBFFA0063u);
constexpr ViStatus kBadRange = St(0xBFFA0064u);
constexpr ViStatus kUnknownChannel = St(0xBFFA0067u);

const char* MessageOf(ViStatus status) {
  if (status == kBadlyFormed) return "The repeated capability selector is badly-formed.";
  if (status == kBadLevels) return "Invalid or inconsistent number of levels specified in repeated capability selector.";
  if (status == kBadRange) return "Invalid range specified in repeated capability selector.";
  return nullptr;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '!';
}

// The bound on names asked of the parser: the driver's own is far larger,
// and a parse that builds it in full would take most of the fuzzer's time;
// the same bound logic runs at this size.
constexpr std::size_t kNamesAtMost = 1024;

// "l0:l1,l0:l1,...": a plain list, so each ',' starts a new name.
std::string Joined(const std::vector<SelectorName>& names) {
  if (names.empty()) return "[]";
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    for (std::size_t l = 0; l < names[i].size(); ++l) (out += l > 0 ? ":" : "") += names[i][l];
  }
  return out;
}

// A simulated driver behind an IVI-C session, with the channels in order and
// its virtual names. A name reaches a channel as the output collection finds
// it: a virtual name (any case) becomes its physical name, only the text after
// a first "!!" counts, and that is compared without regard to case with each
// channel's name; the empty name selects the only channel.
struct Driver {
  ViSession vi = VI_NULL;
  std::vector<std::string> channelNames;
  std::vector<std::pair<std::string, std::string>> virtualNames;
  std::vector<CComPtr<IOrvaneTolmOutputChannel>> channels;
  std::vector<CComPtr<IIviDCPwrOutput>> outputs;

  void Open(const char* resource) {
    ortolm::COrvaneTolmModule::Instance();  // the driver class is registered by the module
    std::string text = resource;
    if (const ViStatus st = ortolm_InitWithOptions(text.data(), VI_FALSE, VI_FALSE, "Simulate=1", &vi);
        st != VI_SUCCESS) {
      ViStatus code = 0;
      char description[512] = "";
      ortolm_GetError(VI_NULL, &code, sizeof description, description);
      std::fprintf(stderr, "%x %x %s\n", static_cast<unsigned>(st), static_cast<unsigned>(code), description);
      fuzzing::Fail("simulated session");
    }
    for (const std::string& name : channelNames) {
      std::vector<CComPtr<IOrvaneTolmOutputChannel>> a;
      std::vector<CComPtr<IIviDCPwrOutput>> b;
      if (ResolveChannelItems(vi, name.c_str(), false, a) != VI_SUCCESS || a.size() != 1 ||
          ResolveChannelItems(vi, name.c_str(), false, b) != VI_SUCCESS || b.size() != 1)
        fuzzing::Fail("channel of a known name");
      channels.push_back(a[0]);
      outputs.push_back(b[0]);
    }
  }

  // The channel a level-0 name reaches, or -1.
  int ChannelOf(const std::string& name) const {
    if (name.empty() && channelNames.size() == 1) return 0;
    std::string_view physical = name;
    for (const auto& [from, to] : virtualNames)
      if (EqualsNoCase(from, name)) physical = to;
    if (const std::size_t at = physical.find("!!"); at != std::string_view::npos) physical.remove_prefix(at + 2);
    for (std::size_t i = 0; i < channelNames.size(); ++i)
      if (EqualsNoCase(channelNames[i], physical)) return static_cast<int>(i);
    return -1;
  }
};

Driver& DriverFor(bool single) {
  static Driver many = [] {
    CConfigStoreBuilder store;
    store.Session("FuzzDc").Asset("TCPIP0::fuzz::5025::SOCKET").Module("ortolm").VirtualName("Main", "OutputChannel2");
    store.Module("ortolm")
        .PhysicalName("OutputChannel1", "OutputChannel")
        .PhysicalName("OutputChannel2", "OutputChannel")
        .PhysicalName("OutputChannel3", "OutputChannel");
    CScopedConfigStoreFactory factory(store.Factory());
    Driver d;
    d.channelNames = {"OutputChannel1", "OutputChannel2", "OutputChannel3"};
    d.virtualNames = {{"Main", "OutputChannel2"}};
    d.Open("FuzzDc");
    return d;
  }();
  static Driver one = [] {
    CScopedConfigStoreFactory noStore([](std::shared_ptr<IConfigStore>& out) {
      out.reset();
      return E_FAIL;
    });
    Driver d;
    d.channelNames = {"OutputChannel1"};
    d.Open("TCPIP0::fuzz::5025::SOCKET");
    return d;
  }();
  return single ? one : many;
}

template <class I>
void CheckResolution(const Driver& driver, const std::vector<CComPtr<I>>& expected, const std::string& text,
                     bool allowRange, const std::vector<SelectorName>& names) {
  std::vector<CComPtr<I>> items;
  const ViStatus status = ResolveChannelItems(driver.vi, text.c_str(), allowRange, items);
  std::size_t resolved = 0;
  while (resolved < names.size() && driver.ChannelOf(names[resolved].front()) >= 0) ++resolved;
  FUZZ_CHECK(items.size() == resolved);
  for (std::size_t i = 0; i < resolved; ++i)
    FUZZ_CHECK(items[i].p == expected[static_cast<std::size_t>(driver.ChannelOf(names[i].front()))].p);
  ViStatus code = VI_SUCCESS;
  char description[512] = "";
  ortolm_GetError(driver.vi, &code, sizeof description, description);
  if (resolved == names.size()) {
    FUZZ_CHECK(status == VI_SUCCESS);
    FUZZ_CHECK(code == VI_SUCCESS);
  } else {
    FUZZ_CHECK(status == kUnknownChannel);
    FUZZ_CHECK(code == kUnknownChannel && description[0] != '\0');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool allowRange = (data[0] & 1) != 0;
  const bool single = (data[0] & 2) != 0;
  const bool asClass = (data[0] & 4) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<SelectorName> names;
  const SelectorResult r = ParseSelector(text, allowRange, names, kNamesAtMost);
  if (r.status != VI_SUCCESS) {
    FUZZ_CHECK(MessageOf(r.status) != nullptr);
    FUZZ_CHECK(r.message != nullptr && std::string_view(r.message) == MessageOf(r.status));
    // Allowing ranges changes nothing for a text without a '-' (only a range has one).
    if (allowRange && text.find('-') == std::string_view::npos) {
      std::vector<SelectorName> again;
      FUZZ_CHECK(ParseSelector(text, false, again, kNamesAtMost).status == r.status);
    }
  } else {
    FUZZ_CHECK(names.size() <= kNamesAtMost);
    if (text.empty()) FUZZ_CHECK(names.size() == 1 && names[0] == SelectorName{""});
    std::unordered_set<std::string> keys;
    for (const SelectorName& name : names) {
      FUZZ_CHECK(!name.empty() && name.size() == names.front().size());
      std::string key;
      for (const std::string& level : name) {
        if (!text.empty()) {
          FUZZ_CHECK(!level.empty());
          for (char c : level) FUZZ_CHECK(IsNameChar(c));
          // Without ranges, every element stands in the text as written.
          if (!allowRange) FUZZ_CHECK(text.find(level) != std::string_view::npos);
        }
        key.append(level).push_back(':');
      }
      FUZZ_CHECK(keys.insert(std::move(key)).second);
    }
    // The same text without ranges allowed: the same names, or a refusal
    // that only a range element can cause.
    if (allowRange) {
      std::vector<SelectorName> without;
      const SelectorResult w = ParseSelector(text, false, without, kNamesAtMost);
      if (w.status == VI_SUCCESS)
        FUZZ_CHECK(without == names);
      else
        FUZZ_CHECK(w.status == kBadlyFormed && text.find('-') != std::string_view::npos);
    }
    // The joined form parses back to the same names under the driver's bound,
    // which counts elements: the joined form holds one per level of every
    // name, so many names of many levels are refused as badly formed.
    std::vector<SelectorName> back;
    const SelectorResult b = ParseSelector(Joined(names), false, back);
    const std::size_t elements = names.empty() ? 0 : names.size() * names.front().size();
    if (elements <= kMaxSelectorNames) {
      FUZZ_CHECK(b.status == VI_SUCCESS);
      FUZZ_CHECK(back == names);
    } else {
      FUZZ_CHECK(b.status == kBadlyFormed);
    }
  }

  // The C functions' road, with the driver's own bound: the text up to a NUL
  // is all they see. A text refused only for its size under the lower bound
  // may parse under the driver's; it is resolved when that is cheap to know
  // (no range, no bracket: at most one name per element).
  if (text.find('\0') != std::string_view::npos) return 0;
  SelectorResult full = r;
  if (r.status != VI_SUCCESS) {
    if (text.find_first_of("-[") != std::string_view::npos) return 0;
    full = ParseSelector(text, allowRange, names);
    if (full.status != VI_SUCCESS) FUZZ_CHECK(full.status == r.status);
  }
  const Driver& driver = DriverFor(single);
  const std::string selector(text);
  if (full.status != VI_SUCCESS) {
    std::vector<CComPtr<IOrvaneTolmOutputChannel>> items;
    FUZZ_CHECK(ResolveChannelItems(driver.vi, selector.c_str(), allowRange, items) == full.status);
    FUZZ_CHECK(items.empty());
    ViStatus code = VI_SUCCESS;
    char description[512] = "";
    FUZZ_CHECK(ortolm_GetError(driver.vi, &code, sizeof description, description) == VI_SUCCESS);
    FUZZ_CHECK(code == full.status && std::string_view(description) == MessageOf(full.status));
    return 0;
  }
  if (asClass)
    CheckResolution(driver, driver.outputs, selector, allowRange, names);
  else
    CheckResolution(driver, driver.channels, selector, allowRange, names);
  return 0;
}
