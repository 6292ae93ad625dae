// ortolm-emulator: a SCPI emulator of the TQV power-supply family on a TCP port.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "tools/emulator/Instrument.h"
#include "tools/emulator/Models.h"
#include "tools/emulator/PtyServer.h"
#include "tools/emulator/Server.h"
#include "tools/emulator/Vxi11Server.h"

namespace {

using namespace ortolm::emulator;

constexpr const char* kUsage =
    "usage: ortolm-emulator [--host ADDR] [--port N] [--model NAME] [--outputs N] [--serial TEXT] [--load "
    "OHMS] [--pty] [--vxi11] [--strict]";

// Ends with the heading of the ratings table: main prints the rows from ModelRatings() straight
// after it and kControls after those, so the heading must stay last.
constexpr const char* kHelp = R"(
Emulates one TQV power supply speaking SCPI over a raw TCP socket (messages end with "\n").
Every client shares the one instrument state.

Options:
  --host ADDR     address to listen on, IPv4 or IPv6 (default 127.0.0.1)
  --port N        TCP port, 0 picks a free one (default 5025)
  --model NAME    model answered by *IDN? (default TQV-A1); its ratings set every MIN/MAX.
                  A name outside the family gets the ratings of TQV-A1.
  --outputs N     number of outputs, 1 to 16 (default 1); INST:CAT? lists them from 0
  --serial TEXT   serial number answered by *IDN? (default EMU00001)
  --load OHMS     resistive load on every output, 0 is a short circuit (default 10)
  --pty           also serve the instrument on a new pseudo-terminal (a serial line)
  --vxi11         also serve it as a LAN instrument (VXI-11 core channel, device names
                  inst0 to inst9) on a free TCP port of the same host; that port also
                  answers a portmapper's GETPORT for the core channel
  --strict        hold to IEEE 488.2 strictly: "*IDN?" must be the last query of its
                  message; a query after it queues -440 ("Query UNTERMINATED after
                  indefinite response") and neither it nor the rest of that message
                  runs (default off: every query of a message is answered)
  --help          this text

When ready it prints one line "listening on ADDRESS:PORT" (an IPv6 address in brackets),
then "pty on PATH" with --pty and "vxi11 on ADDRESS:PORT" with --vxi11. The driver reaches
them as "ASRLPATH::INSTR" and "TCPIP::ADDRESS::inst0::INSTR" (the latter with
ORTOLM_VXI11_PORT=PORT, or ORTOLM_VXI11_PORTMAPPER_PORT=PORT, set in its environment).
SIGINT or SIGTERM stops it; the exit status is then 0. A bad option exits with 2,
an address or port it cannot listen on with 1.

Ratings (volts / amps / watts):
)";

constexpr const char* kControls = R"(
Test controls (hidden commands; each acts on the connection that sends it):
  EMUL:DELay <ms>     hold every reply back for ms milliseconds (0 ends it); a message that
                      arrives meanwhile drops the held reply (-410 "Query INTERRUPTED")
  EMUL:DELay?         the current delay
  EMUL:CLOSe          run the next message, send nothing back and close the connection
  EMUL:LATE <ms>      hold the next reply alone back ms milliseconds
  EMUL:GARBage        answer the next query with garbage ("#!GARBAGE!#")
  EMUL:REPLy '<text>' answer the next query with this text and a line feed
  EMUL:SILent         never answer the next query (the reply is dropped without an error)
  EMUL:TRICkle [ms]   send the next reply one byte per TCP segment, ms apart (default 1)
  EMUL:STRay '<text>'[,<ms>]
                      ms milliseconds (default 30) after the next reply has gone out, send
                      the text and a line feed that nobody asked for ('' sends a lone line
                      feed); once. On the socket and the pseudo-terminal only: VXI-11 cannot
                      send unasked, and there the control answers -221 "Settings conflict"
  EMUL:STRay?         how many lines were sent unasked so far, over every connection
Instrument-wide test commands:
  EMUL:SELFtest <n>   the result of *TST? (default 0)
  EMUL:LOAD <ohms>    change the load; EMUL:LOAD? reads it
  EMUL:IDN '<text>'   answer *IDN? with this text ('' gives the normal answer back)
  EMUL:CATalog '<text>'  answer INST:CAT? with this text ('' gives the real list back)
  EMUL:BLOCk? <n>     a definite-length block of n bytes (0, 1, ..., 255, 0, ...)
  EMUL:LIST? <n>      the numbers 0 to n-1, comma separated
  EMUL:ECHO? <data>   the data back (a block as a block, a string quoted)
The reply of one message is at most 16 MiB + 64 KiB; a query past it answers
nothing and queues -225,"Out of memory".
)";

// The options that take a value; flags such as --pty are matched before this list is consulted. A
// name added here also needs its own branch in main, or it lands in the final else and is parsed
// as the load.
constexpr std::string_view kOptions[] = {"host", "port", "model", "outputs", "serial", "load"};

// Refuses the command line: what is wrong, then the usage line; exit status 2.
int BadOption(std::string_view what) {
  std::cerr << "ortolm-emulator: " << what << "\n" << kUsage << "\n";
  return 2;
}

// Builds, for --port 70000, "bad value '70000' for --port (0 to 65535)" and passes on BadOption's
// exit status for main to return.
int BadValue(std::string_view name, std::string_view value, std::string_view expected) {
  return BadOption("bad value '" + std::string(value) + "' for --" + std::string(name) + " (" + std::string(expected) +
                   ")");
}

// Accepts a text only when from_chars consumes it whole and the number fits T: "12x" stops at the
// x, "70000" is out of range for uint16_t and an empty text holds no number, so each gives
// nullopt. Leading blanks and a plus sign are refused too.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  T value{};
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Refuses control characters and DEL. The cast matters where char is signed: a UTF-8 byte such as
// 0xC3 would otherwise be negative, count as below 0x20 and be refused. An empty text passes, so a
// caller that needs at least one character must check for that itself.
bool Printable(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  std::uint16_t port = 5025;
  InstrumentOptions options;
  bool pty = false;
  bool vxi11 = false;

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Flags match as whole words; "--pty=1" falls through and is refused as an unknown option,
    // since "pty" is not in kOptions.
    if (arg == "--pty" || arg == "--vxi11") {
      (arg == "--pty" ? pty : vxi11) = true;
      continue;
    }
    if (arg == "--strict") {
      options.strict = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage << "\n" << kHelp;
      for (const auto& m : ModelRatings())
        std::cout << "  " << m.name << "  " << m.volts << " V / " << m.amps << " A / " << m.watts << " W\n";
      std::cout << kControls;
      return 0;
    }
    if (arg.substr(0, 2) != "--") return BadOption("unexpected argument '" + std::string(arg) + "'");
    std::string_view name = arg.substr(2);
    std::string_view value;
    // Checked before a value is fetched, so a mistyped name is reported as unknown rather than as
    // lacking a value.
    if (std::find(std::begin(kOptions), std::end(kOptions), name.substr(0, name.find('='))) == std::end(kOptions))
      return BadOption("unknown option '" + std::string(arg) + "'");
    // "--port=5025" splits at the first '=', so the value may itself contain one. The value is cut
    // out before name is shortened, because both come from the same view.
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else {
      if (i + 1 >= argc) return BadOption("--" + std::string(name) + " needs a value");
      // The next argument is taken as the value even when it starts with dashes: "--model --pty"
      // names the model "--pty". The increment keeps the loop from reading it again as an option.
      value = argv[++i];
    }
    if (name == "host") {
      if (value.empty()) return BadValue(name, value, "an IPv4 or IPv6 address");
      host = value;
    } else if (name == "port") {
      const auto p = ParseNumber<std::uint16_t>(value);
      if (!p) return BadValue(name, value, "0 to 65535");
      port = *p;
    } else if (name == "model") {
      if (value.empty() || !Printable(value)) return BadValue(name, value, "a printable name");
      options.model = value;
    } else if (name == "outputs") {
      const auto n = ParseNumber<int>(value);
      if (!n || *n < 1 || *n > Instrument::kMaxOutputs)
        return BadValue(name, value, "1 to " + std::to_string(Instrument::kMaxOutputs));
      options.outputs = *n;
    } else if (name == "serial") {
      if (!Printable(value)) return BadValue(name, value, "printable text");
      options.serial = value;
    } else {
      const auto ohms = ParseNumber<double>(value);
      // from_chars also reads "inf" and "nan" as doubles, and nan < 0 is false, so isfinite has to
      // shut both out.
      if (!ohms || !std::isfinite(*ohms) || *ohms < 0) return BadValue(name, value, "ohms, 0 or more");
      options.loadOhms = *ohms;
    }
  }

  // The signals are taken by sigwait below; no other thread sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Must run before a server starts a thread: new threads inherit this mask, and one with SIGTERM
  // unblocked could take it with the default action, ending the process without the Stop calls.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  // Declared before the servers, which take it by reference: locals are destroyed in reverse
  // order, so it outlives them.
  Instrument instrument(options);
  Server server(instrument, host, port);
  try {
    server.Start();
  } catch (const std::exception& e) {
    std::cerr << "ortolm-emulator: " << e.what() << "\n";
    return 1;
  }
  // std::endl flushes, so a parent process reading a pipe gets the line at once; with --port 0
  // this is where it learns the port.
  std::cout << "listening on " << server.Endpoint() << std::endl;
  PtyServer ptyServer(instrument);
  Vxi11Server vxi11Server(instrument, host, 0);
  try {
    // Both start before either line is printed, so a failure here leaves only the "listening on"
    // line on standard output.
    if (pty) ptyServer.Start();
    if (vxi11) vxi11Server.Start();
  } catch (const std::exception& e) {
    std::cerr << "ortolm-emulator: " << e.what() << "\n";
    return 1;
  }
  if (pty) std::cout << "pty on " << ptyServer.Path() << std::endl;
  if (vxi11) std::cout << "vxi11 on " << vxi11Server.Endpoint() << std::endl;

  int signal = 0;
  // sigwait returns an error number on failure, and the loop then waits again. Which of the two
  // signals came makes no difference.
  while (sigwait(&stopSignals, &signal) != 0) {
  }
  vxi11Server.Stop();
  ptyServer.Stop();
  server.Stop();
  return 0;
}
