// A program outside the tree that talks to the instrument through the
// driver's direct I/O with the installed headers only:
//
//   direct_io SOCKET_RESOURCE [SERIAL_RESOURCE]
//
// Over the socket: IOrvaneTolmSystem::get_DirectIO gives IFormattedIO488,
// its IO the message session; a query is written and its reply read; with the
// termination character off a definite block full of line feeds
// ("EMUL:BLOC? 300") is read whole, and the driver's own calls go on at once
// afterwards. Over the serial resource (the emulator's pseudo-terminal): the
// baud rate is changed and read back through the VISA attributes, a parity
// the line cannot hold is refused with a description and changes nothing, and
// a query still goes through. Exit status 0 when every step is as expected.
#include <ortolm/OrvaneTolm.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

int failures = 0;

void Expect(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what.c_str());
    ++failures;
  }
}

std::string Describe() {
  CComPtr<IErrorInfo> info;
  CComBSTR text;
  if (GetErrorInfo(0, &info.p) == S_OK && info && info->GetDescription(&text.m_str) == S_OK) return text.ToNarrow();
  return "(no description)";
}

bool Ok(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return true;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  Expect(false, std::string(what) + ": " + code + " " + Describe());
  return false;
}

// Success codes of a VISA-COM read: the termination character ended it, or
// the count did.
constexpr HRESULT kEndedAtTermChar = 0x00040005;
constexpr HRESULT kCountReached = 0x00040006;

struct Session {
  CComPtr<IIviDCPwr> driver;
  CComPtr<IMessage> message;

  bool Open(const std::string& resource) {
    if (!Ok(CoCreateInstance(CLSID_OrvaneTolm, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDCPwr,
                             reinterpret_cast<void**>(&driver.p)),
            "CoCreateInstance"))
      return false;
    if (!Ok(driver->Initialize(CComBSTR(resource), VARIANT_TRUE, VARIANT_FALSE, CComBSTR("")), "Initialize"))
      return false;
    CComPtr<IOrvaneTolmSystem> system = driver.As<IOrvaneTolmSystem>();
    CComPtr<IFormattedIO488> io;
    if (!system || !Ok(system->get_DirectIO(&io.p), "get_DirectIO") || !io) return false;
    return Ok(io->get_IO(&message.p), "IFormattedIO488::get_IO") && message;
  }
  ~Session() {
    if (driver) driver->Close();
  }

  std::string Query(const char* text) {
    LONG written = 0;
    CComBSTR reply;
    if (!Ok(message->WriteString(CComBSTR(text), &written), "IMessage::WriteString")) return {};
    const HRESULT hr = message->ReadString(1024, &reply.m_str);
    if (!Ok(hr, "IMessage::ReadString")) return {};
    Expect(hr == kEndedAtTermChar, std::string("the reply to ") + text + " ends at the termination character");
    return reply.ToNarrow();
  }
};

// The six inherent options and the I/O timeout after an Initialize with an
// empty option string.
void Defaults(Session& s) {
  CComPtr<IIviDriverOperation> operation;
  if (!Ok(s.driver->get_DriverOperation(&operation.p), "get_DriverOperation")) return;
  const struct {
    HRESULT (IIviDriverOperation::*get)(VARIANT_BOOL*);
    const char* name;
    VARIANT_BOOL expected;
  } options[] = {
      {&IIviDriverOperation::get_Cache, "Cache", VARIANT_TRUE},
      {&IIviDriverOperation::get_InterchangeCheck, "InterchangeCheck", VARIANT_FALSE},
      {&IIviDriverOperation::get_QueryInstrumentStatus, "QueryInstrumentStatus", VARIANT_FALSE},
      {&IIviDriverOperation::get_RangeCheck, "RangeCheck", VARIANT_TRUE},
      {&IIviDriverOperation::get_RecordCoercions, "RecordCoercions", VARIANT_FALSE},
      {&IIviDriverOperation::get_Simulate, "Simulate", VARIANT_FALSE},
  };
  for (const auto& o : options) {
    VARIANT_BOOL value = 1;
    Ok((operation.p->*o.get)(&value), o.name);
    Expect(value == o.expected, std::string(o.name) + " defaults to " + (o.expected ? "true" : "false"));
  }
  LONG timeout = 0;
  Ok(s.driver.As<IOrvaneTolmSystem>()->get_IOTimeout(&timeout), "get_IOTimeout");
  Expect(timeout == 2000, "the I/O timeout defaults to 2000 ms: " + std::to_string(timeout));
}

void OverTheSocket(const std::string& resource) {
  Session s;
  if (!s.Open(resource)) return;
  Defaults(s);
  const std::string idn = s.Query("*IDN?\n");
  Expect(idn.find(",TQV-A1,") != std::string::npos && idn.back() == '\n', "*IDN? through the message session: " + idn);
  // A timeout far above what the calls below take (see the guard at the end).
  CComPtr<IOrvaneTolmSystem> system = s.driver.As<IOrvaneTolmSystem>();
  Ok(system->put_IOTimeout(5000), "put_IOTimeout");

  // The driver keeps the termination character on; a block with line feeds
  // needs it off, and every byte comes whole.
  VARIANT_BOOL termChar = VARIANT_FALSE;
  Ok(s.message->get_TerminationCharacterEnabled(&termChar), "get_TerminationCharacterEnabled");
  Expect(termChar == VARIANT_TRUE, "the termination character is on while the driver works");
  Ok(s.message->put_TerminationCharacterEnabled(VARIANT_FALSE), "put_TerminationCharacterEnabled");
  LONG written = 0;
  Ok(s.message->WriteString(CComBSTR("EMUL:BLOC? 300\n"), &written), "WriteString EMUL:BLOC?");
  constexpr LONG kWhole = 5 + 300 + 1;  // "#3300", the bytes 0, 1, ..., 255, 0, ..., 43, the line feed
  CComSafeArrayPtr block;
  const HRESULT hr = s.message->Read(kWhole, &block);
  if (Ok(hr, "IMessage::Read of the block")) {
    Expect(hr == kCountReached, "the block read ends at its count");
    LONG last = -1;
    SafeArrayGetUBound(block, 1, &last);
    Expect(last + 1 == kWhole, "the block arrives whole: " + std::to_string(last + 1) + " bytes");
    CSafeArrayAccess<unsigned char> bytes(block);
    if (SUCCEEDED(bytes.hr()) && last + 1 == kWhole) {
      bool same = std::string(reinterpret_cast<const char*>(bytes.data()), 5) == "#3300" && bytes[kWhole - 1] == '\n';
      for (LONG i = 0; i < 300; ++i) same = same && bytes[5 + i] == static_cast<unsigned char>(i % 256);
      Expect(same, "the block holds its bytes, line feeds included");
    }
  }
  Ok(s.message->put_TerminationCharacterEnabled(VARIANT_TRUE), "put_TerminationCharacterEnabled back on");

  // The driver goes on at once on the same connection: the block was read to its end.
  CComPtr<IIviDCPwrOutputs> outputs;
  CComPtr<IIviDCPwrOutput> output;
  double level = 0;
  const auto before = std::chrono::steady_clock::now();
  if (Ok(s.driver->get_Outputs(&outputs.p), "get_Outputs") &&
      Ok(outputs->get_Item(CComBSTR("OutputChannel1"), &output.p), "get_Item") &&
      Ok(output->put_VoltageLevel(4.5), "put_VoltageLevel") && Ok(output->get_VoltageLevel(&level), "get_VoltageLevel"))
    Expect(level == 4.5, "the level set after the block reads back");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  // A guard, not a measurement: a reply taken as unfinished would cost a whole timeout (5 s).
  Expect(took.count() < 2500, "the calls after the block waited for nothing: " + std::to_string(took.count()) + " ms");
}

void OverTheSerialLine(const std::string& resource) {
  Session s;
  if (!s.Open(resource)) return;
  CComVariant value;
  Ok(s.message->GetAttribute(VI_ATTR_ASRL_BAUD, &value), "GetAttribute VI_ATTR_ASRL_BAUD");
  Expect(value.vt == VT_I4 && value.lVal == 9600, "a serial line opens at 9600 baud");
  Ok(s.message->SetAttribute(VI_ATTR_ASRL_BAUD, CComVariant(int32_t{19200})), "SetAttribute VI_ATTR_ASRL_BAUD");
  value.Clear();
  Ok(s.message->GetAttribute(VI_ATTR_ASRL_BAUD, &value), "GetAttribute VI_ATTR_ASRL_BAUD");
  Expect(value.vt == VT_I4 && value.lVal == 19200, "the baud rate reads back as set");

  // A pseudo-terminal holds no parity: the setting is refused and described.
  const HRESULT parity =
      s.message->SetAttribute(VI_ATTR_ASRL_PARITY, CComVariant(static_cast<int32_t>(VI_ASRL_PAR_EVEN)));
  const std::string why = FAILED(parity) ? Describe() : std::string();
  constexpr HRESULT kSettingNotHeld = static_cast<HRESULT>(0x8004001Eu);  // VI_ERROR_NSUP_ATTR_STATE
  Expect(parity == kSettingNotHeld && why.find("does not take 19200 baud, 8 data bits, parity 2") != std::string::npos,
         "a parity the line cannot hold is refused with a description: " + why);
  value.Clear();
  Ok(s.message->GetAttribute(VI_ATTR_ASRL_PARITY, &value), "GetAttribute VI_ATTR_ASRL_PARITY");
  Expect(value.vt == VT_I4 && value.lVal == static_cast<LONG>(VI_ASRL_PAR_NONE), "the parity stays none");
  const std::string idn = s.Query("*IDN?\n");
  Expect(idn.find(",TQV-A1,") != std::string::npos, "*IDN? over the serial line at 19200 baud: " + idn);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: direct_io SOCKET_RESOURCE [SERIAL_RESOURCE]\n");
    return 2;
  }
  OverTheSocket(argv[1]);
  if (argc > 2) OverTheSerialLine(argv[2]);
  if (failures == 0) std::printf("direct I/O works from the installed headers\n");
  return failures == 0 ? 0 : 1;
}
