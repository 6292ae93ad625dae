// The parsed format. A single-value write directive is prepared once at parse
// time; what it writes, the arguments it takes and the failures it reports
// must be those of its handler working from the text. Each case runs both
// ways on the same arguments and compares bytes, result and arguments left.
// A format is refused at parse exactly where the tokenizer refuses it, and a
// parsed format runs only on its own side.
#include <gtest/gtest.h>

#include <string>

#include "FakeBuffer.h"
#include "formatted_io/FormattedIo.h"

namespace {

struct Outcome {
  HRESULT hr;
  std::string bytes;
  size_t argsLeft;
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{0x" << std::hex << static_cast<uint32_t>(o.hr) << std::dec << ", \"" << o.bytes << "\", "
            << o.argsLeft << "}";
}

using Handler = HRESULT (*)(IIoBuffer*, IEnumFormatter*, std::string_view, CArgCursor&);

Handler HandlerOf(int32_t kind) {
  switch (kind) {
    case CFormattedIo::kWriteInteger:
      return [](IIoBuffer* s, IEnumFormatter*, std::string_view t, CArgCursor& a) {
        return CFormattedIo::WriteIntegerDirective(s, t, a);
      };
    case CFormattedIo::kWriteReal:
      return [](IIoBuffer* s, IEnumFormatter*, std::string_view t, CArgCursor& a) {
        return CFormattedIo::WriteRealDirective(s, t, a);
      };
    case CFormattedIo::kWriteChar:
      return [](IIoBuffer* s, IEnumFormatter*, std::string_view t, CArgCursor& a) {
        return CFormattedIo::WriteCharDirective(s, t, a);
      };
    case CFormattedIo::kWriteString:
      return [](IIoBuffer* s, IEnumFormatter*, std::string_view t, CArgCursor& a) {
        return CFormattedIo::WriteStringDirective(s, t, a);
      };
    case CFormattedIo::kWriteEnum: return &CFormattedIo::WriteEnumDirective;
    default: return nullptr;
  }
}

// The one directive of `directive`, run prepared (through the parsed format)
// and through its text handler, each on a fresh cursor over the same arguments.
template <class... A>
void ExpectSameBothWays(const char* directive, IEnumFormatter* formatter, A&&... a) {
  SCOPED_TRACE(directive);
  const CFormat parsed(FormatSide::Write, directive);
  ASSERT_EQ(parsed.Status(), S_OK);
  ASSERT_EQ(parsed.size(), 1u);
  const CFormatItem& item = *parsed.begin();
  EXPECT_NE(item.value, WriteValue::None) << "the directive was not prepared";
  Handler handler = HandlerOf(item.kind);
  ASSERT_NE(handler, nullptr);

  auto pack = MakeArgs(a...);
  CArgCursor preparedArgs = pack.Cursor();
  std::string preparedText;
  CFormattedIo::CCStringWriter preparedSink(&preparedText);
  const HRESULT preparedHr = CFormattedIo::Printf(&preparedSink, formatter, parsed, preparedArgs);

  CArgCursor textArgs = pack.Cursor();
  std::string handlerText;
  CFormattedIo::CCStringWriter handlerSink(&handlerText);
  const HRESULT handlerHr = handler(&handlerSink, formatter, directive, textArgs);

  EXPECT_EQ((Outcome{preparedHr, preparedText, preparedArgs.remaining()}),
            (Outcome{handlerHr, handlerText, textArgs.remaining()}));
}

TEST(ParsedFormat, PreparedDirectivesWriteWhatTheirHandlersWrite) {
  CFakeEnumFormatter formatter;
  const std::string cstring = "text";
  const std::string withNul("a\0b", 3);
  BSTR bstr = SysAllocString(u"wide");

  // Integers: every size letter, flags, precision; values out of the size's range.
  ExpectSameBothWays("%d", &formatter, -42);
  ExpectSameBothWays("%+05d", &formatter, 42);
  ExpectSameBothWays("%-6.3x", &formatter, 255);
  ExpectSameBothWays("%hd", &formatter, 70000);
  ExpectSameBothWays("%bd", &formatter, 300);
  ExpectSameBothWays("%bu", &formatter, -1);
  ExpectSameBothWays("%Id", &formatter, int64_t{-1} << 40);
  ExpectSameBothWays("%Ix", &formatter, int64_t{-1});
  ExpectSameBothWays("%lo", &formatter, -8);
  ExpectSameBothWays("%.0d", &formatter, 0);
  // Reals, also the not-finite values and the widest fields.
  ExpectSameBothWays("%0.5lg", &formatter, 12.345678);
  ExpectSameBothWays("%-12.3e", &formatter, -0.000123);
  ExpectSameBothWays("% 010.2Lf", &formatter, 3.14159);
  ExpectSameBothWays("%G", &formatter, 1e300);
  ExpectSameBothWays("%08.3f", &formatter, -std::numeric_limits<double>::infinity());
  ExpectSameBothWays("%1048577f", &formatter, 1.0);  // a width beyond the cap
  ExpectSameBothWays("%.1048577f", &formatter, 1.0);
  // Characters and strings with their markers and quotes.
  ExpectSameBothWays("%-3c", &formatter, 'x');
  ExpectSameBothWays("%8.2qs", &formatter, "abcdef");
  ExpectSameBothWays("%-6Qs", &formatter, "ab");
  ExpectSameBothWays("%$Cs", &formatter, cstring);
  ExpectSameBothWays("%$CQs", &formatter, withNul);
  ExpectSameBothWays("%5$Bs", &formatter, bstr);
  ExpectSameBothWays("%s", &formatter, static_cast<const char*>(nullptr));
  // Enumeration keywords: found, not found, no table, no formatter.
  ExpectSameBothWays("%{VARIANT_BOOL}s", &formatter, 65535);
  ExpectSameBothWays("%{ OrvaneTolmPonStateEnum }-6qs", &formatter, 2);
  ExpectSameBothWays("%{OrvaneTolmPonStateEnum}s", &formatter, 9);
  ExpectSameBothWays("%{NoSuchEnum}s", &formatter, 1);
  ExpectSameBothWays("%{VARIANT_BOOL}s", nullptr, 1);
  // Wrong argument types and missing arguments.
  ExpectSameBothWays("%d", &formatter, 1.5);
  ExpectSameBothWays("%lf", &formatter, 1);
  ExpectSameBothWays("%Id", &formatter, 1);
  ExpectSameBothWays("%$Cs", &formatter, "not a std::string");
  ExpectSameBothWays("%d", &formatter);
  SysFreeString(bstr);
}

TEST(ParsedFormat, DirectivesWithStarsOrModifiersAreLeftToTheirHandlers) {
  for (const char* directive : {"%*d", "%.*lf", "%-*s", "%@1d", "%@Hld", "%{VARIANT_BOOL}*s"}) {
    const CFormat parsed(FormatSide::Write, directive);
    ASSERT_EQ(parsed.Status(), S_OK) << directive;
    EXPECT_EQ(parsed.begin()->value, WriteValue::None) << directive;
  }
}

TEST(ParsedFormat, AMalformedFormatIsRefusedAtParseAndNothingIsWritten) {
  // The text the tokenizer refuses, parsed once: every run of it fails the same
  // way, before anything is written or any argument taken.
  for (const char* text : {"abc%", "%D", ":VOLT %0.5lg;%q"}) {
    const CFormat parsed(FormatSide::Write, text);
    EXPECT_EQ(parsed.Status(), E_UNEXPECTED) << text;
    for (int run = 0; run < 2; ++run) {
      auto pack = MakeArgs(1.5);
      CArgCursor args = pack.Cursor();
      std::string out;
      EXPECT_EQ(CFormattedIo::FormatString(&out, nullptr, parsed, args), E_UNEXPECTED) << text;
      EXPECT_EQ(out, "") << text;
      EXPECT_EQ(args.remaining(), 1u) << text;
    }
  }
  const CFormat reply(FormatSide::Read, "%lf%");
  EXPECT_EQ(reply.Status(), E_UNEXPECTED);
  CFakeBuffer source("1.5\n");
  double value = 0;
  auto pack = MakeArgs(&value);
  CArgCursor args = pack.Cursor();
  EXPECT_EQ(CFormattedIo::Scanf(&source, nullptr, reply, args), E_UNEXPECTED);
  EXPECT_EQ(value, 0);
}

TEST(ParsedFormat, AFormatRunsOnlyOnItsOwnSide) {
  const CFormat reply(FormatSide::Read, "%d");
  std::string out;
  auto pack = MakeArgs(1);
  CArgCursor args = pack.Cursor();
  EXPECT_EQ(CFormattedIo::FormatString(&out, nullptr, reply, args), E_INVALIDARG);
  const CFormat command(FormatSide::Write, "%d");
  CFakeBuffer source("1\n");
  int32_t value = 0;
  auto targets = MakeArgs(&value);
  CArgCursor cursor = targets.Cursor();
  EXPECT_EQ(CFormattedIo::Scanf(&source, nullptr, command, cursor), E_INVALIDARG);
}

TEST(ParsedFormat, AVerbatimTextIsWrittenAsItStands) {
  // No directive and no "%%" rule; each newline ends a message.
  const std::string command = "SYST:COMM %%d 50%\nNEXT";
  const CFormat verbatim(CFormat::VerbatimText{}, command);
  CFakeBuffer sink("");
  CArgCursor none;
  EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, verbatim, none), S_OK);
  EXPECT_EQ(sink.written, command);
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0], "SYST:COMM %%d 50%\n");
}

}  // namespace
