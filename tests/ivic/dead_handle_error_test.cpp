// ortolm_GetError on a handle that is no open session (closed, never opened)
// still writes a terminated text into the caller's buffer: the calling
// thread's record, as for VI_NULL, or the empty text; the status stays the
// handle's own. A program that prints the description after every failure
// (the C example's Report) never prints memory nobody wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ortolm/ortolm.h"
#include "tests/ivic/ScriptedSession.h"

namespace {

constexpr ViStatus kInvalidOptionValue = St(0xBFFA004Cu);

// A failed init: records its reason for the calling thread.
void FailInit() {
  std::string resource = coretest::kResource;
  ViSession vi = VI_NULL;
  ASSERT_EQ(ortolm_InitWithOptions(resource.data(), VI_FALSE, VI_FALSE, "Simulate=maybe", &vi), kInvalidOptionValue);
}

ViSession ClosedSession() {
  std::string resource = coretest::kResource;
  ViSession vi = VI_NULL;
  EXPECT_EQ(ortolm_InitWithOptions(resource.data(), VI_FALSE, VI_FALSE, "Simulate=1", &vi), VI_SUCCESS);
  EXPECT_EQ(ortolm_close(vi), VI_SUCCESS);
  return vi;
}

}  // namespace

TEST(ErrorRecordOfAHandleThatIsNoSession, IsTheThreadsRecordOrTheEmptyTextAlwaysTerminated) {
  FailInit();
  char reference[512];
  ViStatus code = 0;
  ASSERT_EQ(ortolm_GetError(VI_NULL, &code, sizeof reference, reference), VI_SUCCESS);
  const std::string full = reference;
  ASSERT_GT(full.size(), 8u);
  ASSERT_NE(full.find("maybe"), std::string::npos) << full;

  const ViSession closed = ClosedSession();
  const struct {
    const char* name;
    ViSession vi;
    ViStatus status;  // what GetError returns once the text fitted
  } handles[] = {{"closed", closed, kInvalidSession},
                 {"never opened", 0xDEAD0001u, kInvalidSession},
                 {"VI_NULL", VI_NULL, VI_SUCCESS}};
  for (const auto& h : handles) {
    SCOPED_TRACE(h.name);
    // Nothing recorded for the thread: the empty text.
    ASSERT_EQ(ortolm_ClearError(VI_NULL), VI_SUCCESS);
    char text[64];
    std::memset(text, 'x', sizeof text);
    code = 77;
    EXPECT_EQ(ortolm_GetError(h.vi, &code, sizeof text, text), h.status);
    EXPECT_EQ(code, VI_SUCCESS);
    EXPECT_STREQ(text, "");

    // The thread's record, cut to a small buffer with its NUL and kept until it fits.
    FailInit();
    char small[8];
    std::memset(small, 'x', sizeof small);
    code = 0;
    const ViStatus cut = ortolm_GetError(h.vi, &code, sizeof small, small);
    EXPECT_EQ(cut, h.vi == VI_NULL ? static_cast<ViStatus>(full.size() + 1) : kInvalidSession);
    EXPECT_EQ(code, kInvalidOptionValue);
    EXPECT_EQ(std::string(small), full.substr(0, sizeof small - 1));
    // Asking with no buffer writes nothing and keeps the record too.
    EXPECT_EQ(ortolm_GetError(h.vi, nullptr, 0, nullptr),
              h.vi == VI_NULL ? static_cast<ViStatus>(full.size() + 1) : kInvalidSession);
    char whole[512];
    std::memset(whole, 'x', sizeof whole);
    EXPECT_EQ(ortolm_GetError(h.vi, &code, sizeof whole, whole), h.status);
    EXPECT_EQ(code, kInvalidOptionValue);
    EXPECT_EQ(std::string(whole), full);
    // Handed out: the record is empty now.
    std::memset(whole, 'x', sizeof whole);
    EXPECT_EQ(ortolm_GetError(h.vi, &code, sizeof whole, whole), h.status);
    EXPECT_EQ(code, VI_SUCCESS);
    EXPECT_STREQ(whole, "");
  }
}

// A session's own record is its own: a handle that is no session never hands
// out another session's error.
TEST(ErrorRecordOfAHandleThatIsNoSession, NeverHandsOutAnOpenSessionsRecord) {
  ivictest::Session open("Simulate=1");
  ASSERT_EQ(open.status(), VI_SUCCESS);
  ASSERT_EQ(ortolm_ClearError(VI_NULL), VI_SUCCESS);
  ViReal64 value = 0;
  ASSERT_LT(ortolm_GetAttributeViReal64(open.vi(), "NoSuchChannel", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &value), 0);
  char text[256];
  std::memset(text, 'x', sizeof text);
  ViStatus code = 77;
  EXPECT_EQ(ortolm_GetError(0xDEAD0001u, &code, sizeof text, text), kInvalidSession);
  EXPECT_EQ(code, VI_SUCCESS);
  EXPECT_STREQ(text, "");
  // The session keeps its record.
  EXPECT_EQ(ortolm_GetError(open.vi(), &code, sizeof text, text), VI_SUCCESS);
  EXPECT_LT(code, 0);
  EXPECT_STRNE(text, "");
}
