// Behind a host's receive FIFO or a USB adapter, the host reads the bytes
// of a reply later than they crossed the line: up to four character times
// for a FIFO, up to a batch for an adapter. An instrument that ends a reply
// it is sending when a message arrives (IEEE 488.2 -410) runs its next
// answer into the piece it had sent ("ORVA" and "ORVANE,TQV-A1,..." make
// "ORVAORVANE,TQV-A1,..."), and the same piece comes each time it is cut at
// the same byte. Such a joined line has the shape of an identification: the
// place search must never keep it. The identification B's Initialize
// stores is what the driver's identity getters give back from then on, so
// one kept would read "OORVANE" with S_OK ever after.
//
// One table of slow instruments behind a port that holds bytes back (58 ms
// for every message, "*IDN?" 1.6 times as slow, USB batches 11 ms apart, a
// FIFO of 14, or both), each with what an earlier program A wrote and was
// killed at once after (queries of the identification, compound ones that
// hold it, a lone line feed before identifications). Every round on an
// instrument of its own (PtyInstrument with input paced as at 9600 baud,
// one that cuts): A leaves its messages, and B initializes at once
// with IdQuery. B's identification must be the instrument's own, field for
// field as the instrument gives it, or Initialize must fail clearly; and
// once the instrument is idle, Initialize again succeeds and reads right.
// Twelve rounds a row, many at once: these instruments are slow by nature,
// and a round spends their time, not the machine's.
//
// The whole road: driver object, formatted I/O, session, serial transport.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "tests/serial_line/SerialLine.h"

namespace {
namespace cutbehindport {

using namespace serialline;
using ortolm::e2e::PtyLine;
using std::chrono::milliseconds;

// A slow instrument: its pace, and its identification 1.6 times as slow.
constexpr milliseconds kPace{58};
constexpr milliseconds kIdentityTime{93};
// A USB adapter's latency timer set below its usual 16 ms, and a 16550's
// receive FIFO at its highest trigger level.
constexpr milliseconds kUsbPeriod{11};
constexpr std::size_t kFifoTrigger = 14;

constexpr PtyLine kBehindUsb = {.perMessage = kPace, .identityTime = kIdentityTime, .usbPeriod = kUsbPeriod};
constexpr PtyLine kBehindFifo = {.perMessage = kPace, .identityTime = kIdentityTime, .receiveTrigger = kFifoTrigger};
constexpr PtyLine kBehindBoth = {
    .perMessage = kPace, .identityTime = kIdentityTime, .receiveTrigger = kFifoTrigger, .usbPeriod = kUsbPeriod};

struct CutRow {
  const char* name;
  PtyLine line;
  Left left;
  const char* leftovers;  // what A writes and never reads
};
void PrintTo(const CutRow& row, std::ostream* out) { *out << row.name; }

// A program killed right after it wrote leaves every message to be
// answered, back to back, while B's search has begun: B's lone line feed
// and its question then reach the instrument between those answers, and
// now and then into one of them.
const CutRow kRows[] = {
    {"Usb_Identifications", kBehindUsb, Left::ByAKilledProgram, "*IDN?\n*IDN?\n*IDN?\n*IDN?\n*IDN?\n"},
    {"Usb_TwoIdentificationsInOne", kBehindUsb, Left::ByAKilledProgram, "*IDN?;*IDN?\n*IDN?;*IDN?\n*IDN?;*IDN?\n"},
    {"Usb_VoltsThenIdentification", kBehindUsb, Left::ByAKilledProgram, ":VOLT?;*IDN?\n:VOLT?;*IDN?\n:VOLT?;*IDN?\n"},
    // A lone line feed, as every search of this driver begins with, then
    // identifications back to back.
    {"Usb_ALineFeedThenIdentifications", kBehindUsb, Left::ByAKilledProgram, "\n*IDN?\n*IDN?\n*IDN?\n*IDN?\n"},
    {"Fifo_Identifications", kBehindFifo, Left::ByAKilledProgram, "*IDN?\n*IDN?\n*IDN?\n*IDN?\n*IDN?\n"},
    {"FifoAndUsb_ALineFeedThenIdentifications", kBehindBoth, Left::ByAKilledProgram, "\n*IDN?\n*IDN?\n*IDN?\n*IDN?\n"},
};

// Rounds a row: ORTOLM_SERIAL_CUT_ROUNDS when a developer asks for more.
int RoundsOfARow() {
  const char* text = std::getenv("ORTOLM_SERIAL_CUT_ROUNDS");
  const int rounds = text ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 12;
}
// Rounds at once, for each CPU: each instrument keeps its line's time to
// the millisecond, and a machine with few CPUs wakes its threads late when
// many wait; a round spends most of its time waiting for the instrument.
constexpr std::size_t kRoundsPerCpu = 6;

// The instrument's identification, split at its commas: manufacturer,
// model, serial number, firmware revision.
std::vector<std::string> Fields(const std::string& identification) {
  std::vector<std::string> fields(1);
  for (const char c : identification) {
    if (c == ',')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

// What the driver's identity getters give back, against the instrument's
// own identification: "" when every field is exactly the instrument's, else
// what was read. `wrong` tells whether a getter returned S_OK with a value
// not the instrument's.
std::string IdentityAgainst(Driver& driver, const PtyInstrument& instrument, bool& wrong) {
  const std::vector<std::string> fields = Fields(instrument.Identification());
  wrong = false;
  if (fields.size() != 4) return "the instrument's identification '" + instrument.Identification() + "'";
  const std::pair<HRESULT (IIviDriverIdentity::*)(BSTR*), const std::string*> getters[] = {
      {&IIviDriverIdentity::get_InstrumentManufacturer, &fields[0]},
      {&IIviDriverIdentity::get_InstrumentModel, &fields[1]},
      {&IIviDriverIdentity::get_InstrumentFirmwareRevision, &fields[3]}};
  std::string read;
  bool differs = false;
  for (const auto& [getter, expected] : getters) {
    CComBSTR field;
    const HRESULT hr = (driver.identity.p->*getter)(&field.m_str);
    const std::string text = field.m_str ? field.ToNarrow() : std::string();
    if (hr == S_OK && text == *expected) {
      read += "'" + text + "' ";
      continue;
    }
    differs = true;
    wrong = wrong || hr == S_OK;
    read += "'" + text + "' (" + HrText(hr) + ", where '" + *expected + "' is) ";
  }
  return differs ? read : "";
}

// A round on an instrument of its own: A leaves the row's messages unread,
// B initializes at once; once the instrument is idle, C initializes.
// `kept` gets the identification B stored when it is not the instrument's.
// `cuts` gets how many replies were cut after A's messages were written.
Round RunRound(const CutRow& row, int number, std::mutex& opening, std::string& kept, int& cuts) {
  Round round;
  round.cuts = true;
  round.number = number;
  std::size_t written = 0;
  const std::unique_ptr<PtyInstrument> instrument =
      LeftUnread(true, false, row.line, row.left, row.leftovers, opening, written, round);
  if (!instrument) return round;
  {
    Driver b;
    const HRESULT hr = Initialize(b, *instrument);
    round.initializedAtOnce = hr == S_OK;
    if (hr == S_OK) {
      bool wrong = false;
      if (const std::string read = IdentityAgainst(b, *instrument, wrong); !read.empty()) {
        round.wrongValues += wrong;
        kept = read;
        round.Fail("B's Initialize returned S_OK, and the identity getters read " + read);
      }
      ExpectReadsRight(b, false, "B's Initialize", round);
    } else if (const std::string unclear = UnclearFailure("B's Initialize", hr); !unclear.empty()) {
      ++round.unclear;
      round.Fail(unclear);
    }
    round.foundAtOnce = round.initializedAtOnce && round.failures.empty();
    b.driver->Close();
    TakeError();
  }
  if (!instrument->WaitUntilIdle(kIdleGuard)) {
    round.Fail("the instrument never finished");
    return round;
  }
  for (const InterruptedReply& reply : instrument->InterruptedReplies()) cuts += reply.cut && reply.message >= written;
  Driver c;
  if (const HRESULT hr = Initialize(c, *instrument); hr != S_OK) {
    ++round.stuck;
    round.Fail("Initialize once the instrument was idle: " + HrText(hr) + ": " + TakeError().description);
  } else {
    bool wrong = false;
    if (const std::string read = IdentityAgainst(c, *instrument, wrong); !read.empty()) {
      round.wrongValues += wrong;
      round.Fail("Initialize once the instrument was idle: the identity getters read " + read);
    }
    ExpectReadsRight(c, false, "Initialize once the instrument was idle", round);
  }
  c.driver->Close();
  TakeError();
  return round;
}

class SerialCutBehindPort : public SerialRounds<CutRow> {};

TEST_P(SerialCutBehindPort, TheNextProgramKeepsTheInstrumentsOwnIdentificationOrFailsClearly) {
  const CutRow& row = GetParam();
  const int count = RoundsOfARow();
  std::vector<std::string> kept(static_cast<std::size_t>(count));
  std::vector<int> cuts(static_cast<std::size_t>(count), 0);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Round> rounds = RoundsAtOnce(
      static_cast<std::size_t>(count),
      [&](std::size_t n) { return RunRound(row, static_cast<int>(n) + 1, m_opening, kept[n], cuts[n]); },
      kRoundsPerCpu * UsableCpus());
  const Tally tally = Report(row.name, rounds);
  int keptWrong = 0;
  for (const std::string& text : kept) keptWrong += !text.empty();
  int roundsCut = 0;
  for (const int cut : cuts) roundsCut += cut > 0;
  std::printf(
      "%s: a reply cut in %d of %d rounds; first Initialize S_OK in %d, found right in %d; a wrong identification "
      "kept in %d; wrong values with S_OK %d, stuck sessions %d, unclear failures %d (%lld ms)\n",
      row.name, roundsCut, count, tally.atOnce[1], tally.foundAtOnce, keptWrong, tally.wrongValues, tally.stuck,
      tally.unclear, static_cast<long long>(MsSince(start)));
  for (const std::string& text : kept)
    if (!text.empty()) std::printf("  kept: %s\n", text.c_str());
  EXPECT_EQ(tally.wrongValues, 0);
  EXPECT_EQ(tally.stuck, 0);
  EXPECT_EQ(tally.unclear, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, SerialCutBehindPort, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace cutbehindport
}  // namespace
