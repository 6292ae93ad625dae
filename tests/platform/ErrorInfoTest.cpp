/*
 * Checks the error record that COM keeps per thread: how it is built through ICreateErrorInfo or
 * in one call to SetErrorRecord, then peeked at, taken, replaced and cleared. Setting fills the
 * calling thread's single slot, PeekErrorRecord reads it without emptying it, and GetErrorInfo
 * moves the object out. Because the slot outlives a test body, tests that depend on its starting
 * state clear it or overwrite it first.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/Com.h"

namespace {
constexpr IID kIid = MakeGuid("{11111111-2222-3333-4444-555555555555}");

std::u16string DescriptionOf(IErrorInfo* info) {
  // The CComBSTR owns the string that GetDescription hands out, so the text is copied into the
  // result before it is freed on return.
  CComBSTR d;
  EXPECT_EQ(info->GetDescription(&d), S_OK);
  return std::u16string(d.View());
}
}  // namespace

TEST(ErrorInfo, BuildSetTakeAndPeek) {
  ClearErrorInfo();
  CComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetGUID(kIid);
  create->SetSource(u"OrvaneTolm.OrvaneTolm.1");
  create->SetDescription(u"OrvaneTolm: Success.");
  create->SetHelpFile(u"OrvaneTolm.chm");
  create->SetHelpContext(16);
  // The builder and the readable record are two interfaces of one object, so SetErrorInfo needs
  // the second one queried from the first.
  CComPtr<IErrorInfo> info = create.As<IErrorInfo>();
  ASSERT_TRUE(info);
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);

  auto peeked = PeekErrorRecord();  // peeking leaves the record in place
  ASSERT_TRUE(peeked);
  EXPECT_EQ(peeked->description, u"OrvaneTolm: Success.");
  EXPECT_EQ(peeked->source, u"OrvaneTolm.OrvaneTolm.1");
  EXPECT_EQ(peeked->helpFile, u"OrvaneTolm.chm");
  EXPECT_EQ(peeked->helpContext, 16u);
  EXPECT_EQ(peeked->iid, kIid);
  EXPECT_TRUE(PeekErrorRecord());

  CComPtr<IErrorInfo> taken;
  ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
  // Taking returns the very object that was set, not a copy of it.
  EXPECT_EQ(taken.p, info.p);
  CComPtr<IErrorInfo> again;
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);  // taking removed it
  EXPECT_EQ(again.p, nullptr);
  EXPECT_FALSE(PeekErrorRecord());
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_POINTER);
  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
}

TEST(ErrorInfo, ConvenienceRecordAndClear) {
  // The narrow overload widens byte by byte as Latin-1, so 0xE9 becomes U+00E9.
  ASSERT_EQ(SetErrorRecord("I/O error: caf\xE9", "Src", GUID_NULL), S_OK);
  auto rec = PeekErrorRecord();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->description, u"I/O error: caf\u00E9");
  EXPECT_EQ(rec->helpContext, 0u);
  ASSERT_EQ(SetErrorRecord(u"second", u"", kIid, u"h.chm", 5), S_OK);  // replaces
  EXPECT_EQ(PeekErrorRecord()->description, u"second");
  ClearErrorInfo();
  EXPECT_FALSE(PeekErrorRecord());
  ASSERT_EQ(SetErrorRecord(u"x", u"", kIid), S_OK);
  EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);  // null clears too
  EXPECT_FALSE(PeekErrorRecord());
}

TEST(ErrorInfo, EachThreadHasItsOwnRecord) {
  ClearErrorInfo();
  ASSERT_EQ(SetErrorRecord(u"main thread", u"", GUID_NULL), S_OK);
  // A starting value other than empty proves that the thread ran and found no record.
  std::u16string seenBefore = u"unset";
  std::u16string seenAfter;
  CComPtr<IErrorInfo> fromOther;
  std::thread t([&] {
    auto rec = PeekErrorRecord();
    seenBefore = rec ? rec->description : u"";
    SetErrorRecord(u"other thread", u"", GUID_NULL);
    GetErrorInfo(0, &fromOther);  // taken on the other thread only
    // Left in the slot on purpose, so that the thread ends while still owning a record.
    SetErrorRecord(u"left behind at thread exit", u"", GUID_NULL);
  });
  // The join puts the thread's writes to the captured variables before the reads below, so they
  // need no lock.
  t.join();
  EXPECT_EQ(seenBefore, u"");
  ASSERT_TRUE(fromOther);
  EXPECT_EQ(DescriptionOf(fromOther), u"other thread");
  auto mine = PeekErrorRecord();
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->description, u"main thread");
  ClearErrorInfo();
}

TEST(ErrorInfo, NullOutputsAreRefused) {
  // A missing output is E_INVALIDARG here, while GetErrorInfo answers E_POINTER for the same
  // mistake.
  EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
  CComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  CComPtr<IErrorInfo> info = create.As<IErrorInfo>();
  EXPECT_EQ(info->GetDescription(nullptr), E_INVALIDARG);
  EXPECT_EQ(info->GetGUID(nullptr), E_INVALIDARG);
  EXPECT_EQ(create->SetDescription(nullptr), S_OK);  // null text is an empty text
  EXPECT_EQ(DescriptionOf(info), u"");
}
