// The caps on what one reply may grow: a number (decimal, integer, radix) of
// up to 4096 characters is read, a longer one is error 23 quoting its start.
// The refused reply's bytes are dropped, the session's own and those still to
// come, so that the next query gets its own answer. (A list of 100000 short
// numbers is no token: tests/e2e/bulk_read_test.cpp reads one from the
// emulator. This fake transport moves replies of megabytes too slowly for the
// 16 MiB cap on a text.)
#include <functional>
#include <string>
#include <vector>

#include "SessionFixture.h"

using namespace iotest;

namespace {

using ReplyCapsTest = SessionTest;

constexpr int kNumberCap = 4096;

struct CapRow {
  const char* name;
  std::string reply;  // the whole reply, read terminator included
  HRESULT expected;
  const char* excerpt;  // in error 23's description
  // Reads the reply of "Q?" through one of the session's readers.
  std::function<HRESULT(CountingSession&)> read;
};

HRESULT ReadDecimal(CountingSession& s) {
  double d = 0;
  return s.Query("Q?\n", "%lf", &d);
}
HRESULT ReadInteger(CountingSession& s) {
  int32_t i = 0;
  return s.Query("Q?\n", "%d", &i);
}
HRESULT ReadHex(CountingSession& s) {
  int32_t i = 0;
  return s.Query("Q?\n", "%@Hd", &i);
}

std::vector<CapRow> Rows() {
  const std::string zeros(kNumberCap - 3, '0');
  return {
      {"DecimalAtTheCap", zeros + "1.5\n", S_OK, "", ReadDecimal},
      {"DecimalPastTheCap", "0" + zeros + "1.5\n", kError23, "a number longer than 4096 characters, starting '0000",
       ReadDecimal},
      {"EndlessLookingDigits", std::string(100000, '1') + "\n", kError23, "starting '1111", ReadDecimal},
      {"IntegerAtTheCap", zeros + "125\n", S_OK, "", ReadInteger},
      {"IntegerPastTheCap", "0" + zeros + "125\n", kError23, "a number longer than 4096", ReadInteger},
      {"HexPastTheCap", "#H" + std::string(kNumberCap + 1, 'F') + "\n", kError23, "starting 'FFFF", ReadHex},
  };
}

TEST_F(ReplyCapsTest, ATokenPastItsCapIsRefusedAndTheNextQueryGetsItsOwnAnswer) {
  for (const CapRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    fake->Expect("Q?\n", row.reply);
    ClearErrorInfo();
    EXPECT_EQ(row.read(session), row.expected);
    if (row.expected == kError23) {
      const std::string description = ErrorDescription();
      EXPECT_NE(description.find(row.excerpt), std::string::npos) << description.substr(0, 300);
      EXPECT_LT(description.size(), 1024u) << "the quoted start is cut";
    }
    fake->Expect("NEXT?\n", "2.5\n");
    double next = 0;
    EXPECT_EQ(S_OK, session.QueryNumberDoubleNoPoll("NEXT?", &next, true, kKeepTimeout)) << ErrorDescription();
    EXPECT_EQ(2.5, next);
    EXPECT_EQ(0u, fake->PendingInput());
  }
}

}  // namespace
