// The instrument-specific members of the driver, end to end: client ->
// member frame -> formatted I/O (or direct I/O) -> session -> TCP ->
// ortolm-emulator and back. A raw SCPI client on a second connection reads
// what the instrument holds and turns the output on (not a driver member).
#include <cmath>
#include <string>
#include <vector>

#include "platform/win/Text.h"
#include "tests/e2e/EmulatorProcess.h"
#include "tests/members/InstrumentTestSupport.h"

using namespace memberstest;
using ortolm::e2e::EmulatorProcess;
using ortolm::e2e::Number;
using ortolm::e2e::RawScpiClient;

namespace {

// Each test gets a fresh emulator process, a raw socket client to it and a driver that has yet to
// connect. A test calls Open first, then drives the instrument through M() or the class interfaces
// and compares what it gets with values set earlier or read over the raw connection. The members
// are destroyed in reverse order of declaration, so the driver and the raw client go before the
// emulator they talk to.
class InstrumentEndToEnd : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against an emulator
  // that did not start.
  void SetUp() override {
    ASSERT_TRUE(m_emulator.Running()) << m_emulator.Error();
    ASSERT_TRUE(m_raw.Connected());
  }
  // Connects with the identity query and the reset both on, so a test starts from the instrument's
  // reset state. m_members is built after Initialize has succeeded, which is why M() may be used
  // after Open and not before it.
  void Open(const std::string& options = "") {
    ASSERT_EQ(m_driver.Initialize(options, true, true, m_emulator.Resource()), S_OK) << TakeError().description;
    m_members.emplace(m_driver);
  }
  // Dereferences the optional without a check: it must hold a value, so Open has to have
  // succeeded.
  InstrumentMembers& M() { return *m_members; }

  // The factory gives no store and fails, so the outcome does not depend on a configuration store
  // set up on the machine. It is declared ahead of m_driver to be in place before the driver is
  // constructed.
  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  EmulatorProcess m_emulator;
  // Initialized from m_emulator's host and port, so it has to stay declared after it.
  RawScpiClient m_raw{m_emulator.Host(), m_emulator.Port()};
  Driver m_driver;
  std::optional<InstrumentMembers> m_members;
};

}  // namespace

// Memory 2 gets 5 V, 1.5 A and a 33 V protection limit. The live level then moves away, so that
// preview and recall have to show the stored values.
TEST_F(InstrumentEndToEnd, APresetMemoryIsSavedPreviewedAndRecalled) {
  Open();
  IIviDCPwrOutput* out = m_driver.output;
  ASSERT_EQ(out->put_VoltageLevel(5.0), S_OK);
  ASSERT_EQ(out->put_CurrentLimit(1.5), S_OK);
  ASSERT_EQ(out->put_OVPLimit(33.0), S_OK);
  EXPECT_EQ(M().memory->SaveMemory(2), S_OK);
  // With 9 V live, a 5 V in the preview or after the recall can come from the memory alone.
  ASSERT_EQ(out->put_VoltageLevel(9.0), S_OK);
  double v[10];
  // No expected value is negative, so an output the call left unwritten shows up as -1.
  for (double& x : v) x = -1;
  EXPECT_EQ(M().memory->PreviewMemory(2, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]), S_OK)
      << TakeError().description;
  // The current comes before the voltage in the outputs: limit 1.5 A, level 5 V, then current
  // protection and voltage protection.
  EXPECT_DOUBLE_EQ(v[0], 1.5);
  EXPECT_DOUBLE_EQ(v[1], 5.0);
  // The test sets no current protection, so the expected value is whatever the instrument itself
  // reports.
  EXPECT_DOUBLE_EQ(v[2], Number(m_raw.Query(":CURR:PROT?")));
  EXPECT_DOUBLE_EQ(v[3], 33.0);
  EXPECT_EQ(M().memory->RecallMemory(2), S_OK);
  double level = 0;
  EXPECT_EQ(out->get_VoltageLevel(&level), S_OK);
  EXPECT_DOUBLE_EQ(level, 5.0);
  // A set memory keeps the instrument-wide settings too.
  ASSERT_EQ(M().system->put_Rlstate(OrvaneTolmRlstateRwlock), S_OK);
  // Saved with the lock state Rwlock and the 5 V that RecallMemory brought back. The state then
  // goes to Local and the level to 1 V, so both checks after the recall fail if either part was
  // not stored.
  EXPECT_EQ(M().memory->SaveSetMemory(4), S_OK);
  ASSERT_EQ(M().system->put_Rlstate(OrvaneTolmRlstateLocal), S_OK);
  ASSERT_EQ(out->put_VoltageLevel(1.0), S_OK);
  EXPECT_EQ(M().memory->RecallSetMemory(4), S_OK);
  OrvaneTolmRlstateEnum state = OrvaneTolmRlstateLocal;
  EXPECT_EQ(M().system->get_Rlstate(&state), S_OK);
  EXPECT_EQ(state, OrvaneTolmRlstateRwlock);
  EXPECT_EQ(out->get_VoltageLevel(&level), S_OK);
  EXPECT_DOUBLE_EQ(level, 5.0);
  // A memory the instrument does not have is its refusal, not the driver's.
  EXPECT_EQ(M().memory->SaveMemory(7), S_OK);
  LONG code = 0;
  CComBSTR message;
  EXPECT_EQ(m_driver.utility->ErrorQuery(&code, &message.m_str), S_OK);
  EXPECT_EQ(code, -222);
  m_driver.ExpectBalanced();
}

// A reply that cannot be split into ten values must fail the call as a whole, without half-filled
// outputs, and must not put the exchanges after it out of step.
TEST_F(InstrumentEndToEnd, AnUnreadablePreviewReplyIsError23AndLeavesTheOutputs) {
  Open();
  double v[10];
  for (double& x : v) x = -1;
  // Both calls share one array: the first must leave its -1 values alone, the second must replace
  // them.
  const auto preview = [&] {
    return M().memory->PreviewMemory(2, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
  };
  // The instrument answers the next query with ten numbers in the wrong separator.
  ASSERT_EQ(M().system->WriteString(CComBSTR("EMUL:REPL '1;2;3;4;5;6;7;8;9;10'\n")), S_OK);
  // The reply "1;2;3;4;5;6;7;8;9;10" holds ten numbers but no comma, so it is not the ten fields a
  // preview needs.
  EXPECT_EQ(preview(), kError23);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Unexpected response from the instrument.");
  // Not even v[0] may change, although the reply starts with a readable 1: the outputs are written
  // when the whole reply is good.
  for (double x : v) EXPECT_EQ(x, -1);
  // What was left of it answers nothing later: the next preview reads the memory.
  EXPECT_EQ(preview(), S_OK) << TakeError().description;
  // Nothing was saved to memory 2 here, so the raw client asks the instrument what it holds.
  const std::optional<std::string> held = m_raw.Query("MEM:REC:PREV? 2");
  ASSERT_TRUE(held.has_value());
  std::vector<double> expected;
  for (std::string_view field : SplitKeepEmpty(*held, ',')) expected.push_back(std::stod(std::string(field)));
  // An exact comparison: the driver has to turn each field into the same double as std::stod does.
  EXPECT_EQ(std::vector<double>(v, v + 10), expected);
  m_driver.ExpectBalanced();
}

// Follows one event up the status tree: the trip sets bit 0 of the questionable register, its
// enable lets that through to bit 3 of the status byte, and the status byte's own enable turns bit
// 3 into the service request, bit 6.
TEST_F(InstrumentEndToEnd, TheStatusByteShowsAnOverVoltageTripUntilTheEventsAreCleared) {
  Open();
  IIviDCPwrOutput* out = m_driver.output;
  EXPECT_EQ(M().status->Clear(), S_OK);
  // A SCPI status preset zeroes the questionable enable register, so it has to come before the
  // enable is set.
  EXPECT_EQ(M().status->Preset(), S_OK);
  EXPECT_EQ(M().ques->put_EnableRegister(1), S_OK);
  EXPECT_EQ(M().stb->put_Enable(8), S_OK);
  BYTE byte = 0;
  EXPECT_EQ(M().stb->get_Enable(&byte), S_OK);
  EXPECT_EQ(byte, 8);
  EXPECT_EQ(M().stb->get_Condition(&byte), S_OK);
  // The mask 0x48 is 0x08, the questionable summary, plus 0x40, the service request. Other bits of
  // the byte are left out of the check.
  EXPECT_EQ(byte & 0x48, 0);
  // The limit of 10 V lies below the 20 V level, but the output is still off, so the trip comes
  // when the raw client switches it on.
  ASSERT_EQ(out->put_OVPLimit(10.0), S_OK);
  ASSERT_EQ(out->put_VoltageLevel(20.0), S_OK);
  // The reply to "*OPC?" holds the test until the output is on. Without it the status could be
  // read on the other connection before the trip.
  ASSERT_TRUE(m_raw.Query(":OUTP ON;*OPC?").has_value());
  EXPECT_EQ(M().stb->get_Condition(&byte), S_OK);
  EXPECT_EQ(byte & 0x48, 0x48);  // questionable summary and request for service
  SHORT reg = 0;
  EXPECT_EQ(M().ques->get_ConditionRegister(&reg), S_OK);
  EXPECT_EQ(reg & 1, 1);
  // The summary follows the latched events, not the condition, so clearing the events drops both
  // bits though nothing here resets the trip.
  EXPECT_EQ(M().status->Clear(), S_OK);
  EXPECT_EQ(M().ques->get_EventRegister(&reg), S_OK);
  EXPECT_EQ(reg, 0);
  EXPECT_EQ(M().stb->get_Condition(&byte), S_OK);
  EXPECT_EQ(byte & 0x48, 0);
  // The standard event registers: a command error shows through its enable.
  EXPECT_EQ(M().sev->put_Enable(0x20), S_OK);
  EXPECT_EQ(M().sev->get_Enable(&byte), S_OK);
  EXPECT_EQ(byte, 0x20);
  // The write succeeds because it just sends the text. The refusal shows in the event register,
  // read next on the same connection and so after the bad header was handled.
  EXPECT_EQ(M().system->WriteString(CComBSTR(":NO:SUCH:HEADER\n")), S_OK);
  EXPECT_EQ(M().sev->get_Event(&byte), S_OK);
  EXPECT_EQ(byte & 0x20, 0x20);
  m_driver.ExpectBalanced();
}

// Text and byte transfers go round the driver's formatted members but share their session, so each
// reply must be read in full before the next member asks.
TEST_F(InstrumentEndToEnd, DirectIoRoundTripsAndTheFormattedPathGoesOn) {
  Open();
  // The caller supplies the newline that ends the command.
  EXPECT_EQ(M().system->WriteString(CComBSTR("*IDN?\n")), S_OK);
  CComBSTR reply;
  EXPECT_EQ(M().system->ReadString(&reply.m_str), S_OK);
  // rfind from position 0 tests for a prefix, which leaves the serial number and the firmware
  // revision open.
  EXPECT_EQ(reply.ToNarrow().rfind("ORVANE,TQV-A1,", 0), 0u) << reply.ToNarrow();
  CComSafeArrayPtr bytes = ByteArray(":VOLT 3.5\n");
  SAFEARRAY* array = bytes;
  int64_t written = 0;
  EXPECT_EQ(M().system->WriteBytes(&array, &written), S_OK);
  // Ten bytes: nine characters of ":VOLT 3.5" and the newline.
  EXPECT_EQ(written, 10);
  CComSafeArrayPtr query = ByteArray(":VOLT?\n");
  array = query;
  EXPECT_EQ(M().system->WriteBytes(&array, &written), S_OK);
  const Outcome read = Result<SAFEARRAY*>([&](SAFEARRAY** v) { return M().system->ReadBytes(v); });
  EXPECT_EQ(read.hr, S_OK);
  // Guards the next line: substr(1) throws on an empty text, and std::stod throws when no number
  // follows.
  ASSERT_GE(read.value.size(), 3u);
  EXPECT_DOUBLE_EQ(std::stod(read.value.substr(1)), 3.5);
  double level = 0;
  // A byte left over from the direct replies would be taken for this answer.
  EXPECT_EQ(m_driver.output->get_VoltageLevel(&level), S_OK);
  EXPECT_DOUBLE_EQ(level, 3.5);
  EXPECT_EQ(M().system->put_IOTimeout(3000), S_OK);
  LONG timeout = 0;
  EXPECT_EQ(M().system->get_IOTimeout(&timeout), S_OK);
  EXPECT_EQ(timeout, 3000);
  CComPtr<IFormattedIO488> io;
  EXPECT_EQ(M().system->get_DirectIO(&io.p), S_OK);
  EXPECT_NE(io, nullptr);
}

// With QueryInstrStatus on, the status is polled after a setting, so one the instrument rejects
// fails in its own call.
TEST_F(InstrumentEndToEnd, SettingsRoundTripThroughTheInstrument) {
  Open("QueryInstrStatus=true");
  EXPECT_EQ(M().external->put_CCControl(OrvaneTolmExternalSourceResistance), S_OK) << TakeError().description;
  EXPECT_EQ(m_raw.Query(":CURR:EXT:SOUR?"), "RES");
  // Starts on a value other than the expected one, as the other enum locals below do, so a getter
  // that writes nothing is caught.
  OrvaneTolmExternalSourceEnum source = OrvaneTolmExternalSourceNone;
  EXPECT_EQ(M().external->get_CCControl(&source), S_OK);
  EXPECT_EQ(source, OrvaneTolmExternalSourceResistance);
  EXPECT_EQ(M().external->put_OutputControlAdvance(OrvaneTolmExternalAdvanceEnhanced), S_OK);
  OrvaneTolmExternalAdvanceEnum advance = OrvaneTolmExternalAdvanceOff;
  EXPECT_EQ(M().external->get_OutputControlAdvance(&advance), S_OK);
  EXPECT_EQ(advance, OrvaneTolmExternalAdvanceEnhanced);
  EXPECT_EQ(M().external->put_ProtectionStatusPolarity(OrvaneTolmStatusPolarityNegative), S_OK);
  OrvaneTolmStatusPolarityEnum polarity = OrvaneTolmStatusPolarityPositive;
  EXPECT_EQ(M().external->get_ProtectionStatusPolarity(&polarity), S_OK);
  EXPECT_EQ(polarity, OrvaneTolmStatusPolarityNegative);
  EXPECT_EQ(M().system->put_KlockMode(OrvaneTolmKlockLoc2), S_OK);
  OrvaneTolmKlockEnum mode = OrvaneTolmKlockLoc1;
  EXPECT_EQ(M().system->get_KlockMode(&mode), S_OK);
  EXPECT_EQ(mode, OrvaneTolmKlockLoc2);
  EXPECT_EQ(M().system->put_Klock(VARIANT_TRUE), S_OK);
  VARIANT_BOOL on = VARIANT_FALSE;
  EXPECT_EQ(M().system->get_Klock(&on), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);
  // The bus source has to be chosen before the trigger calls below, since a software trigger acts
  // on that source.
  EXPECT_EQ(M().trigger->put_TriggerSource(OrvaneTolmTriggerSourceBus), S_OK);
  OrvaneTolmTriggerSourceEnum trigger = OrvaneTolmTriggerSourceImmediate;
  EXPECT_EQ(M().trigger->get_TriggerSource(&trigger), S_OK);
  EXPECT_EQ(trigger, OrvaneTolmTriggerSourceBus);
  EXPECT_EQ(M().trigger->Initiate(), S_OK);
  EXPECT_EQ(M().trigger->SendSoftwareTrigger(), S_OK);
  EXPECT_EQ(M().trigger->Abort(), S_OK);
  EXPECT_EQ(M().memory->put_MemoryEnabled(VARIANT_TRUE), S_OK);
  EXPECT_EQ(M().memory->get_MemoryEnabled(&on), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);
  EXPECT_EQ(M().function->put_MemorySequenceTimea(2.5), S_OK);
  EXPECT_EQ(M().function->put_MemorySequenceLoop(3), S_OK);
  EXPECT_EQ(M().function->put_MemorySequenceTimebEnabled(VARIANT_FALSE), S_OK);
  EXPECT_EQ(M().function->put_MemorySequenceEnabled(VARIANT_TRUE), S_OK);
  double value = 0;
  EXPECT_EQ(M().function->get_MemorySequenceTimea(&value), S_OK);
  EXPECT_DOUBLE_EQ(value, 2.5);
  // The loop count travels as a double like the times, and value still holds 2.5 here, so a stale
  // result would show.
  EXPECT_EQ(M().function->get_MemorySequenceLoop(&value), S_OK);
  EXPECT_DOUBLE_EQ(value, 3);
  EXPECT_EQ(M().function->get_MemorySequenceTimebEnabled(&on), S_OK);
  EXPECT_EQ(on, VARIANT_FALSE);
  double min = -1, max = -1;
  EXPECT_EQ(M().function->QueryMemorySequenceLoopMinMax(&min, &max), S_OK);
  // The limits are compared with the instrument's own MIN and MAX answers, so no range is written
  // into the test.
  EXPECT_DOUBLE_EQ(min, Number(m_raw.Query(":MEM:SEQ:LOOP? MIN")));
  EXPECT_DOUBLE_EQ(max, Number(m_raw.Query(":MEM:SEQ:LOOP? MAX")));
  EXPECT_EQ(M().function->QueryMemorySequenceTimecMinMax(&min, &max), S_OK);
  EXPECT_LT(min, max);
  SHORT reg = 0;
  // As a SHORT, -1 has all 16 bits set (0xFFFF). The instrument drops bit 15, which leaves 0x7FFF,
  // or 32767.
  EXPECT_EQ(M().oper->put_PositiveTransition(-1), S_OK);
  EXPECT_EQ(M().oper->get_PositiveTransition(&reg), S_OK);
  EXPECT_EQ(reg, 32767);  // bit 15 of a SCPI register is always 0
  EXPECT_EQ(m_raw.Query(":SYST:ERR?"), "0,\"No error\"");
  m_driver.ExpectBalanced();
}
