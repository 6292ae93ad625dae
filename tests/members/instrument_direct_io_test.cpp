// Direct I/O and the memory preview at their edges: long and over-long
// responses, short and long preview replies, the status poll they skip, null
// pointers, the session timeout, and a driver that is not initialized.
#include <limits>
#include <string>

#include "tests/members/InstrumentTestSupport.h"

using namespace memberstest;

namespace {

// Exercises raw reads and writes, the ten-value memory preview and the checks on pointers, values
// and timeouts against a fake instrument. A test calls Open, which starts the driver and then
// collects its member interfaces, and reaches them through M(). Replies are either queued raw, for
// reads that no query precedes, or tied to a query's text with Answer. Results are judged by the
// return code, the error description, the target variables and the messages sent. The last test
// leaves Open out on purpose, to meet a driver that is not initialized.
class DirectIo : public MemberFixture {
 protected:
  void Open(const std::string& options = "") {
    Start(options);
    m_members.emplace(m_driver);
  }
  // Valid only after Open: before it the optional is empty and must not be dereferenced.
  InstrumentMembers& M() { return *m_members; }
  // The array reference fixes the size at ten, so a shorter array does not compile. Values land in
  // v in the order of the method's parameters.
  HRESULT Preview(LONG number, double (&v)[10]) {
    return M().memory->PreviewMemory(number, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
  }
  // The next formatted query still gets its own reply.
  void ExpectNextQueryAnswered() {
    // Bytes left over from an earlier response would be read in place of this reply, and the state
    // would not become Rwlock.
    Instrument().Answer(":SYST:COMM:RLST?", "RWL");
    OrvaneTolmRlstateEnum state = OrvaneTolmRlstateLocal;
    EXPECT_EQ(M().system->get_Rlstate(&state), S_OK) << TakeError().description;
    EXPECT_EQ(state, OrvaneTolmRlstateRwlock);
  }

  // As a member of the derived fixture it is destroyed before the base's m_driver, so the
  // interfaces are let go while the driver holder still exists.
  std::optional<InstrumentMembers> m_members;
};

constexpr HRESULT kError42 = MakeHr(0x80044214u);
// 10001 characters with the newline, about twice the limit of 5000 set in the cap test.
const std::string kLong = std::string(10000, 'x') + "\n";

}  // namespace

TEST_F(DirectIo, AResponseLongerThanOnePieceComesBackWhole) {
  Open();
  Instrument().Fake().QueueReply(kLong);
  const Outcome bytes = Result<SAFEARRAY*>([&](SAFEARRAY** v) { return M().system->ReadBytes(v); });
  EXPECT_EQ(bytes.hr, S_OK);
  // The outcome shows the data between single quotes, so the comparison covers the final newline
  // too.
  EXPECT_EQ(bytes.value, "'" + kLong + "'");
  Instrument().Fake().QueueReply(kLong);
  const Outcome text = Result<BSTR>([&](BSTR* v) { return M().system->ReadString(v); });
  EXPECT_EQ(text.hr, S_OK);
  EXPECT_EQ(text.value, "'" + kLong + "'");
  // The count is taken after both responses, so it is not a figure for one of them.
  EXPECT_GE(Instrument().Fake().ReadCount(), 6);  // pieces, not one read of everything
}

TEST_F(DirectIo, AResponsePastTheReadCapIsErrorFortyTwoAndItsRestIsDiscarded) {
  Open();
  // The binary block limit also caps direct reads: 10001 bytes are waiting and 5000 are allowed.
  m_driver.object->GetVisaComSession().SetBinaryBlockLimit(5000);
  const std::string text =
      "OrvaneTolm: I/O error: .\r\nThe response is longer than the read limit of 5000 bytes; the rest of it was "
      "discarded.";
  Instrument().Fake().QueueReply(kLong);
  const Outcome bytes = Result<SAFEARRAY*>([&](SAFEARRAY** v) { return M().system->ReadBytes(v); });
  EXPECT_EQ(bytes.hr, kError42);
  // No partial data is handed out: the caller gets a null array, not the first 5000 bytes.
  EXPECT_EQ(bytes.value, "(null)");
  EXPECT_EQ(TakeError().description, text);
  // The bytes past the cap must be drained as well, or the next read would start in the middle of
  // this response.
  EXPECT_EQ(Instrument().Fake().PendingInput(), 0u);
  Instrument().Fake().QueueReply(kLong);
  const Outcome string = Result<BSTR>([&](BSTR* v) { return M().system->ReadString(v); });
  EXPECT_EQ(string.hr, kError42);
  EXPECT_EQ(string.value, "(null)");
  EXPECT_EQ(TakeError().description, text);
  EXPECT_EQ(Instrument().Fake().PendingInput(), 0u);
  ExpectNextQueryAnswered();
  // A response of exactly the cap is read.
  Instrument().Fake().QueueReply(std::string(4999, 'y') + "\n");
  const Outcome full = Result<SAFEARRAY*>([&](SAFEARRAY** v) { return M().system->ReadBytes(v); });
  EXPECT_EQ(full.hr, S_OK);
  // 4999 characters and the newline make exactly 5000; the two quotes bring the text to 5002. The
  // limit itself is therefore still allowed.
  EXPECT_EQ(full.value.size(), 5002u);
  m_driver.ExpectBalanced();
}

TEST_F(DirectIo, DirectIoAndThePreviewSkipTheStatusPollTheOtherMembersMake) {
  // This option makes a member follow its command with an *ESR? query.
  Open("QueryInstrStatus=true");
  Instrument().Answer("*IDN?", kIdn).Answer("MEM:REC:PREV? 1", "1,2,3,4,5,6,7,8,9,10");
  EXPECT_EQ(M().system->WriteString(CComBSTR("*IDN?\n")), S_OK);
  CComBSTR reply;
  EXPECT_EQ(M().system->ReadString(&reply.m_str), S_OK);
  EXPECT_EQ(reply.ToNarrow(), std::string(kIdn) + "\n");
  CComSafeArrayPtr bytes = ByteArray("*CLS\n");
  // WriteBytes wants the address of an array pointer, hence the plain variable.
  SAFEARRAY* array = bytes;
  int64_t written = 0;
  EXPECT_EQ(M().system->WriteBytes(&array, &written), S_OK);
  // The newline counts: four characters of *CLS and the terminator.
  EXPECT_EQ(written, 5);
  double v[10] = {};
  EXPECT_EQ(Preview(1, v), S_OK);
  EXPECT_EQ(v[9], 10.0);
  EXPECT_EQ(M().memory->SaveMemory(1), S_OK);
  // The single *ESR? comes after :MEM:SAVE 1. A poll after a raw write would put a second reply in
  // the way of the ReadString that follows.
  EXPECT_EQ(Sent(), (Messages{"*IDN?", "*CLS", "MEM:REC:PREV? 1", ":MEM:SAVE 1", "*ESR?"}));
}

TEST_F(DirectIo, AShortPreviewReplyIsErrorTwentyThreeAndALongOneKeepsTheFirstTen) {
  Open();
  Instrument().Answer("MEM:REC:PREV? 2", "1,2,3,4,5,6,7,8,9");
  // The -1 marks show whether a failed preview stored anything: nine good values must not reach
  // the caller as a partial result.
  double v[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  EXPECT_EQ(Preview(2, v), kError23);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Unexpected response from the instrument.");
  for (double x : v) EXPECT_EQ(x, -1);
  // A reply that is not ten numbers at all is the same error and leaves them too.
  Instrument().Answer("MEM:REC:PREV? 2", "1,2,3;4,5,6,7,8,9,10");
  EXPECT_EQ(Preview(2, v), kError23);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Unexpected response from the instrument.");
  for (double x : v) EXPECT_EQ(x, -1);
  Instrument().Answer("MEM:REC:PREV? 2", "1,2,3,4,5,6,7,8,9,10,11,12");
  // The top bit of 0x00040102 is clear, so this is a success code other than S_OK: the ten values
  // are delivered, and 11 and 12 are dropped.
  EXPECT_EQ(Preview(2, v), MakeHr(0x00040102u));
  for (int k = 0; k < 10; ++k) EXPECT_EQ(v[k], k + 1);
  // What was left of the long reply does not answer the next question.
  ExpectNextQueryAnswered();
  m_driver.ExpectBalanced();
}

TEST_F(DirectIo, NullPointersAreNamedAndNothingIsSent) {
  Open();
  double d[10] = {};
  // Only the third result pointer is null, so the error has to name that parameter and not merely
  // the first.
  EXPECT_EQ(M().memory->PreviewMemory(0, &d[0], &d[1], nullptr, &d[3], &d[4], &d[5], &d[6], &d[7], &d[8], &d[9]),
            kError22);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Null pointer passed for method 'PreviewMemory', parameter 'OCP'.");
  int64_t written = 3;
  EXPECT_EQ(M().system->WriteBytes(nullptr, &written), kError22);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Null pointer passed for method 'WriteBytes', parameter 'Buffer'.");
  EXPECT_EQ(M().system->WriteString(nullptr), kError22);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Null pointer passed for method 'WriteString', parameter 'bstrData'.");
  EXPECT_EQ(M().system->get_Klock(nullptr), kError22);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Null pointer passed for method 'get_Klock', parameter 'val'.");
  // The first pointer is good and the second null: min staying 4 shows that nothing is stored
  // before both are checked.
  double min = 4;
  EXPECT_EQ(M().function->QueryMemorySequenceTimeaMinMax(&min, nullptr), kError22);
  EXPECT_EQ(TakeError().description,
            "OrvaneTolm: Null pointer passed for method 'QueryMemorySequenceTimeaMinMax', parameter 'Max'.");
  EXPECT_EQ(min, 4);
  EXPECT_EQ(Sent(), Messages{});
  m_driver.ExpectBalanced();
}

TEST_F(DirectIo, BadValuesAreNamedAndNothingIsSent) {
  Open();
  // VARIANT_BOOL has only 0 and -1 as proper values; 5 is refused instead of being taken as true.
  EXPECT_EQ(M().system->put_Klock(5), kError8);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Invalid value '5' for method 'put_Klock', parameter 'nVal'.");
  EXPECT_EQ(M().external->put_CCControl(static_cast<OrvaneTolmExternalSourceEnum>(3)), kError8);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Invalid value '3' for method 'put_CCControl', parameter 'nVal'.");
  double v[10] = {};
  // This description carries the interface name before the method, unlike the others here, and the
  // comparison is exact.
  EXPECT_EQ(Preview(-1, v), kError8);
  EXPECT_EQ(TakeError().description,
            "OrvaneTolm: Invalid value '-1' for method 'IOrvaneTolmMemory_PreviewMemory', parameter 'MemoryNo'.");
  // NaN compares false with every bound, so a check written as "below the minimum or above the
  // maximum" would let it through.
  EXPECT_EQ(M().memory->SaveMemory(std::numeric_limits<double>::quiet_NaN()), kError8);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Invalid value 'nan' for method 'SaveMemory', parameter 'MemoryNo'.");
  EXPECT_EQ(M().function->put_MemorySequenceTimea(-std::numeric_limits<double>::infinity()), kError8);
  EXPECT_EQ(TakeError().description,
            "OrvaneTolm: Invalid value '-inf' for method 'put_MemorySequenceTimea', parameter 'val'.");
  Instrument().Answer(":OUTP:EXT:ADV?", "enh");
  OrvaneTolmExternalAdvanceEnum advance = OrvaneTolmExternalAdvanceOn;
  EXPECT_EQ(M().external->get_OutputControlAdvance(&advance), kError23);
  EXPECT_EQ(TakeError().description,
            "OrvaneTolm: Unexpected response from the instrument.\r\nUnexpected value 'enh' for enum "
            "'OrvaneTolmExternalAdvanceEnum'.");
  // A failed enumeration read still writes its target, On becoming Off, whereas the failed preview
  // leaves its doubles alone.
  EXPECT_EQ(advance, OrvaneTolmExternalAdvanceOff);
  // The five refused calls add no message; only the query whose reply was bad went out.
  EXPECT_EQ(Sent(), Messages{":OUTP:EXT:ADV?"});
}

TEST_F(DirectIo, TheTimeoutIsTheSessionsAndTheNextQueryWaitsThatLong) {
  Open();
  EXPECT_EQ(M().system->put_IOTimeout(5000), S_OK);
  LONG timeout = 0;
  EXPECT_EQ(M().system->get_IOTimeout(&timeout), S_OK);
  EXPECT_EQ(timeout, 5000);
  Instrument().Answer(":SYST:KLOC?", "0");
  VARIANT_BOOL lock = VARIANT_TRUE;
  EXPECT_EQ(M().system->get_Klock(&lock), S_OK);
  EXPECT_EQ(lock, VARIANT_FALSE);
  // The last recorded read is the one for get_Klock, so the new timeout reached the transport and
  // not just the property.
  EXPECT_EQ(Instrument().Fake().ReadTimeouts().back(), 5000);
  // Below -1 (infinite) the session refuses, and keeps what it had.
  EXPECT_TRUE(FAILED(M().system->put_IOTimeout(-2)));
  EXPECT_TRUE(TakeError().present);
  EXPECT_EQ(M().system->get_IOTimeout(&timeout), S_OK);
  EXPECT_EQ(timeout, 5000);
}

TEST_F(DirectIo, BeforeInitializeOnlyTheChildGettersAnswer) {
  // Built directly, since Open would initialize the driver. The interfaces can be collected this
  // early.
  InstrumentMembers members(m_driver);
  LONG timeout = 7;
  EXPECT_EQ(members.system->get_IOTimeout(&timeout), kError12);
  EXPECT_EQ(timeout, 7);
  double v[10] = {};
  EXPECT_EQ(members.memory->PreviewMemory(1, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]),
            kError12);
  EXPECT_EQ(members.status->Clear(), kError12);
  CComPtr<IOrvaneTolmStatusStatusByte> statusByte;
  EXPECT_EQ(members.status->get_StatusByte(&statusByte.p), S_OK);
  BYTE value = 3;
  // The exemption belongs to the getter, not to the child it returns: the child's own members are
  // still refused and leave the target at 3.
  EXPECT_EQ(statusByte->get_Condition(&value), kError12);
  EXPECT_EQ(value, 3);
  CComPtr<IOrvaneTolmSystemExternal> external;
  EXPECT_EQ(members.system->get_External(&external.p), S_OK);
  CComPtr<IOrvaneTolmMemoryFunction> function;
  EXPECT_EQ(members.memory->get_Function(&function.p), S_OK);
  // Each is the same object.
  CComPtr<IUnknown> a, b;
  // COM promises a stable pointer only for IUnknown. Two other interfaces of one object may differ
  // in address, so both are brought to IUnknown before they are compared.
  ASSERT_EQ(QueryInterfaceTo(external.p, &a.p), S_OK);
  ASSERT_EQ(QueryInterfaceTo(function.p, &b.p), S_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Instrument().Fake().Messages().size(), 0u);
}
