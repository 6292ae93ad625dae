// What the fault and stress tests share: a driver initialized against an
// emulator over TCP, a way to act on the driver's own connection as a member
// body does (its lock held, a call context pushed), the session timeout, and
// three output settings with distinct values whose read-back tells a
// mis-paired answer at once.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "core/CallContext.h"
#include "io/IoTypes.h"
#include "ortolm/VisaCom.h"
#include "platform/win/Lock.h"
#include "tests/e2e/EmulatorProcess.h"
#include "tests/e2e/Transports.h"
#include "tests/members/MembersTestSupport.h"

namespace faulttest {

using namespace memberstest;

// The session timeout the tests run with, and what a call may take beyond it.
inline constexpr int kTimeoutMs = 500;
inline constexpr int kMarginMs = 500;

// VISA's timeout and lost-connection statuses as the session returns them.
inline constexpr HRESULT kVisaTimeout = MakeHr(0x80040015u);
inline constexpr HRESULT kVisaConnectionLost = MakeHr(0x800400A6u);

// Runs fn(driver, session) as a member body would: the driver's lock held and
// a call context pushed, so that failures are reported like a member's.
template <class F>
HRESULT AsMember(OrvaneTolm* driver, F&& fn) {
  static const CMethodDescriptor kDescriptor{GUID_NULL, "IOrvaneTolmTest", "Inject"};
  CCritSecLock lock(driver->GetDriverLock());
  CCallContextScope scope(driver->GetCallContextStack(), kDescriptor);
  IIoSession* session = driver->OpenSession();
  if (!session) return E_FAIL;
  return fn(*driver, *session);
}

// Sends one message (a test control of the emulator) on the driver's connection.
inline HRESULT SendOnDriverConnection(OrvaneTolm* driver, const std::string& message) {
  return AsMember(driver, [&](OrvaneTolm&, IIoSession& session) {
    return session.WriteString(message + "\n", true, kKeepTimeout);
  });
}

inline HRESULT SetSessionTimeout(OrvaneTolm* driver, int ms) {
  return AsMember(driver, [&](OrvaneTolm&, IIoSession& session) { return session.SetTimeout(ms); });
}

// A quantity of the output with its getter, its setter and a value of its own.
struct Quantity {
  const char* name;
  HRESULT (IIviDCPwrOutput::*get)(double*);
  HRESULT (IIviDCPwrOutput::*put)(double);
  double value;  // no other quantity holds it
};
inline const Quantity kQuantities[] = {
    {"VoltageLevel", &IIviDCPwrOutput::get_VoltageLevel, &IIviDCPwrOutput::put_VoltageLevel, 5.5},
    {"CurrentLimit", &IIviDCPwrOutput::get_CurrentLimit, &IIviDCPwrOutput::put_CurrentLimit, 1.25},
    {"OVPLimit", &IIviDCPwrOutput::get_OVPLimit, &IIviDCPwrOutput::put_OVPLimit, 20.5},
};

// A driver on the emulator over one transport row, no configuration store.
class OnTransport {
 public:
  explicit OnTransport(const ortolm::e2e::TransportRow& row)
      : m_row(row), m_emulator{row.emulatorArgs}, m_portmapper{m_emulator} {}
  HRESULT Initialize(const std::string& options = "", bool reset = true) {
    return m_driver.Initialize(options, false, reset, m_row.resource(m_emulator));
  }

  const ortolm::e2e::TransportRow& m_row;
  ortolm::e2e::EmulatorProcess m_emulator;
  ortolm::e2e::ScopedVxi11Portmapper m_portmapper;
  CScopedNoConfigStore m_noStore;
  Driver m_driver;
};

// The driver's direct I/O as a program reaches it (IOrvaneTolmSystem's
// DirectIO and IOTimeout): the session's IMessage, after Initialize.
class DirectIo {
 public:
  explicit DirectIo(Driver& driver) : m_system(As<IOrvaneTolmSystem>(driver.object->GetControllingUnknown())) {
    CComPtr<IFormattedIO488> io;
    if (m_system && SUCCEEDED(m_system->get_DirectIO(&io.p)) && io) io->get_IO(&m_message.p);
  }
  bool Ready() const { return m_message != nullptr; }

  HRESULT SetTimeout(LONG ms) { return m_system->put_IOTimeout(ms); }
  HRESULT Write(const std::string& text) {
    LONG written = 0;
    return m_message->WriteString(CComBSTR(text.c_str()), &written);
  }
  // Up to `count` bytes; `text` gets what was read ("" when nothing).
  HRESULT Read(LONG count, std::string& text) {
    CComBSTR reply;
    const HRESULT hr = m_message->ReadString(count, &reply.m_str);
    text = reply.m_str ? BstrToNarrow(reply.m_str) : std::string();
    return hr;
  }
  // Up to `count` bytes as they came, binary data too ("" when nothing).
  HRESULT ReadBytes(LONG count, std::string& data) {
    CComSafeArrayPtr array;
    const HRESULT hr = m_message->Read(count, &array);
    data.clear();
    if (SUCCEEDED(hr) && array.get()) {
      CSafeArrayAccess<unsigned char> bytes(array);
      if (SUCCEEDED(bytes.hr())) data.assign(reinterpret_cast<const char*>(bytes.data()), SafeArrayElementCount(array));
    }
    return hr;
  }
  HRESULT Clear() { return m_message->Clear(); }
  // The message session itself, for its attributes.
  IMessage& Message() { return *m_message; }

 private:
  CComPtr<IOrvaneTolmSystem> m_system;
  CComPtr<IMessage> m_message;
};

// An HRESULT as a message shows it ("0x80040015").
inline std::string HrText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The identification the driver took, field by field, against the
// emulator's own (manufacturer ORVANE, model TQV-A1, firmware 1.00): "" when
// they agree, else the first field that does not, as it was read.
inline std::string IdentificationMismatch(Driver& driver) {
  const std::pair<HRESULT (IIviDriverIdentity::*)(BSTR*), const char*> fields[] = {
      {&IIviDriverIdentity::get_InstrumentManufacturer, "ORVANE"},
      {&IIviDriverIdentity::get_InstrumentModel, "TQV-A1"},
      {&IIviDriverIdentity::get_InstrumentFirmwareRevision, "1.00"}};
  for (const auto& [getter, expected] : fields) {
    CComBSTR field;
    const HRESULT hr = (driver.identity.p->*getter)(&field.m_str);
    const std::string text = field.m_str ? field.ToNarrow() : std::string();
    if (FAILED(hr) || text != expected) return "'" + text + "' (" + HrText(hr) + ") where " + expected + " is";
  }
  return "";
}

// `count` getters back to back on the driver's first output, alternately
// the level and the current limit (the level first): "" when each reads what
// was put, else the first that does not, which getter, what it returned and
// what it read. `readWrong`, when given, tells whether that getter returned
// S_OK with another value.
inline std::string LevelAndLimitMismatch(Driver& driver, double level, double limit, int count,
                                         bool* readWrong = nullptr) {
  for (int n = 0; n < count; ++n) {
    const bool isLevel = n % 2 == 0;
    const double expected = isLevel ? level : limit;
    double got = -1;
    const HRESULT hr = isLevel ? driver.output->get_VoltageLevel(&got) : driver.output->get_CurrentLimit(&got);
    if (hr != S_OK || got != expected) {
      if (readWrong) *readWrong = hr == S_OK;
      return "getter " + std::to_string(n + 1) + " (" + (isLevel ? "the level" : "the limit") + "): " + HrText(hr) +
             " reading " + ::testing::PrintToString(got) + " where " + ::testing::PrintToString(expected) + " is held" +
             (hr == S_OK ? std::string() : ": " + TakeError().description);
    }
  }
  if (readWrong) *readWrong = false;
  return "";
}

// The same, a failure saying `when` where a getter does not read what was put.
inline void ExpectLevelAndLimit(Driver& driver, double level, double limit, int count, const std::string& when) {
  const std::string mismatch = LevelAndLimitMismatch(driver, level, limit, count);
  if (!mismatch.empty()) ADD_FAILURE() << when << ", " << mismatch;
}

// A program that opens the serial line `line`, writes `bytes` and is
// killed: nothing of it reads, nothing closes the line. It runs in a child
// of a program with threads (tests/support/ChildProcess.h): only calls that
// are safe there.
inline int WriteAndDie(const char* line, const std::string& bytes) {
  const int fd = ::open(line, O_RDWR | O_NOCTTY);
  if (fd < 0) return 2;
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 3;
  ::kill(::getpid(), SIGKILL);
  return 4;
}

inline int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Ends the process with a message when it is not dismissed within the time
// given: a deadlock fails the test program instead of hanging CI.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds limit)
      : m_what(std::move(what)), m_thread([this, limit] {
          std::unique_lock lock(m_mutex);
          if (!m_done.wait_for(lock, limit, [this] { return m_dismissed; })) {
            std::fprintf(stderr, "watchdog: %s did not finish within %lld s (deadlock?)\n", m_what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_mutex);
      m_dismissed = true;
    }
    m_done.notify_one();
    m_thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string m_what;
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_dismissed = false;
  std::thread m_thread;
};

// Lets the threads of a test run for `least`, and on until `enough` holds or
// a guard of 30 s more has passed: what the test asks the threads to have
// done does not rest on how soon the machine lets them do it.
template <class Enough>
void LetThreadsRun(std::chrono::milliseconds least, Enough&& enough) {
  std::this_thread::sleep_for(least);
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!enough() && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Seconds from the environment variable `name` (a positive whole number),
// else `fallback`: CI runs the short default, a developer asks for more.
inline int SecondsFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  const int seconds = std::atoi(text);
  return seconds > 0 ? seconds : fallback;
}

}  // namespace faulttest
