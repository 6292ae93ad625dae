// String-array readers: separated text elements into char buffers, BSTRs,
// strings and new BSTR SAFEARRAYs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeBuffer.h"
#include "array_test_util.h"
#include "formatted_io/FormattedIo.h"

namespace {

struct StringListCase {
  const char* format;  // "$C" elements into an array of 4 strings (unread ones stay "-")
  std::string reply;
  HRESULT hr;
  std::vector<std::string> elements;
  const char* rest;  // what the response still holds (null: not checked)
};

TEST(StringArrayRead, StringsIntoACallerArray) {
  const StringListCase cases[] = {
      {"%,3$Cs", "a , b", S_OK, {"a ", " b"}, nullptr},  // a comma alone neither skips nor trims blanks
      {"%(s,)3$Cs", "a , b,c", S_OK, {"a", "b", "c"}, nullptr},
      {"%2,3$Cs", "abc,def", S_IO_MORE_DATA, {"ab"}, "c,def"},  // the width ends the element and the list
      {"%,3$CQs", "\"a,b\",'c',\"d\"", S_OK, {"a,b", "c", "d"}, nullptr},
      {"%,3$Cqs", "\"a,b\",'c',\"d\"", S_OK, {"\"a,b\"", "'c'", "\"d\""}, nullptr},
      {"%,3$Cs", "a,b,", S_OK, {"a", "b"}, nullptr},  // a separator that ends the response adds nothing
      {"%,3$Cs", "a,,b", S_OK, {"a", "", "b"}, nullptr},
      {"%,3$CQs", "a,b", S_OK, {"", ""}, nullptr},  // outside quotes nothing is stored
      {"%,2$Cs", "a,b,c", S_IO_MORE_DATA, {"a", "b"}, "c"},
      {"%(;)#$Cs", "x;y", S_OK, {"x", "y"}, nullptr},
      {"%,0$Cs", "a,b", S_IO_MORE_DATA, {}, "a,b"},
      // Blanks alone never separate two elements: after a blank separator the
      // first other character must be a separator, else the list ends there
      // and that character is consumed.
      {"%(s)3$Cs", "a b c", S_IO_MORE_DATA, {"a"}, " c"},
      {"%(s)3$Cs", "a   b", S_OK, {"a"}, ""},
      {"%(s)2$Cs", "a b c", S_IO_MORE_DATA, {"a"}, " c"},
      {"%(s)3$Cs", "a b ", S_IO_MORE_DATA, {"a"}, " "},
      {"%(s)3$Cs", "a ", S_OK, {"a"}, ""},
      {"%(st)4$Cs", "a\tb  c", S_IO_MORE_DATA, {"a"}, "  c"},
      {"%(s;)3$Cs", "a ; b", S_OK, {"a", "b"}, nullptr},
      {"%(s;)3$Cs", "a;b c", S_OK, {"a", "b"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " on " + c.reply);
    CFakeBuffer source(c.reply);
    std::string array[4] = {"-", "-", "-", "-"};
    int count = 4;
    HRESULT hr = std::string_view(c.format).find('#') != std::string_view::npos
                     ? Scan(&source, nullptr, c.format, &count, array)
                     : Scan(&source, nullptr, c.format, array);
    EXPECT_EQ(hr, c.hr);
    std::vector<std::string> expected = c.elements;
    expected.resize(4, "-");
    EXPECT_EQ(std::vector<std::string>(array, array + 4), expected);
    if (c.rest) {
      EXPECT_EQ(source.Rest(), c.rest);
    }
  }
}

TEST(StringArrayRead, CharBuffersNeedAWidthAndAreNeverOverrun) {
  {
    CFakeBuffer source("ab,cd,ef,gh");
    char b0[11], b1[11], b2[11];
    char* buffers[] = {b0, b1, b2};
    EXPECT_EQ(Scan(&source, nullptr, "%10,3s", buffers), S_IO_MORE_DATA);
    EXPECT_STREQ(b0, "ab");
    EXPECT_STREQ(b1, "cd");
    EXPECT_STREQ(b2, "ef");
    EXPECT_EQ(source.Rest(), "gh");  // a fourth element stays unread
  }
  {
    CFakeBuffer source("abcdef,gh");
    char b0[4] = "xxx", b1[4] = "xxx";
    char guard[4] = "zzz";
    char* buffers[] = {b0, b1};
    EXPECT_EQ(Scan(&source, nullptr, "%3,2s", buffers), S_IO_MORE_DATA);
    EXPECT_STREQ(b0, "abc");
    EXPECT_STREQ(b1, "xxx");  // the element reached the width: the list ended
    EXPECT_STREQ(guard, "zzz");
  }
  {
    // Outside quotes nothing is stored: that element's buffer gets an empty string.
    // (An element with no text at all is in the fuzz corpus.)
    CFakeBuffer source("a,'b'");
    char b0[7] = "xxxxxx", b1[7] = "xxxxxx";
    char* buffers[] = {b0, b1};
    EXPECT_EQ(Scan(&source, nullptr, "%6,2Qs", buffers), S_OK);
    EXPECT_STREQ(b0, "");
    EXPECT_STREQ(b1, "b");
  }
  CFakeBuffer noWidth("ab,cd");
  char b[8];
  char* buffers[] = {b};
  EXPECT_EQ(Scan(&noWidth, nullptr, "%,1s", buffers), E_UNEXPECTED);
  EXPECT_EQ(noWidth.readCalls, 0);
  char* nullBuffer[] = {nullptr};
  EXPECT_EQ(Scan(&noWidth, nullptr, "%4,1s", nullBuffer), E_INVALIDARG);
}

TEST(StringArrayRead, BstrSlotsReleaseWhatTheyHeld) {
  CFakeBuffer source("one,t\xE9o");
  BSTR slots[2] = {NarrowToBstr("old one"), nullptr};
  EXPECT_EQ(Scan(&source, nullptr, "%,2$Bs", slots), S_OK);
  EXPECT_EQ(BstrToNarrow(slots[0]), "one");
  EXPECT_EQ(BstrToNarrow(slots[1]), "t\xE9o");
  SysFreeString(slots[0]);
  SysFreeString(slots[1]);
}

TEST(StringArrayRead, NewBstrSafeArray) {
  {
    CFakeBuffer source("alpha,beta,gamma");
    SafeArrayHolder target(MakeBstrVector({"x"}));  // replaced
    EXPECT_EQ(Scan(&source, nullptr, "%,$S$Bs", &target.psa), S_OK);
    EXPECT_EQ(TextsOf(target.psa), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  }
  {
    CFakeBuffer source("a,b,c");
    SafeArrayHolder target;
    int count = 2;
    EXPECT_EQ(Scan(&source, nullptr, "%,#$S$Bs", &count, &target.psa), S_IO_MORE_DATA);
    EXPECT_EQ(TextsOf(target.psa), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(count, 2);
  }
  {
    // A read failure leaves the caller's array alone.
    CFakeBuffer source("a,b", /*end=*/false);
    SAFEARRAY* old = MakeBstrVector({"x"});
    SafeArrayHolder target(old);
    EXPECT_EQ(Scan(&source, nullptr, "%,$S$Bs", &target.psa), CFakeBuffer::kTimeout);
    EXPECT_EQ(target.psa, old);
  }
}

TEST(StringArrayRead, SafeArrayOfOtherStringTypesIsRefusedUpFront) {
  for (const char* format : {"%,$Ss", "%4,$Ss", "%,$S$Cs", "%,0$S$Cs", "%,#$S$Cs"}) {
    SCOPED_TRACE(format);
    CFakeBuffer source("a,b");
    SAFEARRAY* old = MakeBstrVector({"keep"});
    SafeArrayHolder target(old);
    int count = 3;
    auto args = MakeArgs(&count, &target.psa);
    CArgCursor cursor = args.Cursor();
    EXPECT_EQ(CFormattedIo::ReadStringArrayDirective(&source, format, cursor), E_UNEXPECTED);
    EXPECT_EQ(cursor.remaining(), 2u);  // no argument taken
    EXPECT_EQ(source.readCalls, 0);     // nothing read
    EXPECT_EQ(target.psa, old);         // the caller's array kept
    EXPECT_EQ(count, 3);
  }
}

TEST(StringArrayRead, SuppressedListIsReadAndDropped) {
  CFakeBuffer source("a,b,c");
  std::string after;
  EXPECT_EQ(Scan(&source, nullptr, "%*,2$Cs%$Ct", &after), S_OK);
  EXPECT_EQ(after, "c");
}

}  // namespace
