// The driver's enumeration conversions for the current call, and the boolean
// reply of a pending boolean query, with errors raised through the driver's
// error reporter.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/CallContext.h"
#include "core/services/ErrorReporter.h"
#include "formatted_io/EnumFormatting.h"
#include "platform/com/Com.h"

namespace {

constexpr CLSID kDriverClass = MakeGuid("{5B0E2A31-7C44-4D0B-9E61-0F6A1C2D3E4F}");
constexpr IID kChannelInterface = MakeGuid("{5B0E2A31-7C44-4D0B-9E61-0F6A1C2D3E50}");

// One driver's reporter with a call on its call-context stack.
class EnumFormattingTest : public ::testing::Test {
 protected:
  EnumFormattingTest() : m_provider(m_stack), m_reporter(kDriverClass, &m_provider) {}

  // Puts the method on the call stack and returns the context for it. emplace ends the previous
  // scope before it starts the new one, so the fixture holds one call at a time. The property key
  // passed on decides which keyword table applies.
  EnumCallContext Call(const CMethodDescriptor& method, std::string_view model = "TQV-A1") {
    m_scope.emplace(m_stack, method);
    return EnumCallContext{m_reporter, method.PropertyKey, std::string(model)};
  }
  // Returns the description of the pending error. The fallback text makes a missing record show up
  // as a readable mismatch.
  static std::string Description() {
    std::optional<ErrorRecord> record = PeekErrorRecord();
    return record ? WideToNarrow(record->description) : std::string("<no error information>");
  }
  // Drops error information left by an earlier test, which could otherwise satisfy a check on the
  // description.
  void SetUp() override { ClearErrorInfo(); }

  // The order of these members matters: the provider is built on the stack and the reporter on the
  // provider. The scope comes last so that it is destroyed first, while the stack still exists.
  CCallContextStack m_stack;
  CCallContextStackProvider m_provider;
  COrvaneTolmErrorReporter m_reporter;
  std::optional<CCallContextScope> m_scope;
};

// The accessor prefix is not part of the property key: get_Enabled is reported as
// IOrvaneTolmOutputChannel.Enabled in the messages below.
const CMethodDescriptor kGetEnabled(kChannelInterface, "IOrvaneTolmOutputChannel", "get_Enabled");
const CMethodDescriptor kPutPonState(kChannelInterface, "IOrvaneTolmOutputChannel", "put_PonState");
const CMethodDescriptor kGetTrigger(kChannelInterface, "IIviDCPwrOutput", "get_TriggerSource");

TEST_F(EnumFormattingTest, BooleanReplies) {
  const EnumCallContext call = Call(kGetEnabled);
  const struct {
    const char* reply;
    VARIANT_BOOL value;
  } accepted[] = {{"1", VARIANT_TRUE}, {" 1\r\n", VARIANT_TRUE}, {"0", VARIANT_FALSE}, {"\t0 ", VARIANT_FALSE}};
  for (const auto& c : accepted) {
    // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so the comparison proves that the value was
    // written.
    VARIANT_BOOL value = 7;
    EXPECT_EQ(ConvertBoolReply(call, c.reply, &value), S_OK) << c.reply;
    EXPECT_EQ(value, c.value) << c.reply;
  }
  VARIANT_BOOL value = VARIANT_FALSE;
  // Only "1" and "0" count as boolean replies. "ON" fails, leaves the value alone and raises an
  // error that names the property and quotes the reply.
  EXPECT_EQ(ConvertBoolReply(call, "ON", &value), static_cast<HRESULT>(0x80047059u));
  EXPECT_EQ(value, VARIANT_FALSE);
  EXPECT_EQ(Description(),
            "OrvaneTolm: Unexpected response from the instrument.\r\n"
            "Method IOrvaneTolmOutputChannel.Enabled received unrecognized string 'ON'.");
  // The reply is quoted as read, untrimmed.
  EXPECT_EQ(ConvertBoolReply(call, " -1\n", &value), static_cast<HRESULT>(0x80047059u));
  EXPECT_EQ(Description(),
            "OrvaneTolm: Unexpected response from the instrument.\r\n"
            "Method IOrvaneTolmOutputChannel.Enabled received unrecognized string ' -1\n'.");
  EXPECT_EQ(ConvertBoolReply(call, "1", nullptr), E_POINTER);
}

TEST_F(EnumFormattingTest, KeywordsOfTheCurrentProperty) {
  const EnumCallContext call = Call(kPutPonState);
  std::string keyword;
  EXPECT_EQ(FormatEnumKeyword(call, "OrvaneTolmPonStateEnum", 2, &keyword), S_OK);
  EXPECT_EQ(keyword, "FORC");
  int32_t value = -1;
  // The short name "PonState" finds the same table as the full one, and blanks and the line end
  // around the reply are dropped.
  EXPECT_EQ(ParseEnumKeyword(call, "PonState", " AUTO\n", &value), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(MaxEnumKeywordLength("OrvaneTolmPonStateEnum", call.propertyKey), 4);
  // An unknown type gives 0. So does a known type with the key of a different property, as in the
  // next line, because both together choose the table.
  EXPECT_EQ(MaxEnumKeywordLength("NoSuchEnum", call.propertyKey), 0);
  EXPECT_EQ(MaxEnumKeywordLength("OrvaneTolmPonStateEnum", "IOrvaneTolmSystem.Rlstate"), 0);

  keyword = "untouched";
  // No keyword belongs to 5, so the call raises an error and leaves the caller's string alone.
  EXPECT_EQ(FormatEnumKeyword(call, "OrvaneTolmPonStateEnum", 5, &keyword), static_cast<HRESULT>(0x80047010u));
  EXPECT_EQ(keyword, "untouched");
  // Only the start and the end of this message are checked, which leaves the method name between
  // them open.
  EXPECT_EQ(Description().rfind("OrvaneTolm: Invalid value '5' for method '", 0), 0u) << Description();
  EXPECT_NE(Description().find("', parameter 'nVal'."), std::string::npos) << Description();

  // The reply has to match in full: FORCED is not shortened to FORC, and the value stays at the 1
  // read before.
  EXPECT_EQ(ParseEnumKeyword(call, "OrvaneTolmPonStateEnum", "FORCED", &value), static_cast<HRESULT>(0x80047059u));
  EXPECT_EQ(value, 1);
  EXPECT_EQ(Description(),
            "OrvaneTolm: Unexpected response from the instrument.\r\n"
            "Unexpected value 'FORCED' for enum 'OrvaneTolmPonStateEnum'.");

  // An enumeration without a table and, further down, a known one under another property's key
  // raise the same error about an unrecognized name.
  EXPECT_EQ(FormatEnumKeyword(call, "OutputStateEnum", 0, &keyword), static_cast<HRESULT>(0x80047000u));
  EXPECT_EQ(Description(), "OrvaneTolm: Unrecoverable failure.\r\nUnrecognized enum name 'OutputStateEnum'.");
  EXPECT_EQ(ParseEnumKeyword(call, "OrvaneTolmRlstateEnum", "LOC", &value), static_cast<HRESULT>(0x80047000u));
  EXPECT_EQ(Description(), "OrvaneTolm: Unrecoverable failure.\r\nUnrecognized enum name 'OrvaneTolmRlstateEnum'.");
}

TEST_F(EnumFormattingTest, ClassTriggerSourceKnowsImmediateAndSoftware) {
  const EnumCallContext call = Call(kGetTrigger);
  std::string keyword;
  // The key of the class interface leads to a table with just the values 0 and 2. Both keywords
  // have three letters, hence the maximum of 3 at the end.
  EXPECT_EQ(FormatEnumKeyword(call, "IviDCPwrTriggerSourceEnum", 0, &keyword), S_OK);
  EXPECT_EQ(keyword, "IMM");
  EXPECT_EQ(FormatEnumKeyword(call, "IviDCPwrTriggerSourceEnum", 2, &keyword), S_OK);
  EXPECT_EQ(keyword, "BUS");
  int32_t value = -1;
  EXPECT_EQ(ParseEnumKeyword(call, "IviDCPwrTriggerSourceEnum", "BUS", &value), S_OK);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(MaxEnumKeywordLength("IviDCPwrTriggerSourceEnum", call.propertyKey), 3);
}

}  // namespace
