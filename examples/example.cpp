// ortolm-example: the driver through its IVI interfaces, from a C++ program.
//
//   ortolm-example [RESOURCE] [--simulate]
//
// RESOURCE defaults to the emulator on its default port,
// "TCPIP0::127.0.0.1::5025::SOCKET"; --simulate runs the driver without an
// instrument. The program creates the driver, initializes it, prints what it
// is connected to, sets a voltage level and a current limit and reads them
// back, switches the output on, measures voltage and current, switches the
// output off and closes the driver. It exits with 0 when all of that worked.
//
// Build it against the installed package with CMake (find_package(ortolm),
// target ortolm::ortolm) or with
//     g++ -std=c++20 example.cpp $(pkg-config --cflags --libs ortolm)
#include <ortolm/OrvaneTolm.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// The description of the thread's error information, or the code in hex.
std::string Describe(HRESULT hr) {
  CComPtr<IErrorInfo> info;
  CComBSTR text;
  if (GetErrorInfo(0, &info.p) == S_OK && info && info->GetDescription(&text.m_str) == S_OK && text.Length() > 0)
    return text.ToNarrow();
  char code[32];
  std::snprintf(code, sizeof code, "HRESULT 0x%08X", static_cast<unsigned>(hr));
  return code;
}

// Prints a failure; true when hr succeeded.
bool Check(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "%s failed: %s\n", what, Describe(hr).c_str());
  return false;
}

void PrintText(IIviDriverIdentity* identity, HRESULT (IIviDriverIdentity::*get)(BSTR*), const char* label) {
  CComBSTR text;
  const HRESULT hr = (identity->*get)(&text.m_str);
  std::printf("  %-22s %s\n", label, SUCCEEDED(hr) ? text.ToNarrow().c_str() : Describe(hr).c_str());
}

void Measure(IIviDCPwrOutput* output, IviDCPwrMeasurementTypeEnum type, const char* label, const char* unit) {
  double value = 0;
  const HRESULT hr = output->Measure(type, &value);
  if (SUCCEEDED(hr))
    std::printf("  %-22s %g %s\n", label, value, unit);
  else
    std::printf("  %-22s not available: %s\n", label, Describe(hr).c_str());
}

int Run(const std::string& resource, bool simulate) {
  // Loading libortolm.so makes its classes known to CoCreateInstance: no
  // registration needed.
  CComPtr<IIviDCPwr> driver;
  if (!Check(CoCreateInstance(CLSID_OrvaneTolm, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDCPwr,
                              reinterpret_cast<void**>(&driver.p)),
             "creating the driver"))
    return 1;

  std::printf("Initializing %s%s\n", resource.c_str(), simulate ? " (simulated)" : "");
  const CComBSTR options(simulate ? "Simulate=true" : "");
  if (!Check(driver->Initialize(CComBSTR(resource), VARIANT_TRUE, VARIANT_TRUE, options), "Initialize")) return 1;

  CComPtr<IIviDriverIdentity> identity;
  if (Check(driver->get_Identity(&identity.p), "get_Identity")) {
    std::printf("Identity:\n");
    PrintText(identity, &IIviDriverIdentity::get_Description, "driver");
    PrintText(identity, &IIviDriverIdentity::get_Revision, "driver revision");
    PrintText(identity, &IIviDriverIdentity::get_InstrumentManufacturer, "manufacturer");
    PrintText(identity, &IIviDriverIdentity::get_InstrumentModel, "model");
    PrintText(identity, &IIviDriverIdentity::get_InstrumentFirmwareRevision, "firmware");
  }

  int status = 0;
  CComPtr<IIviDCPwrOutputs> outputs;
  CComPtr<IIviDCPwrOutput> output;
  CComBSTR name;
  if (!Check(driver->get_Outputs(&outputs.p), "get_Outputs") || !Check(outputs->get_Name(1, &name.m_str), "get_Name") ||
      !Check(outputs->get_Item(name, &output.p), "get_Item")) {
    status = 1;
  } else {
    std::printf("Output %s:\n", name.ToNarrow().c_str());
    constexpr double kVolts = 5.0;
    constexpr double kAmps = 0.25;
    if (!Check(output->put_VoltageLevel(kVolts), "put_VoltageLevel") ||
        !Check(output->put_CurrentLimit(kAmps), "put_CurrentLimit")) {
      status = 1;
    } else {
      std::printf("  %-22s %g V, %g A\n", "set", kVolts, kAmps);
      double volts = 0;
      double amps = 0;
      if (Check(output->get_VoltageLevel(&volts), "get_VoltageLevel") &&
          Check(output->get_CurrentLimit(&amps), "get_CurrentLimit")) {
        std::printf("  %-22s %g V, %g A\n", "read back", volts, amps);
        if (volts != kVolts || amps != kAmps) status = 1;
      } else {
        status = 1;
      }
      // The output switch is instrument-specific: the channel's own interface.
      CComPtr<IOrvaneTolmOutputChannel> channel;
      if (!Check(output->QueryInterface(IID_IOrvaneTolmOutputChannel, reinterpret_cast<void**>(&channel.p)),
                 "IOrvaneTolmOutputChannel") ||
          !Check(channel->put_Enabled(VARIANT_TRUE), "switching the output on")) {
        status = 1;
      } else {
        std::printf("  %-22s on\n", "output");
        // Against the emulator (a 10 ohm load) this measures 2.5 V and 0.25 A:
        // at 5 V the load would draw 0.5 A, past the 0.25 A limit, so the
        // supply regulates the current instead (constant-current mode).
        Measure(output, IviDCPwrMeasurementVoltage, "measured voltage", "V");
        Measure(output, IviDCPwrMeasurementCurrent, "measured current", "A");
        if (Check(channel->put_Enabled(VARIANT_FALSE), "switching the output off"))
          std::printf("  %-22s off\n", "output");
        else
          status = 1;
      }
    }
  }
  output.Release();
  outputs.Release();
  identity.Release();
  if (!Check(driver->Close(), "Close")) return 1;
  std::printf("Closed.\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string resource = "TCPIP0::127.0.0.1::5025::SOCKET";
  bool simulate = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--simulate") {
      simulate = true;
    } else if (arg == "--help" || arg == "-h" || arg.starts_with("-")) {
      std::fprintf(arg.starts_with("--h") || arg == "-h" ? stdout : stderr,
                   "usage: ortolm-example [RESOURCE] [--simulate]\n"
                   "  RESOURCE  VISA resource of the instrument (default TCPIP0::127.0.0.1::5025::SOCKET)\n"
                   "  --simulate  run the driver without an instrument\n");
      return arg == "--help" || arg == "-h" ? 0 : 2;
    } else {
      resource = arg;
    }
  }
  return Run(resource, simulate);
}
