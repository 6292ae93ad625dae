// Typed numbers, lists, strings and raw bytes at the session level.
#include <string>
#include <vector>

#include "SessionFixture.h"

using namespace iotest;

namespace {

using TypedTest = SessionTest;

// The query text is given without a newline while the transport expects one, so the typed query
// adds the write terminator itself. The formatted Query elsewhere gets its newline from the
// format.
TEST_F(TypedTest, QueryNumberDoubleWithFlushLeavesNothingPending) {
  fake->Expect("MEAS:VOLT?\n", "+1.23450E+01\n");
  double d = 0;
  EXPECT_EQ(S_OK, session.QueryNumberDouble("MEAS:VOLT?", &d, true, -2));
  EXPECT_DOUBLE_EQ(12.345, d);
  EXPECT_EQ(0u, fake->PendingInput());
  EXPECT_EQ(1, poller.polls);
}

TEST_F(TypedTest, ReadNumberRangeChecks) {
  struct Case {
    const char* reply;
    HRESULT hr;
    const char* text;  // error text when it fails
  };
  // The range check is made on the number as read, before it is cut to a BYTE: 255.9 passes and
  // becomes 255, 256 fails, and -0.5 fails although cutting it would give 0. A null text means
  // that the description is not compared.
  for (const Case& c : {Case{"256\n", kError42,
                             "OrvaneTolm: I/O error: .\r\nOverflow or underflow reading value of '2.560000e+02' into a "
                             "BYTE."},
                        Case{"255.9\n", S_OK, ""}, Case{"-0.5\n", kError42, nullptr}}) {
    ClearErrorInfo();
    fake->QueueReply(c.reply);
    // Starts at 7 so that a refused value can be seen to leave the caller's variable alone.
    BYTE b = 7;
    EXPECT_EQ(c.hr, session.ReadNumberByteNoPoll(&b, true, -2)) << c.reply;
    EXPECT_EQ(c.hr == S_OK ? 255 : 7, b);
    if (c.text && *c.text) {
      EXPECT_EQ(c.text, ErrorDescription());
    }
  }
  struct FloatCase {
    const char* reply;
    HRESULT hr;
  };
  // 3.5e38 is above the largest float, about 3.4e38, and 1e-39 is below the smallest normal one,
  // about 1.18e-38. A plain 0 is no underflow.
  for (const FloatCase& c : {FloatCase{"1e-39\n", kError42}, FloatCase{"1e-310\n", S_OK}, FloatCase{"0\n", S_OK},
                             FloatCase{"3.5e38\n", kError42}}) {
    ClearErrorInfo();
    fake->QueueReply(c.reply);
    float f = 1;
    EXPECT_EQ(c.hr, session.ReadNumberFloatNoPoll(&f, true, -2)) << c.reply;
  }
  ClearErrorInfo();
  fake->QueueReply("40000\n");
  int16_t s = 0;
  EXPECT_EQ(kError42, session.ReadNumberShortNoPoll(&s, true, -2));
  EXPECT_EQ("OrvaneTolm: I/O error: .\r\nOverflow or underflow reading value of '4.000000e+04' into a short.",
            ErrorDescription());
  ClearErrorInfo();
  // One below the smallest 32-bit value. The description shows it with six decimals as
  // -2.147484e+09, so the text alone does not tell how narrowly it missed.
  fake->QueueReply("-2147483649\n");
  int32_t l = 0;
  EXPECT_EQ(kError42, session.ReadNumberLongNoPoll(&l, true, -2));
  EXPECT_EQ("OrvaneTolm: I/O error: .\r\nOverflow or underflow reading value of '-2.147484e+09' into a long.",
            ErrorDescription());
}

TEST_F(TypedTest, ListReaders) {
  struct Case {
    const char* reply;
    const char* separators;
    int count;
    std::vector<int32_t> values;
  };
  // The four ways a number list ends or goes on: the array is full after 3 of 4 values; a
  // character that is no separator, here ';', ends the list without an error; blanks around a
  // comma are skipped; a single value is a list of one.
  for (const Case& c : {Case{"1,2,3,4\n", ",", 3, {1, 2, 3}}, Case{"1;2\n", ",", 8, {1}},
                        Case{"1, 2 ,3\n", ",", 8, {1, 2, 3}}, Case{"5\n", ",", 8, {5}}}) {
    fake->QueueReply(c.reply);
    // A second reply waits behind the first. The 5 bytes of "NEXT\n" must still be pending after
    // the list is read, which shows that the discard stops at the end of the current reply.
    fake->QueueReply("NEXT\n");
    int32_t values[8] = {};
    int actual = -1;
    EXPECT_EQ(S_OK, session.ReadListLongNoPoll(values, c.count, &actual, c.separators, -2)) << c.reply;
    ASSERT_EQ(static_cast<int>(c.values.size()), actual) << c.reply;
    EXPECT_EQ(c.values, std::vector<int32_t>(values, values + actual));
    EXPECT_EQ(5u, fake->PendingInput()) << c.reply;  // the rest of the reply was discarded, not the next one
    std::string next;
    // Takes "NEXT" off the line, so that the next case starts with its own reply.
    ASSERT_EQ(S_OK, session.ReadStringNoPoll(&next, -2));
  }
  fake->QueueReply("1 2 3\n");
  double d[4] = {};
  int actual = 0;
  // For numbers a blank alone may separate, so "1 2 3" gives three values. Text lists treat blanks
  // differently, as the test of blank-separated lists shows.
  EXPECT_EQ(S_OK, session.ReadListDoubleNoPoll(d, 4, &actual, " ", -2));
  EXPECT_EQ(3, actual);
  EXPECT_EQ(3.0, d[2]);
  // A number the element type cannot hold fails the read and names the value.
  ClearErrorInfo();
  fake->QueueReply("1,40000,3\n");
  int16_t shorts[4] = {};
  EXPECT_EQ(kError42, session.ReadListShortNoPoll(shorts, 4, &actual, ",", -2));
  EXPECT_EQ("OrvaneTolm: I/O error: .\r\nOverflow or underflow reading value of '4.000000e+04' into a short.",
            ErrorDescription());
  // Elements are stored as they are read: the 1 before the refused 40000 is already in the array,
  // so a failed list read can leave it partly filled.
  EXPECT_EQ(1, shorts[0]);
}

// A list read for no elements only discards what is left of the current
// response: on an idle session it reads nothing and does not wait.
TEST_F(TypedTest, AListReadForNoElementsOnlyDiscards) {
  int32_t values[2] = {};
  int actual = -1;
  EXPECT_EQ(S_OK, session.ReadListLongNoPoll(values, 0, &actual, ",", -2));
  EXPECT_EQ(0, actual);
  EXPECT_EQ(0, fake->ReadCount());
  BSTR items[1] = {};
  EXPECT_EQ(S_OK, session.ReadListBstr(items, 0, &actual, ",", -2));
  EXPECT_EQ(0, fake->ReadCount());
  // A partly read response is discarded to its end, the next one is kept.
  fake->QueueReply(std::string(5000, '7') + "\n");
  fake->QueueReply("NEXT\n");
  BYTE b = 0;
  // Takes one digit of a reply of 5001 bytes, which makes it the current response with most of it
  // unread.
  ASSERT_EQ(S_IO_MORE_DATA, session.ReadByteNoPoll(&b, -2));
  // A null array is accepted when the count is 0, since no element is stored.
  EXPECT_EQ(S_OK, session.ReadListDoubleNoPoll(nullptr, 0, &actual, ",", -2));
  EXPECT_EQ(5u, fake->PendingInput());
  std::string next;
  ASSERT_EQ(S_OK, session.ReadStringNoPoll(&next, -2));
  // A query for no elements still takes its own reply off the line.
  fake->Expect("LIST?\n", "1,2,3\n");
  EXPECT_EQ(S_OK, session.QueryListLongNoPoll("LIST?", values, 0, &actual, ",", -2));
  EXPECT_EQ(0, actual);
  EXPECT_EQ(0u, fake->PendingInput());
}

TEST_F(TypedTest, TextListReaders) {
  struct Case {
    const char* reply;
    std::vector<std::string> items;
  };
  // Text items differ from numbers in two ways: a blank after the comma stays part of the item, as
  // in " B", and two commas in a row give no empty item, so "A,,B" counts 2 and not 3.
  for (const Case& c : {Case{"A,B\n", {"A", "B"}}, Case{"A, B\n", {"A", " B"}}, Case{"A,,B\n", {"A", "B"}}}) {
    fake->QueueReply(c.reply);
    BSTR items[4] = {};
    int actual = 0;
    EXPECT_EQ(S_OK, session.ReadListBstrNoPoll(items, 4, &actual, ",", -2)) << c.reply;
    ASSERT_EQ(static_cast<int>(c.items.size()), actual) << c.reply;
    for (int i = 0; i < actual; ++i) EXPECT_EQ(c.items[i], BstrToNarrow(items[i]));
    // The caller owns the strings and frees them. All four slots can go through the loop, because
    // SysFreeString does nothing for a null one.
    for (BSTR b : items) SysFreeString(b);
  }
}

// Blanks alone never separate two text items: after a blank separator the
// first other character must be a separator too, else the list ends. The
// session's text-list reader and the string-array directive read alike.
TEST_F(TypedTest, BlankSeparatedTextListsEndAlikeInBothReaders) {
  struct Case {
    const char* reply;
    const char* separators;  // for the text-list reader
    const char* directive;   // the same separators as a string-array directive
    std::vector<std::string> items;
  };
  // In "a;b c" the semicolon leads on to "b", but the blank after it is followed by "c" and the
  // list ends at two items. In "a ;b" the blank is followed by a semicolon, so the list goes on.
  // With only a comma as separator, "b c" is one item.
  const Case cases[] = {
      {"a b c\n", " ", "%(s)4$Cs", {"a"}},
      {"a   b\n", " ", "%(s)4$Cs", {"a"}},
      {"a\tb c\n", " \t", "%(st)4$Cs", {"a"}},
      {"a;b c\n", " ;", "%(s;)4$Cs", {"a", "b"}},
      {"a ;b\n", " ;", "%(s;)4$Cs", {"a", "b"}},
      {"a,b c\n", ",", "%,4$Cs", {"a", "b c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    fake->QueueReply(c.reply);
    BSTR items[4] = {};
    int actual = -1;
    EXPECT_EQ(S_OK, session.ReadListBstrNoPoll(items, 4, &actual, c.separators, -2));
    std::vector<std::string> listed;
    for (int i = 0; i < actual; ++i) listed.push_back(BstrToNarrow(items[i]));
    for (BSTR b : items) SysFreeString(b);
    EXPECT_EQ(c.items, listed);

    fake->QueueReply(c.reply);
    std::string strings[4];
    EXPECT_TRUE(SUCCEEDED(session.Scanf(c.directive, strings)));
    // Scanf returns no item count, so the expected number of strings is compared first, and the
    // loop below then requires the other slots to be empty. An item too many would show up there.
    std::vector<std::string> scanned(strings, strings + c.items.size());
    EXPECT_EQ(c.items, scanned);
    for (size_t i = c.items.size(); i < 4; ++i) EXPECT_EQ("", strings[i]) << i;
    EXPECT_EQ(0u, fake->PendingInput());
  }
}

TEST_F(TypedTest, AListLongerThanOneGrowthStepIsReadFromOneResponse) {
  std::string reply;
  // Each number equals its index, so finding 2999 in the last element shows that nothing was lost
  // or shifted while the array grew.
  for (int i = 0; i < 3000; ++i) reply += (i ? "," : "") + std::to_string(i);
  fake->Expect("TRAC?\n", reply + "\n");
  SAFEARRAY* psa = nullptr;
  ASSERT_EQ(S_OK, session.QueryListSafeArrayNoPoll("TRAC?", &psa, IoElementLong, ",", -2));
  // The array now belongs to the caller; the wrapper releases it however the test ends.
  CComSafeArrayPtr owner(psa);
  ASSERT_EQ(3000u, SafeArrayElementCount(psa));
  EXPECT_EQ(2999, static_cast<int32_t*>(psa->pvData)[2999]);
  EXPECT_EQ(0u, fake->PendingInput());
  SAFEARRAY* words = nullptr;
  fake->QueueReply("x,yy,zzz\n");
  ASSERT_EQ(S_OK, session.ReadListSafeArrayNoPoll(&words, IoElementText, ",", -2));
  CComSafeArrayPtr wordsOwner(words);
  ASSERT_EQ(3u, SafeArrayElementCount(words));
  EXPECT_EQ("zzz", BstrToNarrow(static_cast<BSTR*>(words->pvData)[2]));
}

TEST_F(TypedTest, AnUnknownElementTypeIsError8) {
  SAFEARRAY* psa = nullptr;
  EXPECT_EQ(kError8, session.ReadListSafeArray(&psa, static_cast<IoElementType>(3), ",", -2));
  EXPECT_EQ("OrvaneTolm: Invalid value '3' for method 'Exchange', parameter 'eType'.", ErrorDescription());
  EXPECT_EQ(nullptr, psa);
  // The element type is checked before the query goes out. Were it checked only on reading, the
  // instrument would already have an answer under way that nobody takes.
  EXPECT_EQ(kError8, session.QueryListSafeArray("X?", &psa, static_cast<IoElementType>(9), ",", -2));
  EXPECT_TRUE(fake->Writes().empty());
}

TEST_F(TypedTest, ListWriters) {
  const BYTE bytes[] = {7, 200};
  ASSERT_EQ(S_OK, session.WriteListByte(bytes, 2, ";", true, -2));
  const double doubles[] = {1.5, 2};
  ASSERT_EQ(S_OK, session.WriteCommandListDouble("SEQ ", doubles, 2, ",", true, -2));
  ASSERT_EQ(S_OK, session.WriteNumberFloat(0.1f, true, -2));
  // Bytes are written as decimal numbers, not as raw characters, and doubles and floats with six
  // decimals, so 2 becomes "2.000000". Each of the three calls sends its end and so polls once.
  EXPECT_EQ((std::vector<std::string>{"7;200\n", "SEQ 1.500000,2.000000\n", "0.100000\n"}), fake->Messages());
  EXPECT_EQ(3, poller.polls);
}

TEST_F(TypedTest, WriteListSafeArrayChecksTheArrayBeforeSending) {
  CComSafeArrayPtr texts(SafeArrayCreateVector(VT_BSTR, 0, 2));
  EXPECT_EQ(kError8, session.WriteCommandListSafeArray("SEQ ", texts, ",", true, -2));
  EXPECT_EQ(
      "OrvaneTolm: Invalid value 'Unknown type of array passed to WriteList function.' for method 'pszValues', "
      "parameter '<Unknown Array Type>'.",
      ErrorDescription());
  // Two dimensions of two elements, both starting at index 0. The element type VT_I4 is a plain
  // number type, so it is the shape that is refused here.
  SAFEARRAYBOUND twoD[2] = {{2, 0}, {2, 0}};
  CComSafeArrayPtr matrix(SafeArrayCreate(VT_I4, 2, twoD));
  EXPECT_EQ(kError8, session.WriteListSafeArray(matrix, ",", true, -2));
  EXPECT_EQ(
      "OrvaneTolm: Invalid value 'SAFEARRAY is not one-dimensional.' for method 'psa', parameter '<Unknown Value>'.",
      ErrorDescription());
  // Nothing was sent, and nothing waits in the write buffer for the next message.
  ASSERT_EQ(S_OK, session.WriteString("*CLS", true, -2));
  // If the header had been buffered before the array was checked, this message would read "SEQ
  // *CLS\n".
  EXPECT_EQ((std::vector<std::string>{"*CLS\n"}), fake->Messages());
  CComSafeArrayPtr shorts(SafeArrayCreateVector(VT_I2, 0, 2));
  // Only the second element is set; SafeArrayCreateVector leaves the first at zero, hence "L
  // 0,-4".
  static_cast<int16_t*>(shorts.get()->pvData)[1] = -4;
  ASSERT_EQ(S_OK, session.WriteCommandListSafeArray("L ", shorts, ",", true, -2));
  EXPECT_EQ("L 0,-4\n", fake->Messages().back());
}

TEST_F(TypedTest, ReadStringReturnsAResponseLongerThanTheBuffer) {
  const std::string reply(9000, 'r');
  fake->QueueReply(reply + "\n");
  std::string text;
  // The 9000 characters do not fit into one buffer, so the string has to be put together from
  // several fills and come back whole, without its terminator.
  EXPECT_EQ(S_OK, session.ReadString(&text, -2));
  EXPECT_EQ(reply, text);
  BSTR b = nullptr;
  fake->QueueReply("ORVANE,TQV-A1,,1.0\n");
  EXPECT_EQ(S_OK, session.ReadStringBstr(&b, -2));
  EXPECT_EQ("ORVANE,TQV-A1,,1.0", BstrToNarrow(b));
  SysFreeString(b);
}

TEST_F(TypedTest, TypedQueriesDiscardAnUnreadEarlierReply) {
  fake->QueueReply("1,2,3\n");
  double d = 0;
  // With flush false the read still returns S_OK, not the more-data status, so the caller gets no
  // hint of the unread rest. The next query has to drop it by itself.
  ASSERT_EQ(S_OK, session.ReadNumberDoubleNoPoll(&d, false, -2));  // "2,3" stays unread
  fake->Expect("CURR?\n", "0.25\n");
  EXPECT_EQ(S_OK, session.QueryNumberDoubleNoPoll("CURR?", &d, true, -2));
  EXPECT_EQ(0.25, d);
  fake->QueueReply("a,b\n");
  BYTE b = 0;
  ASSERT_EQ(S_IO_MORE_DATA, session.ReadByteNoPoll(&b, -2));
  fake->Expect("*IDN?\n", "ORVANE\n");
  std::string idn;
  EXPECT_EQ(S_OK, session.QueryStringNoPoll("*IDN?", &idn, -2));
  EXPECT_EQ("ORVANE", idn);
}

TEST_F(TypedTest, ALateReplyAfterATimeoutIsNotTakenAsTheNextAnswer) {
  fake->Expect("MEAS:VOLT?\n");  // no reply in time
  double d = 0;
  EXPECT_EQ(kVisaTimeout, session.QueryNumberDouble("MEAS:VOLT?", &d, true, -2));
  // Queued before the next query is sent, so 12.5 stands ahead of the real answer 0.5. Reading
  // simply in order of arrival would hand the old voltage out as the current.
  fake->QueueReply("12.5\n");  // the late reply
  fake->Expect("MEAS:CURR?\n", "0.5\n");
  EXPECT_EQ(S_OK, session.QueryNumberDouble("MEAS:CURR?", &d, true, -2));
  EXPECT_EQ(0.5, d);
  // The same with the formatted query.
  fake->Expect("A?\n");
  EXPECT_EQ(kVisaTimeout, session.Query("A?\n", "%lf", &d));
  fake->QueueReply("99\n");
  fake->Expect("B?\n", "7\n");
  EXPECT_EQ(S_OK, session.Query("B?\n", "%lf", &d));
  EXPECT_EQ(7.0, d);
}

// The result pointer is checked first, because a query sent without a place for its answer would
// leave a reply on the line for the next one.
TEST_F(TypedTest, ANullResultIsRefusedBeforeTheQueryIsSent) {
  EXPECT_EQ(kError22, session.QueryString("*IDN?", nullptr, -2));
  EXPECT_EQ(kError22, session.QueryNumberDouble("MEAS?", nullptr, true, -2));
  EXPECT_TRUE(fake->Writes().empty());
}

TEST_F(TypedTest, WriteBytesSafeArrayRefusesWhatItCannotSend) {
  // Each array breaks one rule: this one starts at index 1 instead of 0, the next holds 32-bit
  // numbers instead of bytes, and the last is well formed but is asked for 5 of its 4 bytes. A
  // null array gets error 22, the others error 8.
  CComSafeArrayPtr shifted(SafeArrayCreateVector(VT_UI1, 1, 4));
  CComSafeArrayPtr longs(SafeArrayCreateVector(VT_I4, 0, 4));
  CComSafeArrayPtr bytes(SafeArrayCreateVector(VT_UI1, 0, 4));
  EXPECT_EQ(kError22, session.WriteBytesSafeArray(nullptr, 1, nullptr, true, -2));
  EXPECT_EQ(kError8, session.WriteBytesSafeArray(shifted, 1, nullptr, true, -2));
  EXPECT_EQ(kError8, session.WriteBytesSafeArray(longs, 1, nullptr, true, -2));
  EXPECT_EQ(kError8, session.WriteBytesSafeArray(bytes, 5, nullptr, true, -2));
  EXPECT_TRUE(fake->Writes().empty());
  int actual = 0;
  EXPECT_EQ(S_OK, session.WriteBytesSafeArray(bytes, 4, &actual, true, -2));
  EXPECT_EQ(4, actual);
}

TEST_F(TypedTest, NonFiniteNumbersAreNotSent) {
  EXPECT_EQ(kError42, session.WriteNumberDouble(std::numeric_limits<double>::quiet_NaN(), true, -2));
  // The header must not go out ahead of the refused number: a lone "VOLT " would reach the
  // instrument as an incomplete command.
  EXPECT_EQ(kError42, session.WriteCommandNumberDouble("VOLT ", std::numeric_limits<double>::infinity(), true, -2));
  EXPECT_TRUE(fake->Writes().empty());
}

}  // namespace
