#pragma once
// The state and the SCPI command set of one emulated TQV power supply.
// Usable in-process (unit tests run it behind a fake transport) and by the TCP server.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ortolm::emulator {

namespace detail {
class InstrumentEngine;
}

struct InstrumentOptions {
  std::string model = "TQV-A1";  // a name outside the family gets the ratings of TQV-A1
  int outputs = 1;               // 1 to kMaxOutputs
  std::string serial = "EMU00001";
  double loadOhms = 10.0;  // resistive load on every output; 0 is a short circuit
  // IEEE 488.2 held to strictly: "*IDN?" answers arbitrary ASCII, an indefinite
  // response, so it must be the last query of its message. A query after it
  // queues -440 and nothing more of that message runs.
  bool strict = false;
  // Seconds on a monotonic clock. Empty: the steady clock. Tests set it to drive the
  // time-based behaviour (off timer, OCP delay, watchdog) without waiting.
  std::function<double()> clock;
  // Bounds of the bulk test data, EMUL:BLOC? bytes and EMUL:LIST? numbers, each
  // taken only where it is below the emulator's own (16 MiB, 1,000,000). The fuzz
  // target lowers them: it checks the parsing, and megabytes per input would
  // take its whole time.
  long long maxBlockBytes = 16 << 20;
  long long maxListCount = 1000000;
};

// One client's side of the message exchange: the reply it has not read yet, and the test
// controls it asked for with the hidden "EMULator" commands. One thread uses a session at a time.
struct Session {
  std::string output;           // reply bytes waiting to be read
  int delayMs = 0;              // EMUL:DEL: every reply is held back this long (server)
  bool closeAfterNext = false;  // EMUL:CLOS: the connection drops after the next message (server)
  bool closable = true;         // the front end has a connection to drop (not the serial line)
  bool trickleNext = false;     // EMUL:TRIC: the next reply goes out one byte per segment (server)
  int trickleGapMs = 1;         // pause between two trickled bytes
  bool garbageNext = false;     // EMUL:GARB: the next reply is replaced by garbage
  bool silentNext = false;      // EMUL:SIL: the next reply is never produced
  int lateNextMs = 0;           // EMUL:LATE: the next reply alone is held back this long (server)
  bool replaceNext = false;     // EMUL:REPL: the next reply is `replacement` and a line feed
  std::string replacement;
  bool sendsUnasked = false;  // the front end can send bytes nobody asked for (a byte stream, not VXI-11)
  bool strayNext = false;     // EMUL:STR: `strayText` and a line feed go out `strayAfterMs` after the next reply
  std::string strayText;
  int strayAfterMs = 0;
};

class Instrument {
 public:
  static constexpr const char* kManufacturer = "ORVANE";
  static constexpr const char* kFirmware = "1.00";
  static constexpr int kMaxOutputs = 16;
  // What EMUL:GARB makes of the next reply.
  static constexpr const char* kGarbage = "#!GARBAGE!#\n";

  explicit Instrument(InstrumentOptions options = {});
  ~Instrument();
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  // Runs the program messages in `bytes` (ended by "\n"; the last terminator may be left out)
  // on the default session and returns their replies, each taken as soon as its message ran.
  // "" when no message held a query.
  std::string Process(const std::string& bytes);

  // The IEEE 488.2 exchange: one program message in (its "\n" or "\r\n" optional); its reply
  // waits in the session's output queue until Read takes it. A message that arrives while a
  // reply is unread drops that reply and raises the query error -410.
  void Write(Session& session, std::string_view message);
  std::string Read(Session& session);
  // A message that was too long for the input buffer (-363).
  void InputOverrun(Session& session);
  // A front end has sent a line nobody asked for (EMUL:STR); EMUL:STR? counts them.
  void CountStrayLine();

  // The same on the instrument's default session.
  void Write(std::string_view message) { Write(default_, message); }
  std::string Read() { return Read(default_); }
  const Session& DefaultSession() const { return default_; }

  const std::string& Model() const;
  int Outputs() const;

 private:
  std::unique_ptr<detail::InstrumentEngine> engine_;
  std::mutex mutex_;  // one instrument state for every client
  Session default_;
};

}  // namespace ortolm::emulator
