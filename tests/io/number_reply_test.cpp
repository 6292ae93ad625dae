// A reply that is one number is read in place, with from_chars on the line
// the session has buffered; anything that path cannot take whole goes to the
// general reader. Both paths run here on the same replies through the
// session's own buffer, and everything observable must be the same: result,
// value, error description, the transport reads made and what is left of the
// response. The replies cover the forms instruments send and their edges.
#include <cstdio>
#include <string>
#include <vector>

#include "PerCharView.h"
#include "SessionFixture.h"
#include "formatted_io/FormattedIo.h"

using namespace iotest;

namespace {

struct NumberReply {
  std::string reply;  // as it arrives: one chunk, END on its last byte unless `end` is false
  bool end = true;
};

std::vector<NumberReply> Replies() {
  std::vector<NumberReply> replies = {
      {"+5.00000E+00\n"}, {"5\n"}, {" 5.0 \n"}, {"\t-3.25e-2\n"}, {"-0\n"}, {"+.5\n"}, {"-.5e+1\n"}, {".\n"},
      {"NAN\n"}, {"nan\n"}, {"INF\n"}, {"9.91E37\n"}, {"9.9E+37\n"}, {"#H1F\n"}, {"#Q17\n"}, {"#B101\n"},
      {"0x1F\n"}, {"1e\n"}, {"1e+\n"}, {"1E-\n"}, {"1e400\n"}, {"-1e400\n"}, {"1e-400\n"}, {"1.8e308\n"},
      {"1.7976931348623157e308\n"}, {"4.9e-324\n"}, {"2.2250738585072014e-308\n"},
      {"12345678901234567890123\n"}, {"5;\n"}, {"5,\n"}, {"5;6\n"}, {"5,6,7\n"}, {"1.5.5\n"}, {"--5\n"},
      {"+-5\n"}, {"5e5e5\n"}, {"5 6\n"}, {"\n"}, {""}, {" \n"}, {"   \n"}, {"5"}, {"5", false}, {"5\n", false},
      {"1.5\n\n"}, {"1.5\r\n"}, {"+\n"}, {"-\n"}, {"e5\n"}, {"0.000000000000000000001\n"},
      {"1" + std::string(4095, '0') + "\n"}, {"1" + std::string(4096, '0') + "\n"},
      {std::string(5000, '7') + "\n"}, {"-" + std::string(4095, '1') + "\n"}, {"0." + std::string(4094, '3') + "\n"},
      {std::string(4100, ' ') + "5\n"},
  };
  return replies;
}

// Reads the reply with `read` over the view and describes everything observable.
template <class Read>
std::string Describe(IIoBuffer& buffer, ortolm::testing::ScopedFakeTransport& fake, bool inPlace, Read read,
                     int* charReads) {
  CBufferView view(buffer, inPlace);
  ClearErrorInfo();
  double value = -12345;
  const HRESULT hr = read(view, &value);
  char text[96];
  std::snprintf(text, sizeof text, "%08X %.17g reads %d pending %zu", static_cast<unsigned>(hr), value,
                fake->ReadCount(), fake->PendingInput());
  std::string description = text;
  description += " error \"" + ErrorDescription() + "\"";
  const HRESULT flushed = view.FlushRead();
  std::snprintf(text, sizeof text, " | flush %08X reads %d", static_cast<unsigned>(flushed), fake->ReadCount());
  *charReads = view.charReads;
  return description + text;
}

class NumberReplyTest : public SessionTest {
 protected:
  // Runs `read` on every reply both ways, each on a fresh connection.
  template <class Read>
  void ExpectBothPathsAlike(const char* name, Read read) {
    for (int bufferSize : {4096, 7}) {
      for (const NumberReply& r : Replies()) {
        std::string expected;
        std::string got;
        int generalReads = 0;
        int inPlaceReads = 0;
        for (bool inPlace : {false, true}) {
          fake.Renew();
          ASSERT_EQ(S_OK, session.Open(kResource, &poller, &reporter, &formatter));
          ASSERT_EQ(S_OK, session.SetBufferSize(0, bufferSize));
          fake->QueueReply(r.reply, r.end);
          (inPlace ? got : expected) =
              Describe(*session.GetBuffer(), fake, inPlace, read, inPlace ? &inPlaceReads : &generalReads);
        }
        EXPECT_EQ(got, expected) << name << " on \"" << r.reply.substr(0, 40) << "\"" << (r.end ? "" : " without END")
                                 << ", read buffer " << bufferSize;
        // The common reply, whole in one fill, takes one character read (the
        // one that fills the buffer) instead of one per character.
        if (bufferSize == 4096 && r.reply == "+5.00000E+00\n") {
          EXPECT_EQ(inPlaceReads, 1) << name;
          EXPECT_GT(generalReads, 1) << name;
        }
      }
    }
  }
};

TEST_F(NumberReplyTest, TheInPlacePathReadsEveryReplyAsTheGeneralReaderDoes) {
  ExpectBothPathsAlike("Scanf %lf", [](IIoBuffer& b, double* v) { return CFormattedIo::Scanf(&b, nullptr, "%lf", v); });
  ExpectBothPathsAlike("Scanf %f", [](IIoBuffer& b, double* v) {
    float f = -12345;
    const HRESULT hr = CFormattedIo::Scanf(&b, nullptr, "%f", &f);
    *v = f;
    return hr;
  });
  ExpectBothPathsAlike("Scanf %lf;%lf", [](IIoBuffer& b, double* v) {
    double second = 0;
    return CFormattedIo::Scanf(&b, nullptr, "%lf;%lf", v, &second);
  });
  // The session's typed number reads ("%e" with a width of 100).
  ExpectBothPathsAlike("ReadNumber %e", [](IIoBuffer& b, double* v) {
    return CFormattedIo::ReadNumber<double>(&b, CDirective("%e"), 100, v);
  });
  ExpectBothPathsAlike("Scanf %d", [](IIoBuffer& b, double* v) {
    int32_t i = -12345;
    const HRESULT hr = CFormattedIo::Scanf(&b, nullptr, "%d", &i);
    *v = i;
    return hr;
  });
}

}  // namespace
