// What looks like an identification, and what like a register's value: the
// identification a serial session keeps, the register values of its
// search's answer, and the status poll's answer.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/visa/Identification.h"

namespace {

struct ShapeCase {
  std::string line;
  bool shaped;  // four fields as IEEE 488.2 makes them, a letter in the first two
  bool plain;   // an identification of another shape: printable, no semicolon
  bool numbers = false;  // decimal numbers, one or a list: a reading, never an identification
};
void PrintTo(const ShapeCase& c, std::ostream* out) { *out << '"' << c.line << '"'; }

const ShapeCase kShapeCases[] = {
    {"ORVANE,TQV-A1,SN1,1.0", true, true},
    {"MAKER,MODEL,,1.0", true, true},
    {"A,B,,", true, true},  // four fields, two of them empty
    {"ORVANE Inc,TQV A1,SN 1,1.0 beta", true, true},
    {"ORVANE,TQV-C1,SN7,3.1,extra", false, true},  // five fields
    {"ORVANE,TQV-A1,SN1", false, true},            // three fields
    {"ORVANE,TQV-A1", false, true},
    {"ODD PSU 7", false, true},
    {"1", false, true, true},
    {"0,1,2,3", false, true, true},                 // a catalog of outputs
    {"137,138,139,140", false, true, true},         // the tail of a list of numbers
    {"10,0,11,66,0,0,0,0,0,0", false, true, true},  // a preset's values
    {"ORVANE,123,SN,1", false, true},         // a model without a letter
    {"123,TQV-A1,SN,1", false, true},         // a manufacturer without a letter
    {",TQV-A1,SN1,1.0", false, true},         // no manufacturer
    {"ORVANE,,SN1,1.0", false, true},         // no model
    // Compound answers that hold an identification are two responses.
    {"1.5;ORVANE,TQV-A1,EMU00001,1.00", false, false},
    {"ORVANE,TQV-A1,EMU00001,1.00;1.5", false, false},
    {"ORVANE,TQV-A1,EMU00001,1.00;ORVANE,TQV-A1,EMU00001,1.00", false, false},
    // Bytes outside printable ASCII: a line of a binary block, a tab.
    {std::string("ORVANE,TQV-A1,EMU\x01,1.00"), false, false},
    {std::string("ORVANE,TQV-A1,\xC3\xA9,1.00"), false, false},
    {"ORVANE,TQV-A1,SN1,1.0\t", false, false},
    {"ORVANE,TQV-A1,SN1,1.0\r", false, false},
    {"12.25", false, true, true},
    {"-0.25", false, true, true},
    {".5", false, true, true},
    {"9.91E+37", false, true, true},
    {"1.5e-3,+2,7.", false, true, true},
    {"1e", false, true},   // an exponent without digits
    {"1,", false, true},   // a list that ends in a comma
    {"1,,2", false, true},
    {"0x1F", false, true},
    {"1.2.3", false, true},
    {"POWER ON", false, true},
    {"", false, false},
};

class IdentificationShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(IdentificationShape, FourFieldsOfPrintableBytesWithoutSemicolonAndALetterInTheFirstTwo) {
  EXPECT_EQ(ortolm::visa::HasIdentificationShape(GetParam().line), GetParam().shaped);
}

TEST_P(IdentificationShape, AnotherShapeIsPrintableWithoutSemicolon) {
  EXPECT_EQ(ortolm::visa::IsPlainIdentification(GetParam().line), GetParam().plain);
}

TEST_P(IdentificationShape, NumbersAreDecimalNumbersSeparatedByCommas) {
  EXPECT_EQ(ortolm::visa::IsNumericResponse(GetParam().line), GetParam().numbers);
}

INSTANTIATE_TEST_SUITE_P(Lines, IdentificationShape, ::testing::ValuesIn(kShapeCases));

// An 8-bit register's value: a whole number from 0 to 255.
TEST(RegisterByte, AWholeNumberFrom0To255) {
  using ortolm::visa::RegisterByte;
  struct Case {
    const char* text;
    std::optional<int> value;
  };
  const Case cases[] = {
      {"0", 0},         {"255", 255},    {"32", 32},          {"+4", 4},          {"007", 7},
      {"256", {}},      {"-1", {}},      {"0.25", {}},        {"1e2", {}},        {"", {}},
      {"+", {}},        {" 0", {}},      {"0 ", {}},          {"99999999999", {}}, {"12,3", {}},
      {"ORVANE,TQV-A1,EMU00001,1.00", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<uint8_t> got = RegisterByte(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.value);
    }
  }
}

}  // namespace
