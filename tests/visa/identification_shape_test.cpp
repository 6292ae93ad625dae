// What looks like an identification: the lines a serial session takes as the
// answer to "*IDN?", and the late replies and unasked lines it must not.
#include <gtest/gtest.h>

#include <ostream>

#include "platform/visa/Identification.h"

namespace {

struct ShapeCase {
  const char* line;
  bool shaped;
};
void PrintTo(const ShapeCase& c, std::ostream* out) { *out << '"' << c.line << '"'; }

const ShapeCase kShapeCases[] = {
    {"ORVANE,TQV-A1,SN1,1.0", true},
    {"MAKER,MODEL,,1.0", true},
    {"A,B,,", true},  // four fields, two of them empty
    {"ORVANE,TQV-C1,SN7,3.1,extra", true},
    {"ORVANE,TQV-A1,SN1", false},  // three fields
    {"ORVANE,TQV-A1", false},
    {"0,1,2,3", false},                 // a catalog of outputs
    {"137,138,139,140", false},         // the tail of a list of numbers
    {"10,0,11,66,0,0,0,0,0,0", false},  // a preset's values
    {"ORVANE,123,SN,1", false},         // a model without a letter
    {"123,TQV-A1,SN,1", false},         // a manufacturer without a letter
    {",TQV-A1,SN1,1.0", false},         // no manufacturer
    {"ORVANE,,SN1,1.0", false},         // no model
    {"12.25", false},
    {"POWER ON", false},
    {"", false},
};

class IdentificationShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(IdentificationShape, NeedsFourFieldsAndALetterInTheFirstTwo) {
  EXPECT_EQ(ortolm::visa::HasIdentificationShape(GetParam().line), GetParam().shaped);
}

INSTANTIATE_TEST_SUITE_P(Lines, IdentificationShape, ::testing::ValuesIn(kShapeCases));

}  // namespace
