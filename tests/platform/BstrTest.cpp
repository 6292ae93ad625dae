/*
 * Checks how BSTR strings are allocated, measured, converted and owned, by what a caller can
 * observe: the pointer, the length in front of the text, the characters and the terminator. The
 * raw functions come first, and there the test itself must release what it allocates; the
 * conversions between narrow, UTF-16 and UTF-8 text follow, and the owning CComBSTR class comes
 * last. A null BSTR counts as a valid string of length zero throughout, yet stays distinguishable
 * from an allocated empty one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/Com.h"

TEST(Bstr, NullIsDistinctFromEmpty) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  EXPECT_EQ(BstrToNarrow(nullptr), "");

  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], u'\0');
  SysFreeString(empty);
  SysFreeString(nullptr);  // harmless
}

TEST(Bstr, LengthPrefixIsInBytesAndTextIsTerminated) {
  // The count wins over the source's own length: 4 of the 6 characters are copied, so the prefix
  // holds 4 * 2 = 8 bytes.
  BSTR b = SysAllocStringLen(u"abcdef", 4);
  ASSERT_NE(b, nullptr);
  uint32_t prefix = 0;
  std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 8u);
  EXPECT_EQ(SysStringLen(b), 4u);
  EXPECT_EQ(SysStringByteLen(b), 8u);
  EXPECT_EQ(b[4], u'\0');
  EXPECT_EQ(BstrView(b), u"abcd");
  SysFreeString(b);
}

TEST(Bstr, EmbeddedNulAndNullSource) {
  const char16_t text[] = {u'a', 0, u'b'};
  BSTR b = SysAllocStringLen(text, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3u);
  // The expected string needs its explicit length, since a constructor from a plain literal would
  // stop at the NUL.
  EXPECT_EQ(BstrToNarrow(b), std::string("a\0b", 3));
  SysFreeString(b);

  BSTR zeros = SysAllocStringLen(nullptr, 5);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(SysStringLen(zeros), 5u);
  // Index 5 is the terminator, which comes after the five counted characters.
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(zeros[i], u'\0');
  SysFreeString(zeros);
}

TEST(Bstr, ByteLengthKeepsOddCounts) {
  BSTR b = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringByteLen(b), 3u);
  // The character count is the byte count halved and rounded down: 3 / 2 = 1.
  EXPECT_EQ(SysStringLen(b), 1u);
  EXPECT_EQ(std::memcmp(b, "abc", 3), 0);
  EXPECT_EQ(reinterpret_cast<const char*>(b)[3], '\0');
  EXPECT_EQ(b[2], u'\0');  // the character after the odd byte is NUL as well
  SysFreeString(b);
}

TEST(Bstr, ReallocFromInsideItself) {
  BSTR b = SysAllocString(u"hello world");
  // The source points into the string being replaced, so its text must be copied before the old
  // block is released.
  ASSERT_TRUE(SysReAllocStringLen(&b, b + 6, 5));
  EXPECT_EQ(BstrView(b), u"world");
  ASSERT_TRUE(SysReAllocString(&b, u"x"));
  EXPECT_EQ(BstrView(b), u"x");
  ASSERT_TRUE(SysReAllocString(&b, nullptr));
  EXPECT_EQ(b, nullptr);
  EXPECT_FALSE(SysReAllocStringLen(nullptr, u"x", 1));
}

TEST(Bstr, OversizeRequestsFailInsteadOfCrashing) {
  // Twice this count does not fit the 32-bit byte length.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
  BSTR b = SysAllocString(u"keep");
  EXPECT_FALSE(SysReAllocStringLen(&b, nullptr, 0xFFFFFFFFu));
  EXPECT_EQ(BstrView(b), u"keep");  // unchanged on failure
  SysFreeString(b);
}

TEST(Bstr, Latin1RoundTripOfAllBytes) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  BSTR b = NarrowToBstr(all);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(SysStringLen(b), 256u);
  // Bytes from 0x80 up must not be sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(b[i], static_cast<char16_t>(i)) << i;
  EXPECT_EQ(BstrToNarrow(b), all);
  SysFreeString(b);
}

TEST(Bstr, CodeUnitsAboveLatin1BecomeQuestionMarks) {
  // U+0100 is the first unit too large for one byte, and U+00FF the last that fits.
  EXPECT_EQ(WideToNarrow(u"a\u0100b\u20AC\u00FF"), "a?b?\xFF");
  EXPECT_EQ(NarrowToWide("\xE9t\xE9"), u"\u00E9t\u00E9");
}

TEST(Bstr, Utf8Conversions) {
  EXPECT_EQ(WideToUtf8(u"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u00E9\u20AC\U0001F600");
  const char16_t lone[] = {u'x', 0xD800, u'y', 0};
  // A surrogate without its partner is written as U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(WideToUtf8(lone), "x\xEF\xBF\xBDy");
  EXPECT_EQ(Utf8ToWide("x\xC3"), u"x\uFFFD");      // cut sequence
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong form
}

TEST(Bstr, CComBstrOwnsAndCopies) {
  CComBSTR a("caf\xE9");
  EXPECT_EQ(a.View(), u"caf\u00E9");
  CComBSTR b = a;
  EXPECT_NE(b.m_str, a.m_str);
  EXPECT_EQ(b.ToNarrow(), "caf\xE9");
  EXPECT_EQ(b.Append(u"!"), S_OK);
  EXPECT_EQ(b.View(), u"caf\u00E9!");
  CComBSTR n(static_cast<const char*>(nullptr));
  EXPECT_TRUE(n.IsNull());
  // Starting from a non-null value shows that CopyTo really stores the null.
  BSTR out = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(n.CopyTo(&out), S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(a.CopyTo(nullptr), E_POINTER);
  // Detach hands ownership to the caller, so the string must now be freed by hand.
  BSTR raw = a.Detach();
  EXPECT_TRUE(a.IsNull());
  SysFreeString(raw);
}
