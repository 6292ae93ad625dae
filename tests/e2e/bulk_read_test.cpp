// Bulk reads through the instrument session over TCP against the emulator:
// definite-length blocks and number lists, into the caller's storage and as
// SAFEARRAYs the session grows and hands over. Sizes cross the session's
// read pieces and growth steps; every element is checked, and the next
// query still gets its own answer (nothing of a bulk reply is left behind).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CallContext.h"
#include "core/services/ErrorReporter.h"
#include "formatted_io/IEnumFormatter.h"
#include "io/CVisaComSession.h"
#include "io/IInstrErrorPoller.h"
#include "tests/e2e/EmulatorProcess.h"
#include "tests/support/CallInProgress.h"

namespace {

using ortolm::e2e::EmulatorProcess;

constexpr CLSID kClsid = MakeGuid("{0F7A3C52-6E1B-4D29-B8A4-5C3E2D1F0A61}");
constexpr IID kIid = MakeGuid("{0F7A3C52-6E1B-4D29-B8A4-5C3E2D1F0A62}");

class BulkRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator.Running()) << emulator.Error();
    ASSERT_EQ(S_OK, session.Open(emulator.Resource(), &poller, &call.reporter, &formatter));
    ASSERT_EQ(S_OK, session.SetTimeout(10000));
  }
  // The emulator's block of n bytes: 0, 1, ..., 255, 0, ...
  static BYTE BlockByte(std::size_t i) { return static_cast<BYTE>(i & 0xFF); }
  // The session still pairs questions and answers.
  void ExpectTheNextQueryAnswered() {
    std::string idn;
    ASSERT_EQ(S_OK, session.QueryString("*IDN?", &idn, kKeepTimeout));
    EXPECT_EQ(idn.rfind("ORVANE,", 0), 0u) << idn;
  }

  EmulatorProcess emulator;
  ortolm::test::CallInProgress call{kClsid, kIid, "Bulk"};
  ortolm::test::NoStatusPoller poller;
  ortolm::test::NoEnumFormatter formatter;
  CVisaComSession session;
};

TEST_F(BulkRead, BlocksIntoTheCallersStorage) {
  for (const int n : {0, 1, 4096, 65537, 1 << 20}) {
    SCOPED_TRACE(n);
    std::vector<BYTE> data(static_cast<std::size_t>(n) + 16, 0xEE);
    int actual = -1;
    ASSERT_EQ(S_OK, session.WriteString("EMUL:BLOC? " + std::to_string(n), true, kKeepTimeout));
    ASSERT_EQ(S_OK, session.ReadBinaryBlockByte(data.data(), n + 16, &actual, false, true, kKeepTimeout));
    ASSERT_EQ(actual, n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(data[static_cast<std::size_t>(i)], BlockByte(static_cast<std::size_t>(i))) << i;
    EXPECT_EQ(data[static_cast<std::size_t>(n)], 0xEE);  // nothing past the block
    ExpectTheNextQueryAnswered();
  }
}

TEST_F(BulkRead, BlocksAsSafeArrays) {
  for (const int n : {0, 3, 65536, 300001}) {
    SCOPED_TRACE(n);
    SAFEARRAY* bytes = nullptr;
    ASSERT_EQ(S_OK, session.WriteString("EMUL:BLOC? " + std::to_string(n), true, kKeepTimeout));
    ASSERT_EQ(S_OK, session.ReadBinaryBlockSafeArray(&bytes, IoElementByte, false, true, kKeepTimeout));
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(bytes->rgsabound[0].cElements, static_cast<ULONG>(n));
    const BYTE* b = static_cast<const BYTE*>(bytes->pvData);
    for (int i = 0; i < n; ++i) ASSERT_EQ(b[i], BlockByte(static_cast<std::size_t>(i))) << i;
    SafeArrayDestroy(bytes);

    // 16-bit elements, swapped from the instrument's byte order; an odd last
    // byte is no element and is dropped with the rest of the response.
    SAFEARRAY* shorts = nullptr;
    ASSERT_EQ(S_OK, session.WriteString("EMUL:BLOC? " + std::to_string(n), true, kKeepTimeout));
    ASSERT_EQ(S_OK, session.ReadBinaryBlockSafeArray(&shorts, IoElementShort, false, true, kKeepTimeout));
    ASSERT_NE(shorts, nullptr);
    ASSERT_EQ(shorts->rgsabound[0].cElements, static_cast<ULONG>(n / 2));
    const int16_t* s = static_cast<const int16_t*>(shorts->pvData);
    for (int k = 0; k < n / 2; ++k) {
      const auto expected = static_cast<int16_t>((BlockByte(2u * k) << 8) | BlockByte(2u * k + 1));
      ASSERT_EQ(s[k], expected) << k;
    }
    SafeArrayDestroy(shorts);
    ExpectTheNextQueryAnswered();
  }
}

TEST_F(BulkRead, ListsIntoTheCallersStorageAndAsSafeArrays) {
  for (const int n : {1, 100, 100000}) {
    SCOPED_TRACE(n);
    const std::string query = "EMUL:LIST? " + std::to_string(n);
    std::vector<double> values(static_cast<std::size_t>(n), -1);
    int actual = 0;
    ASSERT_EQ(S_OK, session.QueryListDouble(query, values.data(), n, &actual, ",", kKeepTimeout));
    ASSERT_EQ(actual, n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(values[static_cast<std::size_t>(i)], i);

    SAFEARRAY* doubles = nullptr;
    ASSERT_EQ(S_OK, session.QueryListSafeArray(query, &doubles, IoElementDouble, ",", kKeepTimeout));
    ASSERT_NE(doubles, nullptr);
    ASSERT_EQ(doubles->rgsabound[0].cElements, static_cast<ULONG>(n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(static_cast<const double*>(doubles->pvData)[i], i);
    SafeArrayDestroy(doubles);

    SAFEARRAY* texts = nullptr;
    ASSERT_EQ(S_OK, session.QueryListSafeArray(query, &texts, IoElementText, ",", kKeepTimeout));
    ASSERT_NE(texts, nullptr);
    ASSERT_EQ(texts->rgsabound[0].cElements, static_cast<ULONG>(n));
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(BstrToNarrow(static_cast<BSTR*>(texts->pvData)[i]), std::to_string(i)) << i;
    SafeArrayDestroy(texts);
    ExpectTheNextQueryAnswered();
  }
}

// A list too long for the caller's storage: what fits is kept, the rest of
// the response is dropped.
TEST_F(BulkRead, AListLongerThanTheStorageKeepsWhatFits) {
  std::vector<int32_t> values(10, -1);
  int actual = 0;
  ASSERT_EQ(S_OK, session.QueryListLong("EMUL:LIST? 50000", values.data(), 10, &actual, ",", kKeepTimeout));
  ASSERT_EQ(actual, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(values[static_cast<std::size_t>(i)], i);
  ExpectTheNextQueryAnswered();
}

}  // namespace
