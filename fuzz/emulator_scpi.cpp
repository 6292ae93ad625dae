// The emulator's SCPI input: any byte stream, cut into messages by the
// server's framer and run on a fresh instrument, is answered or refused
// without a crash; the framer keeps every byte it has not yet handed out.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "tools/emulator/Framer.h"
#include "tools/emulator/Instrument.h"

using namespace ortolm::emulator;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte: bit 0 chooses the model with two outputs; the rest of
  // the input arrives in pieces of (byte >> 1) % 16 + 1 bytes.
  const size_t piece = (data[0] >> 1) % 16 + 1;
  InstrumentOptions options;
  if (data[0] & 1) options.model = "TQV-C1", options.outputs = 2;
  double now = 0;
  options.clock = [&now] { return now += 0.25; };
  options.maxBlockBytes = 4096;  // the bulk test data in small sizes: the parsing is the same
  options.maxListCount = 512;
  Instrument instrument(options);
  MessageFramer framer(200);  // small, so that an input can overrun it
  Session session;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t fed = 0;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const std::string_view part = bytes.substr(at, piece);
    framer.Feed(part);
    fed += part.size();
    while (auto message = framer.Next()) {
      if (message->overrun) instrument.InputOverrun(session);
      else instrument.Write(session, message->text);
      std::string reply = instrument.Read(session);
      FUZZ_CHECK(reply.size() < (64u << 20));
    }
    FUZZ_CHECK(framer.Pending() <= fed);
  }
  return 0;
}
