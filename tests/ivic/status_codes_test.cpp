// COM results become IVI-C statuses with the description recorded; every
// status has its fixed text; ortolm_error_message hands texts out by the
// text-output rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ivic/StatusCodes.h"
#include "ortolm/ortolm.h"
#include "platform/com/ErrorInfo.h"
#include "platform/ivi/IviSession.h"
#include "tests/ivic/Statuses.h"

namespace {

using ortolm::ivic::HResultToViStatus;

// Hex literals with the top bit set are unsigned, while HRESULT is signed. The cast keeps the
// bits, so failures come out negative.
constexpr HRESULT Hr(uint32_t bits) { return static_cast<HRESULT>(bits); }

// Takes the thread's record of handle VI_NULL.
Recorded TakeThreadRecord() {
  // Reading the record also clears it, so a second call gives VI_SUCCESS and an empty text unless
  // something was recorded in between. The expected VI_SUCCESS also needs the text to fit into 512
  // bytes, because a cut text would return its size and stay recorded.
  Recorded r;
  char text[512] = "";
  EXPECT_EQ(IviSession_GetError(VI_NULL, sizeof text, &r.code, text), VI_SUCCESS);
  r.text = text;
  return r;
}

// Both places these tests look at, the VI_NULL record and the COM error object, belong to the
// thread and outlive a test. They are emptied before each one, so the order of the tests does not
// matter.
class StatusCodes : public ::testing::Test {
 protected:
  void SetUp() override {
    IviSession_ClearError(VI_NULL);
    ClearErrorInfo();
  }
};

TEST_F(StatusCodes, DriverResultsMapToTheirStatusWithTheDescriptionRecorded) {
  struct Case {
    HRESULT hr;
    ViStatus status;
  };
  // For the driver's own range the offset from 0x7000 is kept: 0x80047058 becomes 0xBFFA0058, and
  // the warning 0x00047065 becomes 0x3FFA0065. Class and driver specific codes keep their low 16
  // bits, as 0x80044214 becomes 0xBFFA4214. A failure outside the known codes still comes back as
  // VI_ERROR, and an unknown positive result as VI_SUCCESS.
  const Case cases[] = {
      {Hr(0x80047058u), St(0xBFFA0058u)},  // null pointer
      {Hr(0x80047000u), St(0xBFFA0000u)},
      {Hr(0x80047067u), St(0xBFFA0067u)},
      {Hr(0x80041001u), St(0xBFFA1001u)},  // class error
      {Hr(0x80044214u), St(0xBFFA4214u)},  // the driver's own three
      {Hr(0x80044215u), St(0xBFFA4215u)},
      {Hr(0x80044216u), St(0xBFFA4216u)},
      {Hr(0x00047065u), St(0x3FFA0065u)},  // warnings keep their description too
      {Hr(0x00047066u), St(0x3FFA0066u)},
      {Hr(0x00047069u), St(0x3FFA0069u)},
      {Hr(0x80047005u), VI_ERROR},  // inside the IVI range but not one of the driver's
      {Hr(0x8004705Au), VI_ERROR},
      {E_UNEXPECTED, VI_ERROR},
      {E_OUTOFMEMORY, VI_ERROR},
      {Hr(0x00047064u), VI_SUCCESS},  // positive results are never errors
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "hr 0x" << static_cast<uint32_t>(c.hr));
    // The error object is set anew for each case, because a mapped error or warning takes it away.
    ASSERT_TRUE(SUCCEEDED(SetErrorRecord(std::string_view("what went wrong"), "OrvaneTolm", GUID_NULL)));
    EXPECT_EQ(HResultToViStatus(VI_NULL, c.hr), c.status);
    // Taking the record here also empties it, so the next case cannot pass on what this one left.
    const Recorded r = TakeThreadRecord();
    if (c.status == VI_SUCCESS) {
      EXPECT_EQ(r.code, VI_SUCCESS);
      // A result that maps to VI_SUCCESS leaves the error object in place, so it is removed by
      // hand before the next case.
      ClearErrorInfo();
    } else {
      // This branch holds for VI_ERROR too: a code without a status of its own loses its number,
      // but its description is still recorded.
      EXPECT_EQ(r.code, c.status);
      EXPECT_EQ(r.text, "what went wrong");
      EXPECT_FALSE(PeekErrorRecord().has_value()) << "the thread's error object is taken";
    }
  }
}

TEST_F(StatusCodes, SuccessCodesAreSuccessAndTouchNothing) {
  // Both the session record and the thread's error object are filled beforehand, so the test can
  // see that a success code neither overwrites the one nor consumes the other.
  IviSession_SetError(VI_NULL, St(0xBFFA0001u), "earlier");
  ASSERT_TRUE(SUCCEEDED(SetErrorRecord(std::string_view("pending"), "OrvaneTolm", GUID_NULL)));
  // S_FALSE is a success although it is not zero, so a test of hr against S_OK would be the wrong
  // check in the conversion.
  for (const HRESULT hr : {S_OK, S_FALSE, S_IO_MORE_DATA}) EXPECT_EQ(HResultToViStatus(VI_NULL, hr), VI_SUCCESS);
  // Peeking leaves the object where it is, and finding it after all three calls shows that none of
  // them took it.
  EXPECT_TRUE(PeekErrorRecord().has_value());
  const Recorded r = TakeThreadRecord();
  EXPECT_EQ(r.code, St(0xBFFA0001u));
  EXPECT_EQ(r.text, "earlier");
}

TEST_F(StatusCodes, AFailureWithoutErrorObjectRecordsNothing) {
  // SetUp has removed any error object, so there is no description to record. The status is still
  // mapped, which means a caller can get a failure while the session's record says VI_SUCCESS.
  EXPECT_EQ(HResultToViStatus(VI_NULL, Hr(0x80047059u)), St(0xBFFA0059u));
  EXPECT_EQ(TakeThreadRecord().code, VI_SUCCESS);
}

// The texts are compared as they are handed out, with placeholders such as %1 and double spaces
// left in, since this call has no arguments to fill them with. A status without a text gives an
// empty string and still succeeds, as the last two rows show.
TEST(StatusMessages, EveryStatusHasItsText) {
  const struct {
    ViStatus status;
    const char* text;
  } cases[] = {
      {St(0x00000000u), "Success."},
      {St(0xBFFA0000u), "Failure cannot recover."},
      {St(0xBFFA0001u), "Instrument error detected.  Use ErrorQuery() to determine the error(s)."},
      {St(0xBFFA0002u), "Cannot open file."},
      {St(0xBFFA0003u), "Error reading file."},
      {St(0xBFFA0004u), "Error writing file."},
      {St(0xBFFA000Bu), "The pathname is invalid."},
      {St(0xBFFA0010u), "Invalid value '%1' for function '%2', parameter '%3'."},
      {St(0xBFFA0011u), "Does not support this class-compliant feature: function '%1'"},
      {St(0xBFFA0012u), "Does not support this class-compliant feature: attribute '%1'."},
      {St(0xBFFA0013u),
       "Does not support this class-compliant feature:  Enumeration value '%1' passed as the value for parameter "
       "'%2' in function '%3'."},
      {St(0xBFFA001Du), "A connection to the instrument has not been established."},
      {St(0xBFFA0020u), "Unknown channel name."},
      {St(0xBFFA0023u), "Too many files are open."},
      {St(0xBFFA0044u), "A channel name is required."},
      {St(0xBFFA0049u), "The option string is missing an option name."},
      {St(0xBFFA004Au), "The option string is missing an option value."},
      {St(0xBFFA004Bu), "The '%1' name in the option string is unknown."},
      {St(0xBFFA004Cu), "The '%1' value in the option string is unknown."},
      {St(0xBFFA0056u), "Could not allocate necessary memory."},
      {St(0xBFFA0057u), "Operation in progress."},
      {St(0xBFFA0058u), "Null pointer passed for function '%1', parameter '%2'."},
      {St(0xBFFA0059u), "Unexpected response from instrument."},
      {St(0xBFFA005Bu), "File not found."},
      {St(0xBFFA005Cu), "Invalid file format."},
      {St(0xBFFA005Du), "The instrument status is not available."},
      {St(0xBFFA005Eu), "Instrument ID query failed."},
      {St(0xBFFA005Fu), "Instrument reset failed."},
      {St(0xBFFA0060u), "Unknown resource."},
      {St(0xBFFA0061u), "The driver is already initialized."},
      {St(0xBFFA0062u), "The simulation state cannot be changed."},
      {St(0xBFFA0063u), "The number of levels in the selector is not valid for the '%1' repeated capability."},
      {St(0xBFFA0064u), "The range '%1' is not valid for the repeated capability '%2'."},
      {St(0xBFFA0065u), "Unknown name in selector."},
      {St(0xBFFA0066u), "The repeated capability selector is badly-formed."},
      {St(0xBFFA0067u), "Unknown physical repeated capability selector."},
      {St(0xBFFA1001u), "The trigger source is not set to software trigger."},
      {St(0xBFFA4214u), "I/O error."},
      {St(0xBFFA4215u), "I/O timeout error."},
      {St(0xBFFA4216u), "Instrument model does not support this feature."},
      {St(0x3FFA0065u), "ID Query is not supported by this instrument."},
      {St(0x3FFA0066u), "Reset is not supported by this instrument."},
      {St(0x3FFA0067u), "Self test is not supported by this instrument."},
      {St(0x3FFA0068u), "Error query is not supported by this instrument."},
      {St(0x3FFA0069u), "Firmware revision query is not supported by this instrument."},
      {St(0xBFFA000Cu), "Attribute ID '%1' not recognized."},
      {St(0xBFFA000Du), "Attribute '%1' is read-only."},
      {St(0xBFFA000Eu), "Attribute '%1' is write-only."},
      {St(0xBFFA0015u), "%1Attribute%2 called for attribute '%3' of type '%4'."},
      {St(0xBFFA1190u), "Invalid session handle."},
      {VI_ERROR, ""},  // no text of its own
      {St(0xBFFA0005u), ""},
  };
  for (const auto& c : cases) {
    // ortolm_error_message is not told the buffer's size, so the caller has to provide room for
    // the longest text and its NUL.
    char message[256];
    // The fill matters most for the rows with an empty text: an untouched buffer would start with
    // 'x', so "" proves that a NUL was written.
    std::memset(message, 'x', sizeof message);
    // Any handle: the text does not depend on a session.
    EXPECT_EQ(ortolm_error_message(0x7777, c.status, message), VI_SUCCESS);
    EXPECT_STREQ(message, c.text) << std::hex << static_cast<uint32_t>(c.status);
  }
}

TEST(StatusMessages, ANullBufferAsksForTheSize) {
  // The result counts the NUL, so it is the size of the buffer to provide: 8 characters and one
  // more make 9.
  EXPECT_EQ(ortolm_error_message(VI_NULL, VI_SUCCESS, nullptr), 9);  // "Success." + NUL
  // Even an empty text needs one byte for its NUL, so the answer is 1 and not 0, which would read
  // as VI_SUCCESS.
  EXPECT_EQ(ortolm_error_message(VI_NULL, VI_ERROR, nullptr), 1);
}

}  // namespace
