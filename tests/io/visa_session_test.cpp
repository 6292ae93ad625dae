// The VISA-COM binding: open and close, component creation, termination
// set-up, direct I/O, attributes, resource information, and the register,
// memory, asynchronous and event operations.
#include <cstring>
#include <string>
#include <vector>

#include "RecordingVisa.h"
#include "SessionFixture.h"
#include "platform/visa/VisaObjects.h"

using namespace iotest;
using ortolm::visa::ScopedComponentFactory;
using ortolm::visa::VisaComponent;

namespace {

// The HRESULT that COM gives for a class that is not registered. The factories below return it to
// stand for a component that is not installed.
constexpr HRESULT kNotRegistered = MakeHr(0x80040154u);

// Makes a component factory that creates nothing. It clears the out pointer, as COM asks of a
// failing creation, and returns hr. The status is captured by value, so the factory stays valid
// after this function has returned.
ortolm::visa::ComponentFactory Failing(HRESULT hr) {
  return [hr](REFIID, void** ppv) {
    *ppv = nullptr;
    return hr;
  };
}

using VisaSessionTest = SessionTest;

// One session object is opened again for each case without a close in between. The first row that
// expects no termination follows three that do, so a setting left over from the resource before
// would show.
TEST_F(VisaSessionTest, SocketAndSerialResourcesGetLineFeedTermination) {
  struct Case {
    const char* resource;
    bool termination;
  };
  for (const Case& c : {Case{"TCPIP0::sim::5025::SOCKET", true}, Case{"tcpip::sim::5025::socket", true},
                        Case{"ASRL1::INSTR", true}, Case{"TCPIP0::sim::inst0::INSTR", false},
                        Case{"GPIB0::5::INSTR", false}, Case{"USB0::0x1234::0x5678::SN1::INSTR", false}}) {
    ASSERT_EQ(S_OK, session.Open(c.resource, &poller, &reporter, &formatter)) << c.resource;
    // Starts as the opposite of what is expected, so a getter that answered S_OK without writing
    // the flag would fail the comparison.
    bool enabled = !c.termination;
    char tc = 0;
    ASSERT_EQ(S_OK, session.GetTerminationCharacterEnabled(&enabled));
    ASSERT_EQ(S_OK, session.GetTerminationCharacter(&tc));
    EXPECT_EQ(c.termination, enabled) << c.resource;
    // The character reads as line feed even where termination is off. The enable flag is what
    // tells the two kinds of resource apart.
    EXPECT_EQ('\n', tc);
  }
}

// A reply owed to an earlier session reaches a new one only on a serial
// line; every other interface is a new connection. A session reopened takes
// what its new resource says, and one never opened cannot tell.
TEST_F(VisaSessionTest, OnlyASerialLineLeavesLateRepliesUnfenced) {
  // A session that was never opened answers true, the same as a network resource.
  EXPECT_TRUE(CVisaComSession().FencesLateReplies());
  struct Case {
    const char* resource;
    bool fenced;
  };
  // Serial rows stand between the others, so on the one reopened session the answer has to change
  // in both directions: true, false, true, false, true.
  for (const Case& c :
       {Case{"TCPIP0::sim::5025::SOCKET", true}, Case{"ASRL1::INSTR", false}, Case{"TCPIP0::sim::inst0::INSTR", true},
        Case{"ASRL/dev/ttyUSB0::INSTR", false}, Case{"GPIB0::5::INSTR", true}}) {
    ASSERT_EQ(S_OK, session.Open(c.resource, &poller, &reporter, &formatter)) << c.resource;
    EXPECT_EQ(c.fenced, session.FencesLateReplies()) << c.resource;
  }
}

// The search for the session's place reaches the transport through the
// session object, with the session's timeout, while it is open: its
// identification comes back, its failure with its status and text; a
// transport that needs none answers E_NOTIMPL without error information.
TEST_F(VisaSessionTest, TheSearchForThePlaceReachesTheTransportWhileOpen) {
  // The marker text shows that the refused call leaves the caller's string alone.
  std::string found = "unchanged";
  EXPECT_EQ(E_NOTIMPL, session.FindPlace(&found));
  EXPECT_EQ("unchanged", found);
  EXPECT_EQ("", ErrorDescription());
  // Set before the search so that the value can be recognised in what the transport records.
  ASSERT_EQ(S_OK, session.SetTimeout(1234));
  fake->FindsPlace("ORVANE,TQV-A1,SN1,1.0");
  EXPECT_EQ(S_OK, session.FindPlace(&found));
  EXPECT_EQ("ORVANE,TQV-A1,SN1,1.0", found);
  // One entry only: the earlier call that ended in E_NOTIMPL is not in the fake's list, and the
  // successful one carries the 1234 set above.
  EXPECT_EQ(std::vector<int32_t>{1234}, fake->PlaceTimeouts());
  // The transport's timeout status has to come out as kVisaTimeout, with the transport's own text
  // as the error description.
  fake->FailPlace(ortolm::visa::VI_ERROR_TMO, "no whole lines came");
  EXPECT_EQ(kVisaTimeout, session.FindPlace(&found));
  EXPECT_EQ("no whole lines came", ErrorDescription());
  EXPECT_TRUE(FAILED(session.FindPlace(nullptr)));
  // Closes the VISA session underneath while the wrapper still holds it. The search must fail in
  // this state as well as after the wrapper's own Close.
  CComPtr<IVisaSession> visa;
  ASSERT_EQ(S_OK, session.GetIVisaSessionPointer(&visa));
  ASSERT_EQ(S_OK, visa->Close());
  EXPECT_TRUE(FAILED(session.FindPlace(&found)));
  session.Close();
  EXPECT_TRUE(FAILED(session.FindPlace(&found)));
  // The two entries are the successful search and the one that timed out. The null argument and
  // both closed states were refused before the transport was asked.
  EXPECT_EQ(2u, fake->PlaceTimeouts().size());
}

TEST_F(VisaSessionTest, TheSessionReadsTheCanonicalNameBack) {
  // The name is given in a loose form on purpose: lower case, no interface number and a leading
  // zero in the port. It has to read back with "tcpip" as "TCPIP0", "05025" as "5025" and "socket"
  // as "SOCKET".
  ASSERT_EQ(S_OK, session.Open("tcpip::10.0.0.7::05025::socket", &poller, &reporter, &formatter));
  std::string name, cls, intf, manufacturer;
  VisaInterfaceType type = VisaInterfaceOther;
  // Any value but 0 will do here, since 0 is the expected interface number and must be seen to be
  // written.
  uint16_t number = 9;
  EXPECT_EQ(S_OK, session.GetResourceName(name));
  EXPECT_EQ(S_OK, session.GetResourceClass(cls));
  EXPECT_EQ(S_OK, session.GetInterfaceName(intf));
  EXPECT_EQ(S_OK, session.GetInterfaceType(&type));
  EXPECT_EQ(S_OK, session.GetInterfaceNumber(&number));
  EXPECT_EQ(S_OK, session.GetManufacturerName(manufacturer));
  EXPECT_EQ("TCPIP0::10.0.0.7::5025::SOCKET", name);
  EXPECT_EQ("SOCKET", cls);
  EXPECT_EQ("TCPIP0", intf);
  EXPECT_EQ(VisaInterfaceTcpip, type);
  EXPECT_EQ(0, number);
  EXPECT_FALSE(manufacturer.empty());
  // The transport is opened under the canonical name too, not under the text the caller gave, and
  // with a timeout of 2000 milliseconds.
  EXPECT_EQ("TCPIP0::10.0.0.7::5025::SOCKET", fake.Opened().back());
  EXPECT_EQ(2000, fake.OpenTimeouts().back());
}

TEST_F(VisaSessionTest, TheAlternativeResourceManagerServesWhenTheGlobalOneIsMissing) {
  // With the first component failing, Open has to go on to the alternative slot, which here
  // creates the binding's own resource manager.
  ScopedComponentFactory noGrm(VisaComponent::ResourceManager, Failing(kNotRegistered));
  ScopedComponentFactory alternative(VisaComponent::AlternativeResourceManager, [](REFIID riid, void** ppv) {
    return CreateComObject<ortolm::visa::CVisaResourceManager>(nullptr, riid, ppv);
  });
  EXPECT_EQ(S_OK, session.Open(kResource, &poller, &reporter, &formatter));
  EXPECT_TRUE(session.IsOpen());
}

TEST_F(VisaSessionTest, NoResourceManagerAtAll) {
  ScopedComponentFactory noGrm(VisaComponent::ResourceManager, Failing(kNotRegistered));
  // This status differs from that of the global manager, so the check on Open shows which one is
  // reported when both fail: that of the last attempt.
  ScopedComponentFactory noAlternative(VisaComponent::AlternativeResourceManager, Failing(MakeHr(0x80040111u)));
  // Removes any earlier error record, so the one read below can only come from this Open.
  ClearErrorInfo();
  EXPECT_EQ(MakeHr(0x80040111u), session.Open(kResource, &poller, &reporter, &formatter));
  auto record = PeekErrorRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(
      "Could not create instance of VISA-COM Global Resource Manager Component. Make sure it is installed properly.",
      WideToNarrow(record->description));
  // The record also names the interface that could not be obtained. The text speaks of the global
  // manager although the status came from the alternative.
  EXPECT_EQ(IID_IResourceManager, record->iid);
  EXPECT_FALSE(session.IsOpen());
}

TEST_F(VisaSessionTest, NoFormattedIO488) {
  ScopedComponentFactory noFio(VisaComponent::FormattedIO488, Failing(kNotRegistered));
  // Taken before Open, so that the transport can still be asked whether it was closed after the
  // session has let go of it.
  auto transport = fake.Get();
  EXPECT_EQ(kNotRegistered, session.Open(kResource, &poller, &reporter, &formatter));
  EXPECT_EQ(
      "Could not create instance of VISA-COM FormattedIO488 Component. Make sure this component is properly "
      "installed.",
      ErrorDescription());
  // A failed Open releases what it obtained: the connection is closed.
  EXPECT_TRUE(transport->Closed());
  EXPECT_FALSE(session.IsOpen());
  // An invalid non-null pointer that is never followed. Reading null afterwards proves that the
  // call wrote the result, which an initial null could not show.
  IVisaSession* visa = reinterpret_cast<IVisaSession*>(1);
  EXPECT_EQ(S_OK, session.GetIVisaSessionPointer(&visa));
  EXPECT_EQ(nullptr, visa);
}

TEST_F(VisaSessionTest, OpenFailuresCarryTheVisaDescription) {
  struct Case {
    const char* resource;
    bool fakeFails;
    const char* text;
  };
  // Each expected text has three parts: the driver's prefix, the VISA description of this failure,
  // and a closing sentence on its own line. Only the middle part changes from row to row.
  for (const Case& c :
       {Case{kResource, true,
             "OrvaneTolm: I/O error: Connection refused.\r\nFailed to open VISA resource."},
        Case{"GPIB0::5::INSTR", false,
             "OrvaneTolm: I/O error: GPIB resources are not supported by this build.\r\nFailed to open VISA "
             "resource."},
        Case{"ASRL/dev/ortolm-no-such-port::INSTR", false,
             "OrvaneTolm: I/O error: Cannot open serial port /dev/ortolm-no-such-port: No such file or "
             "directory.\r\nFailed to open VISA resource."},
        Case{"USB0::0x1234::0x5678::SN::INSTR", false,
             "OrvaneTolm: I/O error: USB resources are not supported by this build.\r\nFailed to open VISA "
             "resource."},
        Case{"TCPIP0::host::SOCKET", false,
             "OrvaneTolm: I/O error: Invalid resource name 'TCPIP0::host::SOCKET': missing port number.\r\nFailed "
             "to open VISA resource."}}) {
    ClearErrorInfo();
    std::unique_ptr<ortolm::visa::ScopedTransportFactory> real;
    // The first row fails inside the fake transport. The others need the real transports, because
    // their texts come from those. The override lives for one pass of the loop.
    if (c.fakeFails) fake.FailOpen(ortolm::visa::VI_ERROR_RSRC_NFOUND, "Connection refused");
    else real = std::make_unique<ortolm::visa::ScopedTransportFactory>(nullptr);  // this build's own transports
    // A new session for each case, so nothing from the fixture's open session or from an earlier
    // row can affect the result.
    CVisaComSession fresh;
    // Every one of these failures gives the same status, so a caller can tell them apart only by
    // the description.
    EXPECT_EQ(kError42, fresh.Open(c.resource, &poller, &reporter, &formatter)) << c.resource;
    EXPECT_EQ(c.text, ErrorDescription());
    EXPECT_FALSE(fresh.IsOpen());
  }
}

TEST_F(VisaSessionTest, PointerAccessors) {
  CComPtr<IFormattedIO488> fio;
  // The message interface bound to the formatted I/O object must belong to the same COM object
  // that the session hands out. Identity is compared rather than pointers, since one object may
  // expose an interface at more than one address.
  ASSERT_EQ(S_OK, session.GetIFormattedIO488Pointer(&fio));
  CComPtr<IMessage> bound;
  ASSERT_EQ(S_OK, fio->get_IO(&bound));
  CComPtr<IMessage> message;
  ASSERT_EQ(S_OK, session.GetIMessagePointer(&message));
  EXPECT_TRUE(IsSameObject(bound, message));
  // A socket session has no register interface. That is reported as a null pointer with S_OK, so
  // callers must test the pointer and not just the status.
  IRegister* reg = reinterpret_cast<IRegister*>(1);
  EXPECT_EQ(S_OK, session.GetIRegisterPointer(&reg));
  EXPECT_EQ(nullptr, reg);
  // A null out pointer is refused with a text that names both the method and the parameter.
  EXPECT_EQ(kError22, session.GetIMessagePointer(nullptr));
  EXPECT_EQ("OrvaneTolm: Null pointer passed for method 'GetIMessagePointer', parameter 'ppMessage'.",
            ErrorDescription());
  // On a closed session: null and S_FALSE for FormattedIO488, null and S_OK for the others.
  session.Close();
  IFormattedIO488* none = reinterpret_cast<IFormattedIO488*>(1);
  EXPECT_EQ(S_FALSE, session.GetIFormattedIO488Pointer(&none));
  EXPECT_EQ(nullptr, none);
  IEventManager* events = reinterpret_cast<IEventManager*>(1);
  EXPECT_EQ(S_OK, session.GetIEventManagerPointer(&events));
  EXPECT_EQ(nullptr, events);
  // Without a reporter a null argument is refused without a crash.
  EXPECT_EQ(kError22, session.GetIVisaSessionPointer(nullptr));
}

TEST_F(VisaSessionTest, DirectReadsCollectTheWholeMessage) {
  // With its line feed the reply has 5001 bytes, which takes two reads: 4096 bytes and then the
  // remaining 905.
  const std::string big(5000, 'b');
  fake->QueueReply(big + "\n");
  SAFEARRAY* psa = nullptr;
  ASSERT_EQ(S_OK, session.ReadBytes(&psa));
  CComSafeArrayPtr owner(psa);
  EXPECT_EQ(5001u, SafeArrayElementCount(psa));
  EXPECT_EQ(2, fake->ReadCount());  // pieces of at most 4096 bytes
  // 4095 characters and the line feed fill one piece of 4096 bytes exactly. The read has to stop
  // at the end of the message and not ask again just because the piece came back full.
  fake->QueueReply(std::string(4095, 's') + "\n");
  const int reads = fake->ReadCount();
  BSTR text = nullptr;
  ASSERT_EQ(S_OK, session.ReadString(&text));
  EXPECT_EQ(4096u, SysStringLen(text));
  EXPECT_EQ(reads + 1, fake->ReadCount());
  SysFreeString(text);
  // Direct reads do not go through the poller that was passed to Open.
  EXPECT_EQ(0, poller.polls);
}

TEST_F(VisaSessionTest, DirectWritesRefuseBadArrays) {
  int64_t written = -1;
  SAFEARRAY* none = nullptr;
  // Two arrays of unsuitable shape: one of bytes whose lower bound is 1 instead of 0, and one
  // whose elements are 32-bit integers instead of bytes.
  CComSafeArrayPtr shifted(SafeArrayCreateVector(VT_UI1, 1, 2));
  CComSafeArrayPtr longs(SafeArrayCreateVector(VT_I4, 0, 2));
  SAFEARRAY* shiftedPtr = shifted;
  SAFEARRAY* longsPtr = longs;
  // Three kinds of refusal follow. A null address gives kError22, the address of a null array
  // gives E_INVALIDARG, and an array of the wrong bounds or element type gives kError8.
  EXPECT_EQ(kError22, session.WriteBytes(nullptr, &written));
  // No array at all is an invalid argument; the description names the parameter.
  EXPECT_EQ(E_INVALIDARG, session.WriteBytes(&none, &written));
  EXPECT_EQ("OrvaneTolm: Null pointer passed for method 'WriteBytes', parameter 'ppsaData'.", ErrorDescription());
  EXPECT_EQ(kError8, session.WriteBytes(&shiftedPtr, &written));
  EXPECT_EQ(kError8, session.WriteBytes(&longsPtr, &written));
  // The same array gave kError8 just before. With a null count pointer as well, the pointer is
  // reported, so it is checked ahead of the array's type.
  EXPECT_EQ(kError22, session.WriteBytes(&longsPtr, nullptr));
  EXPECT_EQ("OrvaneTolm: Null pointer passed for method 'WriteBytes', parameter 'pcbActual'.", ErrorDescription());
  // None of the refused calls let a byte through to the transport.
  EXPECT_TRUE(fake->Writes().empty());
  CComSafeArrayPtr bytes(SafeArrayCreateVector(VT_UI1, 0, 3));
  std::memcpy(bytes.get()->pvData, "AB\n", 3);
  SAFEARRAY* bytesPtr = bytes;
  ASSERT_EQ(S_OK, session.WriteBytes(&bytesPtr, &written));
  EXPECT_EQ(3, written);
  CComBSTR text(std::string_view("*CLS\n"));
  ASSERT_EQ(S_OK, session.WriteString(text));
  EXPECT_EQ((std::vector<std::string>{"AB\n", "*CLS\n"}), fake->Messages());
  // COM code often treats a null BSTR as an empty string. Here it is an error.
  EXPECT_EQ(kError22, session.WriteString(BSTR{nullptr}));
  EXPECT_EQ(0, poller.polls);
}

TEST_F(VisaSessionTest, TheEventManagerAnswersNotSupported) {
  // The socket session does offer an event manager, but its calls fail. The description is the
  // binding's own text, without the driver's prefix that the refusals in the next test carry.
  EXPECT_TRUE(FAILED(session.EnableEvent(2, 0, 0)));
  EXPECT_EQ("VISA events are not supported for TCPIP SOCKET resources by this build", ErrorDescription());
  int32_t length = 0;
  EXPECT_TRUE(FAILED(session.GetEventQueueLength(&length)));
}

TEST_F(VisaSessionTest, OperationsTheSocketSessionDoesNotOffer) {
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    const char* text;
  };
  BYTE b = 0;
  uint64_t offset = 0;
  int32_t job = 0;
  // In64 is called with a null pointer and still answers that the operation is missing. In8, after
  // the loop, reports the null pointer first, so the two check in a different order.
  const std::vector<Case> cases = {
      {"In8", [&] { return session.In8(0, 0, &b); }, "The VISA-COM session does not support register-based operations."},
      {"In64", [&] { return session.In64(0, 0, nullptr); },
       "The VISA-COM session does not support register-based operations."},
      {"MoveAsync", [&] { return session.MoveAsync(0, 0, 0, 0, 0, 0, 1, &job); },
       "The VISA-COM session does not support register-based operations."},
      {"AllocateMemory", [&] { return session.AllocateMemory(16, &offset); },
       "The VISA-COM session does not support shared memory register-based operations."},
      {"ReadAsync", [&] { return session.ReadAsync(&b, 1, &job); },
       "The VISA-COM session does not support asynchronous messaging operations."},
  };
  for (const Case& c : cases) {
    ClearErrorInfo();
    EXPECT_EQ(kError42, c.call()) << c.name;
    // The place after "I/O error:", where a failed Open has its VISA description, is empty for
    // these refusals.
    EXPECT_EQ(std::string("OrvaneTolm: I/O error: .\r\n") + c.text, ErrorDescription()) << c.name;
  }
  // The null-pointer test comes before the missing support.
  EXPECT_EQ(kError22, session.In8(0, 0, nullptr));
  EXPECT_EQ("OrvaneTolm: Null pointer passed for method 'In8', parameter 'puVal'.", ErrorDescription());
}

TEST_F(VisaSessionTest, AttributesByType) {
  bool flag = false;
  ASSERT_EQ(S_OK, session.SetAttributeBoolean(0x3FFF0038, false));  // termination character enable
  ASSERT_EQ(S_OK, session.GetAttributeBoolean(0x3FFF0038, &flag));
  EXPECT_FALSE(flag);
  // Written by attribute id and read through the dedicated getter: both must reach the same
  // setting.
  ASSERT_EQ(S_OK, session.SetAttributeBoolean(0x3FFF0038, true));
  ASSERT_EQ(S_OK, session.GetTerminationCharacterEnabled(&flag));
  EXPECT_TRUE(flag);
  std::string text;
  ASSERT_EQ(S_OK, session.GetAttributeString(0x3FFF0197, text));  // the port, a number
  EXPECT_EQ("5025", text);
  uint8_t small = 0;
  ClearErrorInfo();
  // The port 5025 does not fit in 8 bits. The conversion has to fail instead of cutting the value
  // down, and the message gives the attribute id in decimal (0x3FFF0197 is 1073676695).
  EXPECT_EQ(kError42, session.GetAttributeUInt8(0x3FFF0197, &small));
  EXPECT_EQ("OrvaneTolm: I/O error: .\r\nGetAttribute could not convert attribute with ID 1073676695 to a UINT8 value.",
            ErrorDescription());
  uint32_t timeout = 0;
  ASSERT_EQ(S_OK, session.SetAttributeUInt32(0x3FFF001A, 1234));
  ASSERT_EQ(S_OK, session.GetAttributeUInt32(0x3FFF001A, &timeout));
  EXPECT_EQ(1234u, timeout);
  EXPECT_EQ(kError22, session.GetAttributeUInt16(0x3FFF001A, nullptr));
  EXPECT_TRUE(FAILED(session.GetAttributeUInt32(0x12345, &timeout)));  // unknown id: VISA's failure
}

TEST_F(VisaSessionTest, ProtocolCodes) {
  // Starts at a protocol other than the one set below, so the getter must be seen to write it.
  VisaIoProtocol p = VisaProtocolHs488;
  ASSERT_EQ(S_OK, session.SetProtocol(VisaProtocol4882Strict));
  ASSERT_EQ(S_OK, session.GetProtocol(&p));
  EXPECT_EQ(VisaProtocol4882Strict, p);
  for (int bad : {5, -1}) {
    ClearErrorInfo();
    EXPECT_EQ(kError42, session.SetProtocol(static_cast<VisaIoProtocol>(bad)));
    EXPECT_EQ("OrvaneTolm: I/O error: .\r\nUnsupported VISA I/O protocol.", ErrorDescription());
  }
  // The refused codes leave the protocol that was set before them in force.
  ASSERT_EQ(S_OK, session.GetProtocol(&p));
  EXPECT_EQ(VisaProtocol4882Strict, p);
}

// ---- a VISA-COM session offering every interface ----------------------------------

class FullVisaTest : public SessionTest {
 protected:
  // Puts a recording manager and a recording session in place of the real ones and opens the
  // fixture's session on them. The visa object must exist first, because the manager is created
  // with it.
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(S_OK, CreateComObject(visa));
    ASSERT_EQ(S_OK, CreateComObject(manager, visa.p));
    // The factory hands out the one manager held by the fixture and captures this, so it must not
    // outlive the fixture.
    slot = std::make_unique<ScopedComponentFactory>(VisaComponent::ResourceManager, [this](REFIID riid, void** ppv) {
      return manager->QueryInterface(riid, ppv);
    });
    ASSERT_EQ(S_OK, session.Open("TCPIP0::1.2.3.4::inst0::INSTR", &poller, &reporter, &formatter));
    // Open makes calls of its own on the recorder. Clearing them lets a test compare the complete
    // list with what it did itself.
    visa->calls.clear();
  }
  // Undoes SetUp in reverse: the session is closed first, then the factory override goes, and the
  // base fixture is taken down last.
  void TearDown() override {
    session.Close();
    slot.reset();
    SessionTest::TearDown();
  }
  // Checks a refusal that has no VISA description, then clears the error record so that the next
  // check cannot pass on an old text.
  HRESULT Expect42(HRESULT hr, const std::string& text) {
    EXPECT_EQ(kError42, hr);
    EXPECT_EQ("OrvaneTolm: I/O error: .\r\n" + text, ErrorDescription());
    ClearErrorInfo();
    return hr;
  }

  // The fixture keeps its own references, so a test can still read the recorded calls after the
  // session has been closed.
  CComPtr<CRecordingVisa> visa;
  CComPtr<CRecordingManager> manager;
  std::unique_ptr<ScopedComponentFactory> slot;
};

TEST_F(FullVisaTest, OpenPassesNoLockTwoSecondsAndAnEmptyOptionString) {
  // The recorder writes name, lock, timeout in milliseconds and option string, separated by bars.
  EXPECT_EQ((std::vector<std::string>{"TCPIP0::1.2.3.4::inst0::INSTR|0|2000|\"\""}), manager->opened);
  session.Close();
  EXPECT_EQ((std::vector<std::string>{"Close()"}), visa->calls);
}

TEST_F(FullVisaTest, InstrumentResourcesKeepTheVisaDefaults) {
  bool enabled = true;
  ASSERT_EQ(S_OK, session.GetTerminationCharacterEnabled(&enabled));
  EXPECT_FALSE(enabled);
  // A TCPIP resource whose class reads exactly "SOCKET" gets the set-up even
  // when its name says nothing about it.
  visa->resourceClass = "SOCKET";
  ASSERT_EQ(S_OK, session.Open("TCPIP0::1.2.3.4::inst0::INSTR", &poller, &reporter, &formatter));
  ASSERT_EQ(S_OK, session.GetTerminationCharacterEnabled(&enabled));
  EXPECT_TRUE(enabled);
}

TEST_F(FullVisaTest, RegisterOffsetsAndCodes) {
  int16_t v16 = 0;
  // Address space code 1 travels to VISA-COM as 2. The offset, 2147483647, is the largest that a
  // signed 32-bit number can hold.
  ASSERT_EQ(S_OK, session.In16(1, 0x7FFFFFFF, &v16));
  EXPECT_EQ(16, v16);
  EXPECT_EQ((std::vector<std::string>{"In16(2,2147483647)"}), visa->calls);
  ClearErrorInfo();
  // The first offset is one past the limit. The last would look valid if only its low 32 bits or
  // its signed value were examined. Space 99 is unsupported too, yet the offset is what gets
  // reported, so it is checked first.
  for (uint64_t offset : {uint64_t{0x80000000u}, ~uint64_t{0}, uint64_t{0xFFFFFFFF80000000u}}) {
    Expect42(session.In16(99, offset, &v16),
             "Address space offset is greater than the 32-bit maximum value supported by VISA-COM.");
  }
  Expect42(session.Move(0, 0, 3, 0, 0, 0, 1), "Unsupported VISA data width.");
  Expect42(session.Move(12, 0, 0, 0, 0, 0, 1), "Unsupported VISA address space.");
  Expect42(session.In64(0, 0, nullptr), "The VISA-COM session does not support 64-bit register-based operations.");
  Expect42(session.MoveAsync(0, 0, 0, 0, 0, 0, 1, nullptr),
           "The VISA-COM session does not support the MoveAsync operation.");
  // Spaces and widths are translated and the rest is passed on: space 11 becomes 9, width 2
  // becomes 4, space 4 becomes 10 and width 1 becomes 2, while the offsets 4 and 8 and the count 3
  // stay as they are.
  ASSERT_EQ(S_OK, session.Move(11, 4, 2, 4, 8, 1, 3));
  EXPECT_EQ("Move(9,4,4,10,8,2,3)", visa->calls.back());
  uint64_t offset = 0;
  Expect42(session.AllocateMemory(0x80000000u, &offset),
           "Address space offset is greater than the 32-bit maximum value supported by VISA-COM.");
  // VISA-COM gives offsets as signed 32-bit numbers. Widened to 64 bits with its sign, -16 becomes
  // 0xFFFFFFFFFFFFFFF0.
  visa->allocatedOffset = -16;
  ASSERT_EQ(S_OK, session.AllocateMemory(64, &offset));
  EXPECT_EQ(0xFFFFFFFFFFFFFFF0u, offset);
  // The sign-extended offset is not passed back to VISA-COM as if it fitted.
  Expect42(session.FreeMemory(offset),
           "Address space offset is greater than the 32-bit maximum value supported by VISA-COM.");
}

TEST_F(FullVisaTest, BlockMovesCopyNoMoreThanArrived) {
  uint16_t words[4] = {1, 1, 1, 1};
  // The recorder delivers two of the four elements asked for. The rest of the caller's buffer is
  // set to zero and does not keep its earlier 1s.
  visa->moveInElements = 2;
  ASSERT_EQ(S_OK, session.MoveIn16(0, 0, 4, words));
  EXPECT_EQ((std::vector<uint16_t>{0x5A5A, 0x5A5A, 0, 0}), std::vector<uint16_t>(words, words + 4));
  visa->moveInElements = -1;
  CSafeArrayHolder<uint32_t> holder;
  ASSERT_EQ(S_OK, session.MoveIn32ComSafeArray(0, 0, 3, holder));
  EXPECT_EQ(3u, holder.GetCount());
  const BYTE out[2] = {1, 2};
  ASSERT_EQ(S_OK, session.MoveOut8(1, 16, 2, out));
  EXPECT_EQ("MoveOut8(2,16,2)", visa->calls.back());
}

TEST_F(FullVisaTest, EventAndTriggerCodes) {
  ASSERT_EQ(S_OK, session.EnableEvent(2, 0, 0));
  EXPECT_EQ("EnableEvent(1073684491,1,0)", visa->calls.back());  // 0x3FFF200B, queue
  ClearErrorInfo();
  // Both the type and the mechanism are bad here, and the type is the one reported. The next call
  // has a good type and so gets as far as the mechanism.
  Expect42(session.EnableEvent(3, 99, 0), "Unsupported VISA event type.");
  Expect42(session.EnableEvent(2, 9, 0), "Unsupported VISA event mechanism.");
  ASSERT_EQ(S_OK, session.AssertTrigger(3));
  EXPECT_EQ("AssertTrigger(5)", visa->calls.back());
  // The count is taken after the good trigger, so an equal count afterwards shows that the refused
  // protocol never reached VISA.
  const auto before = visa->calls.size();
  Expect42(session.AssertTrigger(4), "Unsupported VISA trigger protocol.");
  EXPECT_EQ(before, visa->calls.size());
}

TEST_F(FullVisaTest, AsynchronousMessages) {
  BYTE buffer[4] = {9, 9, 9, 9};
  int32_t job = 0;
  ASSERT_EQ(S_OK, session.ReadAsync(buffer, 4, &job));
  EXPECT_EQ(7, job);
  EXPECT_EQ(9, buffer[0]);  // the caller's buffer is untouched
  ASSERT_EQ(S_OK, session.WriteAsync(buffer, 4, &job));
  EXPECT_EQ(8, job);
  EXPECT_EQ("WriteAsync(4)", visa->calls.back());
}

TEST_F(FullVisaTest, AttributeWritesTravelAsVtI4) {
  ASSERT_EQ(S_OK, session.SetAttributeBoolean(5, true));
  ASSERT_EQ(S_OK, session.SetAttributeUInt16(6, 65535));
  // Each entry is id, variant type and value, where type 3 is VT_I4. True travels as 1, not as the
  // -1 of a COM boolean, and 65535 stays positive because it is carried in 32 bits.
  EXPECT_EQ((std::vector<std::string>{"SetAttribute(5,3,1)", "SetAttribute(6,3,65535)"}), visa->calls);
  bool b = false;
  ASSERT_EQ(S_OK, session.GetAttributeBoolean(1, &b));
  EXPECT_TRUE(b);
  VisaInterfaceType type = VisaInterfaceGpib;
  visa->interfaceType = 7;
  ASSERT_EQ(S_OK, session.GetInterfaceType(&type));
  EXPECT_EQ(VisaInterfaceUsb, type);
  // An interface type without a code of its own is reported as VisaInterfaceOther, and the call
  // still succeeds.
  visa->interfaceType = 42;
  ASSERT_EQ(S_OK, session.GetInterfaceType(&type));
  EXPECT_EQ(VisaInterfaceOther, type);
}

}  // namespace
