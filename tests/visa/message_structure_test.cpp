// Which replies are owed, by the message structure: program messages sent
// (whole and cut anywhere), direct messages read line by line too, response
// messages received, and the ledger that puts them together.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <ostream>
#include <string>
#include <vector>

#include "platform/visa/MessageStructure.h"

using namespace ortolm::visa;

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string DefiniteBlock(const std::string& payload) {
  const std::string length = std::to_string(payload.size());
  return "#" + std::to_string(length.size()) + length + payload;
}

struct ProgramRow {
  const char* name;
  std::string sent;  // one write, END on its last byte when `end`
  bool end;
  uint32_t owes;          // responses owed by the messages it ends
  bool inMessage;         // a message is left unfinished
  // Bit i: the i-th response owed answers a message holding "*IDN?", wherever
  // it stands: that response may be the identification alone.
  uint64_t identity = 0;
};
void PrintTo(const ProgramRow& row, std::ostream* out) { *out << row.name; }

std::string IdentityQueries(int times) {
  std::string all = "*IDN?";
  for (int k = 1; k < times; ++k) all += ";*IDN?";
  return all;
}

const ProgramRow kProgramRows[] = {
    {"Command", ":VOLT 5\n", false, 0, false},
    {"Query", "VOLT?\n", false, 1, false},
    {"CommonQuery", "*IDN?\n", false, 1, false, 0b1},
    {"IdentityQueryInLowerCase", "*idn?\n", false, 1, false, 0b1},
    {"IdentityQueryAfterAnotherMessage", "VOLT?\n*IDN?\n", false, 2, false, 0b10},
    {"IdentityQueryAfterAnotherInOneMessage", "*OPC?;*IDN?\n", false, 1, false, 0b1},
    {"IdentityQueryBeforeAnotherInOneMessage", "*IDN?;:CURR?\n", false, 1, false, 0b1},
    {"IdentityQueryTwiceInOneMessage", "*IDN?;*IDN?\n", false, 1, false, 0b1},
    {"IdentityQueryThriceWithACommandBetween", "*IDN?;*idn?;*CLS;*IDN?\n", false, 1, false, 0b1},
    {"IdentityQueriesBrokenByAnother", "*IDN?;*IDN?;:CURR?;*IDN?\n", false, 1, false, 0b1},
    {"IdentityQueriesInMessagesApart", "*IDN?;*IDN?\n:CURR?;*IDN?\n", false, 2, false, 0b11},
    {"IdentityQueryWithACommandInOneMessage", "*IDN?;*CLS\n", false, 1, false, 0b1},
    {"CommandBeforeTheIdentityQuery", "*CLS;*IDN?\n", false, 1, false, 0b1},
    {"CompoundThenIdentityMessages", ":VOLT?;*IDN?\n*IDN?\n", false, 2, false, 0b11},
    {"UnlikeCountsInOneWrite", "*IDN?\n*IDN?;*IDN?\n", false, 2, false, 0b11},
    {"OtherIdentityLikeHeadersAreNone", "SYST:IDN?\n*IDN\n*IDNX?\nDISP '*IDN?'\n", false, 2, false, 0},
    {"QueryWithParameter", "VOLT? MAX\n", false, 1, false},
    {"TwoQueriesInOneMessage", ":MEAS:CURR?;:VOLT?\n", false, 1, false},
    {"CommandThenQueryInOneMessage", "VOLT 5;:CURR?\n", false, 1, false},
    {"TwoMessages", "VOLT?\n*IDN?\n", false, 2, false, 0b10},
    {"QueryAndCommandMessages", "VOLT?\nVOLT 5\nCURR?\n", false, 2, false},
    {"QuestionMarkInParameters", "DISP:TEXT abc?\n", false, 0, false},
    {"QuestionMarkInString", "DISP:TEXT \"a?\nb\"\n", false, 0, false},
    {"SingleQuotedString", "DISP:TEXT 'x;y?\n'\n", false, 0, false},
    {"DoubledQuoteInString", "DISP:TEXT \"a\"\"?\n\"\n", false, 0, false},
    {"QueryAfterStringParameter", "DISP:TEXT 'a''b';:VOLT?\n", false, 1, false},
    {"DefiniteBlockWithLineFeeds", "DATA " + DefiniteBlock("?\n;\"\n") + "\n", false, 0, false},
    {"DefiniteBlockThenQuery", "DATA " + DefiniteBlock("\n\n") + ";*OPC?\n", false, 1, false},
    {"EmptyDefiniteBlock", "DATA #10;*OPC?\n", false, 1, false},
    {"HexNumberIsNoBlock", "DATA #H1F;*OPC?\n", false, 1, false},
    {"IndefiniteBlockRunsToNewLineWithEnd", "DATA #0a\nb?\n", true, 0, false},
    {"IndefiniteBlockWithoutEndGoesOn", "DATA #0a\nb?\n", false, 0, true},
    {"EndTerminatesAQuery", "*IDN?", true, 1, false, 0b1},
    {"EndTerminatesACommand", "*RST", true, 0, false},
    {"NoTerminatorLeavesTheMessageOpen", "VOLT?", false, 0, true},
    {"UnclosedStringLeavesTheMessageOpen", "DISP:TEXT 'abc\n", false, 0, true},
    {"EmptyMessage", "\n", false, 0, false},
    {"WhiteSpaceBeforeHeader", "  *IDN?\r\n", false, 1, false, 0b1},
    {"QuestionMarkInsideHeaderOnly", "A?B 1\n", false, 0, false},
    {"IdentityQueryTwiceAfterAnother", ":CURR?;*IDN?;*IDN?\n", false, 1, false, 0b1},
    {"ThreeHundredIdentityQueries", IdentityQueries(300) + "\n", false, 1, false, 0b1},
};

class ProgramMessages : public ::testing::TestWithParam<ProgramRow> {};

TEST_P(ProgramMessages, OweOneResponsePerMessageWithAQueryHeader) {
  const ProgramRow& row = GetParam();
  ProgramMessageScanner scanner;
  const Owing owing = scanner.Feed(Bytes(row.sent), row.sent.size(), row.end);
  EXPECT_EQ(row.owes, owing.count);
  EXPECT_EQ(row.identity, owing.identity);
  EXPECT_EQ(static_cast<uint32_t>(std::popcount(row.identity)), owing.identityCount);
  EXPECT_EQ(row.inMessage, scanner.InMessage());
}

// The same bytes in writes of any size, END on the last write only: the same debt.
TEST_P(ProgramMessages, CountTheSameWhenCutAnywhere) {
  const ProgramRow& row = GetParam();
  for (std::size_t piece = 1; piece <= 3; ++piece) {
    ProgramMessageScanner scanner;
    Owing owes;
    for (std::size_t at = 0; at < row.sent.size(); at += piece) {
      const std::size_t n = std::min(piece, row.sent.size() - at);
      owes.Add(scanner.Feed(Bytes(row.sent) + at, n, row.end && at + n == row.sent.size()));
    }
    EXPECT_EQ(row.owes, owes.count) << "pieces of " << piece;
    EXPECT_EQ(row.identity, owes.identity) << "pieces of " << piece;
    EXPECT_EQ(static_cast<uint32_t>(std::popcount(row.identity)), owes.identityCount) << "pieces of " << piece;
    EXPECT_EQ(row.inMessage, scanner.InMessage()) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramMessages, ::testing::ValuesIn(kProgramRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramMessageScanner, AsksAsSoonAsAQueryHeaderIsSent) {
  ProgramMessageScanner scanner;
  EXPECT_EQ(0u, scanner.Feed(Bytes("MEAS:VOLT?"), 10, false).count);
  EXPECT_TRUE(scanner.Asks());
  EXPECT_EQ(1u, scanner.Feed(Bytes("\n"), 1, false).count);
  EXPECT_FALSE(scanner.Asks());
  EXPECT_EQ(0u, scanner.Feed(Bytes("VOLT 5"), 6, false).count);
  EXPECT_FALSE(scanner.Asks());
  EXPECT_EQ(0u, scanner.Feed(nullptr, 0, true).count);  // END alone ends the command
  EXPECT_FALSE(scanner.InMessage());
}

// A message sent by direct I/O, read as the structure says and line by line
// (the emulator, like most instruments, ends a message at every line feed):
// where the two may differ it owes the larger count, and the query lines
// before a line feed inside a string or an indefinite block are owed as soon
// as it has gone out.
struct DirectRow {
  const char* name;
  std::string sent;                // one direct write
  bool end;                        // with END on its last byte
  uint32_t owes;                   // what is owed once it has gone out
  uint32_t owesWhenEndedByDriver;  // what more the message left open owes when the driver sends its own
  bool sameInPieces = true;        // the same debt when the bytes go out in pieces (no whole block)
  Wire wire = Wire::LineFeedOrEnd;
};
// A row prints as its name (gtest would print its bytes, padding and all).
void PrintTo(const DirectRow& row, std::ostream* out) { *out << row.name; }

const DirectRow kDirectRows[] = {
    // The issue's rows: an unclosed quote, a block announcing more than is
    // sent, a query then an unclosed quote. END ends the message at the
    // write's end, where the string or block is still open; without END the
    // driver's next message ends it.
    {"UnclosedQuoteThenAQueryLine", "EMUL:ECHO 'abc\n:CURR?\n", true, 1, 0},
    {"UnclosedQuoteThenAQueryLineWithoutEnd", "EMUL:ECHO 'abc\n:CURR?\n", false, 1, 0},
    {"BlockAnnouncingMoreThanIsSent", ":VOLT #9999999999\n:CURR?\n", true, 1, 0},
    {"BlockAnnouncingMoreWithoutEnd", ":VOLT #9999999999\n:CURR?\n", false, 0, 1},
    {"QueryThenUnclosedQuote", "SYST:ERR?;:CURR 'x\n:CURR?\n", true, 2, 0},
    {"QueryThenUnclosedQuoteWithoutEnd", "SYST:ERR?;:CURR 'x\n:CURR?\n", false, 2, 0},
    // A closed string holding a line feed: each line that asks owes.
    {"LineFeedsInAClosedString", "DISP:TEXT \"a\nVOLT?\n\";*OPC?\n", true, 2, 0},
    {"QueryLineSwallowingTheRestOfTheString", "DISP:TEXT \"a\nVOLT? \";*OPC?\n", true, 1, 0},
    {"LineFeedInAStringAsksNothing", "DISP:TEXT 'a\nb'\n", true, 0, 0},
    // An indefinite block: a line feed before its last byte ends a line too.
    {"IndefiniteBlockWithALineFeedBeforeItsEnd", "DATA #0a\nCURR?\n", true, 1, 0},
    {"IndefiniteBlockEndingAtItsLineFeed", "DATA #0a?b\n", true, 0, 0},
    {"IndefiniteBlockWithoutEndLeftOpen", "DATA #0a\nCURR?\n", false, 1, 0},
    {"QueryInAnIndefiniteBlockWithoutEnd", "EMUL:ECHO? #0hello\n", false, 1, 0},
    // Well-formed messages owe what their structure says.
    {"TwoQueries", "VOLT?\n*IDN?\n", true, 2, 0},
    {"QuestionMarkInAClosedString", "DISP:TEXT 'a?';*OPC?\n", true, 1, 0},
    {"QueryWithoutTerminatorOrEnd", "*IDN?", false, 0, 1},
    {"CommandWithoutTerminatorOrEnd", "VOLT 5", false, 0, 0},
    // A definite block whose bytes all come with its header is trusted, also
    // read line by line: its query-looking lines owe nothing.
    {"WholeBlockHoldingQueryLines", "DATA " + DefiniteBlock("a\nCURR?\nb") + ",'q\nVOLT?\n", true, 1, 0, false},
    {"WholeBlockWithLineFeeds", "DATA " + DefiniteBlock("?\n;\"\n") + "\n", true, 0, 0},
    // Where no END reaches the instrument (a raw socket, a serial line
    // without END-out) a line feed ends an indefinite block, and only a line
    // feed ends a message.
    {"LineFeedOnlyEndsAnIndefiniteBlock", "EMUL:ECHO? #0hello\n", false, 1, 0, true, Wire::LineFeedOnly},
    {"LineFeedOnlyTwoMessagesAroundAnIndefiniteBlock", "DATA #0a\nCURR?\n", false, 1, 0, true, Wire::LineFeedOnly},
    {"LineFeedOnlyUnclosedQuote", "EMUL:ECHO 'abc\n:CURR?\n", false, 1, 0, true, Wire::LineFeedOnly},
    {"LineFeedOnlyQueryWithoutLineFeed", ":VOLT?", false, 0, 1, true, Wire::LineFeedOnly},
    {"LineFeedOnlyQueryContinued", ":VOLT?;", false, 0, 1, true, Wire::LineFeedOnly},
};

class DirectMessages : public ::testing::TestWithParam<DirectRow> {};

TEST_P(DirectMessages, OweTheLargerCountWhereTheReadingsMayDiffer) {
  const DirectRow& row = GetParam();
  for (std::size_t piece : {row.sent.size(), std::size_t{1}, std::size_t{3}}) {
    if (piece != row.sent.size() && !row.sameInPieces) continue;
    OutgoingMessages messages{row.wire};
    uint32_t owes = 0;
    for (std::size_t at = 0; at < row.sent.size(); at += piece) {
      const std::size_t n = std::min(piece, row.sent.size() - at);
      owes += messages
                  .Feed(Bytes(row.sent) + at, n, row.end && at + n == row.sent.size(), OutgoingMessages::Origin::Direct)
                  .count;
    }
    EXPECT_EQ(row.owes, owes) << "pieces of " << piece;
    EXPECT_EQ(row.owesWhenEndedByDriver, messages.EndDirectMessage().count) << "pieces of " << piece;
    EXPECT_FALSE(messages.InMessage());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DirectMessages, ::testing::ValuesIn(kDirectRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The driver's own messages are read as their structure says; the line
// reading is for direct ones.
TEST(OutgoingMessages, TheDriversOwnMessagesFollowTheirStructure) {
  OutgoingMessages messages;
  const std::string sent = "EMUL:ECHO 'abc\n:CURR?\n";
  EXPECT_EQ(0u, messages.Feed(Bytes(sent), sent.size(), false, OutgoingMessages::Origin::Driver).count);
  EXPECT_TRUE(messages.InMessage());
  EXPECT_FALSE(messages.DirectMessageOpen());
  EXPECT_EQ(0u, messages.EndDirectMessage().count);
  EXPECT_TRUE(messages.InMessage()) << "the driver's message goes on";
}

// A whole block is trusted; one whose bytes come in another write is read line by line as well.
TEST(OutgoingMessages, ABlockSentInSeveralWritesIsReadAsLines) {
  const std::string head = "DATA " + DefiniteBlock("a\nCURR?\nb");
  const std::string tail = ",'q\nVOLT?\n";
  OutgoingMessages whole;
  const std::string all = head + tail;
  EXPECT_EQ(1u, whole.Feed(Bytes(all), all.size(), true, OutgoingMessages::Origin::Direct).count);
  OutgoingMessages split;
  const std::size_t cut = head.size() - 3;  // the header and part of the bytes
  EXPECT_EQ(0u, split.Feed(Bytes(all), cut, false, OutgoingMessages::Origin::Direct).count);
  EXPECT_EQ(2u, split.Feed(Bytes(all) + cut, all.size() - cut, true, OutgoingMessages::Origin::Direct).count);
}

struct ResponseRow {
  const char* name;
  std::string received;
  std::size_t length;  // the first response's length, terminator included (npos: it does not end)
};
void PrintTo(const ResponseRow& row, std::ostream* out) { *out << row.name; }

const std::string kBlockWithLineFeeds = DefiniteBlock("\n\n\n\n0123456789;,\"'");

const ResponseRow kResponseRows[] = {
    {"Number", "5.000\n*IDN", 6},
    {"Fields", "A,B,C\nD\n", 6},
    {"StringWithLineFeed", "\"a\nb\",1\nX", 8},
    {"DoubledQuote", "\"it\"\"s\n\"\n", 9},
    {"ApostropheInsideAToken", "Bob's PSU,1\n'x'\n", 12},
    // Only a double quote begins a response's string.
    {"ApostropheAtAFieldsStartIsNoString", "ORVANE,TQV-A1,'SN1,1.0\nX", 23},
    {"ApostrophesAroundALineFeed", "'it''s\n'\n", 7},
    // A block begins only at an element's start with '#', a digit 1-9 and that many digits.
    {"HashInsideAFieldIsNoBlock", "A#15\n\n\n\n\n\n", 5},
    {"TooFewLengthDigitsIsNoBlock", "#3 12\n\n\n", 6},
    {"HashZeroIsNoBlockToStepOver", "1,#0\n\n", 5},
    {"OneLengthDigitThenTheTerminator", "1,#1\n\n", 5},
    // Legal as a block header: the scanner waits for the nine bytes (the
    // driver's own reader settles such a reply where it stopped: ReplyLedger).
    {"IdentityFieldThatReadsAsABlockHeader", "ORVANE,TQV-A1,#19,1.0\n", std::string::npos},
    {"DefiniteBlockSteppedOverWhole", kBlockWithLineFeeds + "\n*IDN\n", kBlockWithLineFeeds.size() + 1},
    {"BlockAfterOtherData", "1,#13\n\n\n\nX", 9},
    {"EmptyBlock", "#10\n", 4},
    {"IndefiniteBlockRunsToTheTerminator", "#0abc\ndef\n", 6},
    {"HexNumber", "#H1F\n", 5},
    {"NoTerminator", "1111111", std::string::npos},
    {"BlockNotYetWhole", "#9000000010\n\n\n", std::string::npos},
};

class ResponseMessages : public ::testing::TestWithParam<ResponseRow> {};

TEST_P(ResponseMessages, EndAtTheTerminatorOutsideStringsAndBlocks) {
  const ResponseRow& row = GetParam();
  for (std::size_t piece : {row.received.size(), std::size_t{1}, std::size_t{4}}) {
    ResponseScanner scanner;
    std::size_t at = 0;
    bool ended = false;
    while (at < row.received.size() && !ended) {
      const std::size_t n = std::min(piece, row.received.size() - at);
      const ResponseScanner::Result r = scanner.Scan(Bytes(row.received) + at, n, '\n');
      EXPECT_LE(r.consumed, n);
      at += r.consumed;
      ended = r.ended;
    }
    if (row.length == std::string::npos) {
      EXPECT_FALSE(ended) << "pieces of " << piece;
      EXPECT_TRUE(scanner.InProgress());
    } else {
      EXPECT_TRUE(ended) << "pieces of " << piece;
      EXPECT_EQ(row.length, at) << "pieces of " << piece;
      EXPECT_FALSE(scanner.InProgress());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ResponseMessages, ::testing::ValuesIn(kResponseRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseScanner, TheTerminatorIsTheOneGiven) {
  ResponseScanner scanner;
  const std::string text = "1\n2\r";
  const ResponseScanner::Result r = scanner.Scan(Bytes(text), text.size(), '\r');
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(4u, r.consumed);
}

// The ledger: what was sent owes, what is followed pays.
TEST(ReplyLedger, EachResponseFollowedPaysOneOwed) {
  ReplyLedger ledger;
  const std::string sent = "VOLT?\n*IDN?\nVOLT 5\n";
  const ReplyLedger::Outgoing write = ledger.Plan(Bytes(sent), sent.size(), true);
  EXPECT_EQ(2u, write.owes.count);
  EXPECT_TRUE(write.asks);
  EXPECT_EQ(0u, ledger.Owed());  // planned, not yet sent
  ledger.Sent(write);
  EXPECT_EQ(2u, ledger.Owed());
  const std::string first = "5.0\nORVANE,TQV";
  ledger.Follow(Bytes(first), first.size(), '\n');
  EXPECT_EQ(1u, ledger.Owed());
  EXPECT_TRUE(ledger.InResponse());
  ledger.Follow(Bytes(",1\n"), 3, '\n');
  EXPECT_EQ(0u, ledger.Owed());
  EXPECT_FALSE(ledger.InResponse());
}

TEST(ReplyLedger, ABlockReadInPartStaysOwedUntilItsLastByte) {
  ReplyLedger ledger;
  ledger.Sent(ledger.Plan(Bytes("EMUL:BLOC? 16\n"), 14, true));
  const std::string reply = "#216\n\n\n\n0123456789AB\n";
  ledger.Follow(Bytes(reply), 5, '\n');  // a read that stopped at the first line feed
  EXPECT_EQ(1u, ledger.Owed());
  ledger.Follow(Bytes(reply) + 5, reply.size() - 6, '\n');
  EXPECT_EQ(1u, ledger.Owed());
  ledger.Follow(Bytes(reply) + reply.size() - 1, 1, '\n');
  EXPECT_EQ(0u, ledger.Owed());
}

TEST(ReplyLedger, ACommandAsksNothingAndAContinuedQueryAsks) {
  ReplyLedger ledger;
  EXPECT_FALSE(ledger.Plan(Bytes(":VOLT 5\n"), 8, true).asks);
  const ReplyLedger::Outgoing head = ledger.Plan(Bytes("VOLT?"), 5, false);
  EXPECT_TRUE(head.asks);
  ledger.Sent(head);
  EXPECT_TRUE(ledger.MessageBegun());
  const ReplyLedger::Outgoing tail = ledger.Plan(Bytes(" MAX\n"), 5, false);
  EXPECT_TRUE(tail.asks);
  EXPECT_EQ(1u, tail.owes.count);
  ledger.Sent(tail);
  EXPECT_FALSE(ledger.MessageBegun());
}

TEST(ReplyLedger, BytesNobodyOwedPayNothingAndAreForgottenOnceDropped) {
  ReplyLedger ledger;
  ledger.Follow(Bytes("'unasked"), 8, '\n');  // the peer spoke on its own, an open quote
  EXPECT_EQ(0u, ledger.Owed());
  EXPECT_TRUE(ledger.InResponse());
  ledger.Unowed();
  EXPECT_FALSE(ledger.InResponse());
  ledger.Sent(ledger.Plan(Bytes("*IDN?\n"), 6, true));
  ledger.Follow(Bytes("X\n"), 2, '\n');
  EXPECT_EQ(0u, ledger.Owed());
}

TEST(ReplyLedger, UnowedKeepsAResponseStillOwed) {
  ReplyLedger ledger;
  ledger.Sent(ledger.Plan(Bytes("TEXT?\n"), 6, true));
  ledger.Follow(Bytes("\"a\n"), 3, '\n');
  ledger.Unowed();
  EXPECT_TRUE(ledger.InResponse());
  ledger.Follow(Bytes("\"\n"), 2, '\n');
  EXPECT_EQ(0u, ledger.Owed());
  ledger.Sent(ledger.Plan(Bytes("*IDN?\n"), 6, true));
  ledger.Forget();
  EXPECT_EQ(0u, ledger.Owed());
}

// A message of the driver's own ends a direct message left open: what it
// owes is waited for before the driver's message goes out.
TEST(ReplyLedger, TheDriversMessageEndsADirectMessageLeftOpen) {
  ReplyLedger ledger;
  const std::string direct = "EMUL:ECHO? 'abc";
  ledger.BeforeWrite(ReplyLedger::Origin::Direct);
  ledger.Sent(ledger.Plan(Bytes(direct), direct.size(), false, ReplyLedger::Origin::Direct));
  EXPECT_TRUE(ledger.MessageBegun());
  EXPECT_TRUE(ledger.DirectMessageOpen());
  EXPECT_TRUE(ledger.DirectLineOpen()) << "the instrument holds part of a line";
  EXPECT_EQ(0u, ledger.Owed());
  ledger.BeforeWrite(ReplyLedger::Origin::Direct);  // more of the direct message: it goes on
  EXPECT_TRUE(ledger.MessageBegun());
  ledger.BeforeWrite(ReplyLedger::Origin::Driver);
  EXPECT_FALSE(ledger.MessageBegun());
  EXPECT_EQ(1u, ledger.Owed());
  const ReplyLedger::Outgoing own = ledger.Plan(Bytes(":VOLT?\n"), 7, true, ReplyLedger::Origin::Driver);
  EXPECT_EQ(1u, own.owes.count);
  EXPECT_TRUE(own.asks);
}

// The driver's own message in several writes (a full write buffer) goes on.
TEST(ReplyLedger, TheDriversMessageInSeveralWritesGoesOn) {
  ReplyLedger ledger;
  ledger.BeforeWrite(ReplyLedger::Origin::Driver);
  ledger.Sent(ledger.Plan(Bytes("DATA 'a"), 7, false, ReplyLedger::Origin::Driver));
  ledger.BeforeWrite(ReplyLedger::Origin::Driver);
  EXPECT_TRUE(ledger.MessageBegun());
  EXPECT_EQ(0u, ledger.Owed());
  const ReplyLedger::Outgoing rest = ledger.Plan(Bytes("\nb';*OPC?\n"), 10, true, ReplyLedger::Origin::Driver);
  EXPECT_EQ(1u, rest.owes.count);
}

// A reply the driver's reader read to its terminator is settled there, at
// the next write, whatever the scanner thought; a direct read keeps the rule.
TEST(ReplyLedger, AReplyTheDriverReadToItsEndIsSettledThere) {
  const std::string reply = "ORVANE,TQV-A1,#19,1.0\n";
  for (const bool driver : {true, false}) {
    ReplyLedger ledger;
    ledger.BeforeWrite(ReplyLedger::Origin::Driver);
    ledger.Sent(ledger.Plan(Bytes("TEXT?\n"), 6, true));
    if (driver)
      ledger.FollowDriverRead(Bytes(reply), reply.size(), '\n', true);
    else
      ledger.Follow(Bytes(reply), reply.size(), '\n');
    ledger.BeforeWrite(ReplyLedger::Origin::Driver);
    EXPECT_EQ(driver ? 0u : 1u, ledger.Owed()) << (driver ? "driver" : "direct");
    EXPECT_EQ(!driver, ledger.InResponse());
  }
}

// The driver reads on (a block's bytes after a read that stopped at a line
// feed inside it): nothing is settled until its last read.
TEST(ReplyLedger, TheDriverReadingOnSettlesNothingEarly) {
  ReplyLedger ledger;
  ledger.Sent(ledger.Plan(Bytes("DATA?\n"), 6, true));
  const std::string reply = "#15ab\ncd\n";
  ledger.FollowDriverRead(Bytes(reply), 6, '\n', true);  // "#15ab\n": stopped at a line feed in the block
  ledger.FollowDriverRead(Bytes(reply) + 6, 2, '\n', false);
  EXPECT_EQ(1u, ledger.Owed());
  ledger.BeforeWrite(ReplyLedger::Origin::Driver);
  EXPECT_EQ(1u, ledger.Owed()) << "settled at a line feed the driver read past";
  ledger.FollowDriverRead(Bytes(reply) + 8, 1, '\n', true);
  EXPECT_EQ(0u, ledger.Owed());
  EXPECT_FALSE(ledger.InResponse());
}

// A direct write, followed as the transports do: planned, then sent.
void SendDirect(ReplyLedger& ledger, const std::string& text, bool end = false) {
  ledger.BeforeWrite(ReplyLedger::Origin::Direct);
  ledger.Sent(ledger.Plan(Bytes(text), text.size(), end, ReplyLedger::Origin::Direct));
}

// The reply to "*IDN?" is arbitrary ASCII: it ends at its line feed whatever
// it holds, also between replies that follow the response syntax.
TEST(ReplyLedger, TheIdentityReplyEndsAtItsLineFeedInItsTurn) {
  for (const std::string identity : {"ACME,\"Classic PSU,SN1,1.0\n", "ACME,PSU,#19,1.0\n"}) {
    ReplyLedger ledger;
    SendDirect(ledger, "TEXT?\n*IDN?\nTEXT?\n");
    EXPECT_EQ(3u, ledger.Owed());
    const std::string replies = "\"a\nb\"\n" + identity + "#15ab\ncd\n";
    for (std::size_t at = 0; at < replies.size(); ++at) ledger.Follow(Bytes(replies) + at, 1, '\n');
    EXPECT_EQ(0u, ledger.Owed()) << identity;
    EXPECT_FALSE(ledger.InResponse()) << identity;
  }
  // The same bytes where no reply answers "*IDN?": the quote keeps the second reply open.
  ReplyLedger ledger;
  SendDirect(ledger, "TEXT?\nTEXT?\n");
  const std::string replies = "1\nACME,\"Classic PSU,SN1,1.0\n";
  ledger.Follow(Bytes(replies), replies.size(), '\n');
  EXPECT_EQ(1u, ledger.Owed());
  EXPECT_TRUE(ledger.InResponse());
}

// At the end of the wait, a reply the response syntax keeps open past a line
// feed ends there; one that is merely unfinished does not.
TEST(ReplyLedger, AReplyHeldOpenPastALineFeedIsSettledThere) {
  struct Case {
    std::string received;
    bool settles;
  };
  for (const Case& c : {Case{"ab,\"c\n", true}, Case{"#19,1.0\n", true}, Case{"\"x\ny", true}, Case{"5.0", false},
                        Case{"\"abc", false}, Case{"#15ab", false}}) {
    ReplyLedger ledger;
    SendDirect(ledger, "TEXT?\n");
    ledger.Follow(Bytes(c.received), c.received.size(), '\n');
    EXPECT_EQ(1u, ledger.Owed()) << c.received;
    EXPECT_EQ(c.settles, ledger.SettleAtHeldTerminator()) << c.received;
    EXPECT_EQ(c.settles ? 0u : 1u, ledger.Owed()) << c.received;
    EXPECT_EQ(!c.settles, ledger.InResponse()) << c.received;
  }
}

// The query line before a line feed inside a string is owed as soon as it
// has gone out; a reply the program read then is never owed again when the
// driver's own message ends the direct one.
TEST(ReplyLedger, AReplyReadBeforeTheMessageEndsIsNotOwedAgain) {
  for (const Wire wire : {Wire::LineFeedOrEnd, Wire::LineFeedOnly}) {
    ReplyLedger ledger{wire};
    SendDirect(ledger, "DISP 'abc\n:CURR?\n");
    EXPECT_EQ(1u, ledger.Owed());
    ledger.Follow(Bytes("0.5\n"), 4, '\n');
    EXPECT_EQ(0u, ledger.Owed());
    EXPECT_TRUE(ledger.DirectMessageOpen());
    EXPECT_FALSE(ledger.DirectLineOpen()) << "its last byte was a line feed";
    ledger.BeforeWrite(ReplyLedger::Origin::Driver);
    EXPECT_EQ(0u, ledger.Owed());
    EXPECT_FALSE(ledger.MessageBegun());
  }
  // An indefinite block whose line feed carries no END where END exists.
  ReplyLedger ledger;
  SendDirect(ledger, "EMUL:ECHO? #0hello\n");
  EXPECT_EQ(1u, ledger.Owed());
  ledger.Follow(Bytes("#15hello\n"), 9, '\n');
  ledger.BeforeWrite(ReplyLedger::Origin::Driver);
  EXPECT_EQ(0u, ledger.Owed());
}

// A serial line's Clear lets everything written reach the instrument: the
// replies owed and the one under way are forgotten, the message left open
// stays open (a query begun still asks when its line feed follows), and no
// mark of an "*IDN?" reply outlives it.
TEST(ReplyLedger, ForgetRepliesKeepsTheMessageLeftOpen) {
  ReplyLedger ledger{Wire::LineFeedOnly};
  SendDirect(ledger, "*IDN?\n:CURR?\n");
  ledger.Follow(Bytes("ORV"), 3, '\n');
  SendDirect(ledger, ":VOLT?");
  ledger.ForgetReplies();
  EXPECT_EQ(0u, ledger.Owed());
  EXPECT_FALSE(ledger.InResponse());
  EXPECT_TRUE(ledger.DirectLineOpen());
  SendDirect(ledger, "\n");
  EXPECT_EQ(1u, ledger.Owed()) << "the query begun before the clear";
  const std::string reply = "ACME,\"x\n";  // no identity: the quote keeps it open
  ledger.Follow(Bytes(reply), reply.size(), '\n');
  EXPECT_EQ(1u, ledger.Owed());
  EXPECT_TRUE(ledger.InResponse());

  // Forget, by contrast, forgets the message too: its line feed ends an empty one.
  ReplyLedger forgetting{Wire::LineFeedOnly};
  SendDirect(forgetting, ":VOLT?");
  forgetting.Forget();
  SendDirect(forgetting, "\n");
  EXPECT_EQ(0u, forgetting.Owed());
}

// Replies owed by messages that never left are withdrawn from the end, with
// their "*IDN?" marks: the next reply owed in their place is an ordinary one.
TEST(ReplyLedger, WithdrawTakesBackTheLastRepliesOwed) {
  ReplyLedger ledger;
  SendDirect(ledger, "TEXT?\n*IDN?\n");
  EXPECT_EQ(2u, ledger.Owed());
  ledger.Withdraw(1);
  EXPECT_EQ(1u, ledger.Owed());
  SendDirect(ledger, "TEXT?\n");
  const std::string replies = "1\nACME,\"x\n";
  ledger.Follow(Bytes(replies), replies.size(), '\n');
  EXPECT_EQ(1u, ledger.Owed()) << "the second reply is no identity: the quote keeps it open";
  EXPECT_TRUE(ledger.InResponse());
  ledger.Withdraw(5);
  EXPECT_EQ(0u, ledger.Owed());
}

// Where no END reaches the instrument, only a line feed ends a message:
// direct writes without one are parts of one message, whatever they ask (the
// transport never says END there).
TEST(ReplyLedger, WithoutEndOnlyALineFeedEndsAMessage) {
  struct Case {
    std::vector<std::string> writes;
    uint32_t owes;
  };
  for (const Case& c : {Case{{":VOLT?", "\n"}, 1}, Case{{":VOLT?;", ":CURR?\n"}, 1},
                        Case{{"EMUL:ECHO? #15he", "llo\n"}, 1}, Case{{"EMUL:ECHO? #15h?", "llo\n"}, 1},
                        Case{{":VOLT 3"}, 0}}) {
    ReplyLedger ledger{Wire::LineFeedOnly};
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      EXPECT_EQ(i > 0, ledger.MessageBegun()) << c.writes[0];
      SendDirect(ledger, c.writes[i]);
    }
    EXPECT_EQ(c.owes, ledger.Owed()) << c.writes[0];
    EXPECT_EQ(c.owes == 0, ledger.MessageBegun()) << c.writes[0];
    ledger.Forget();
    SendDirect(ledger, "*IDN?");
    EXPECT_TRUE(ledger.MessageBegun()) << "a reconnect keeps what the wire carries";
  }
}

}  // namespace

namespace {
void SendDriver(ReplyLedger& ledger, const std::string& text) {
  ledger.BeforeWrite(ReplyLedger::Origin::Driver);
  ledger.Sent(ledger.Plan(Bytes(text), text.size(), true, ReplyLedger::Origin::Driver));
}
}  // namespace

// Each reply owed knows whose message asked for it and whether it answers a
// message holding "*IDN?", in the order owed: a direct query, the direct
// message the driver's own ends, a compound query beginning with "*IDN?", an
// identity query, a query (the last three the driver's).
TEST(ReplyLedger, KnowsWhichRepliesTheDriversOwnMessagesAskedFor) {
  ReplyLedger ledger{Wire::LineFeedOnly};
  SendDirect(ledger, "ECHO? 1\n:CURR?");
  SendDriver(ledger, "*IDN?;:CURR?\n");
  SendDriver(ledger, "*IDN?\n");
  SendDriver(ledger, ":VOLT?\n");
  EXPECT_EQ(5u, ledger.Owed());
  EXPECT_EQ(2u, ledger.IdentityOwed());
  struct Next {
    bool driver, identity;
  };
  for (const Next next :
       {Next{false, false}, Next{false, false}, Next{true, true}, Next{true, true}, Next{true, false}}) {
    EXPECT_EQ(next.driver, ledger.DriverNext()) << ledger.Owed();
    EXPECT_EQ(next.identity, ledger.IdentityNext()) << ledger.Owed();
    ledger.Follow(Bytes("x\n"), 2, '\n');
  }
  EXPECT_EQ(0u, ledger.Owed());
  EXPECT_FALSE(ledger.DriverNext());
  EXPECT_EQ(0u, ledger.IdentityOwed());
}

// How many replies still owed may be the identification alone, as they are
// paid: every reply to a message that holds "*IDN?", wherever it stands (a
// strict instrument answers nothing after it; an instrument answers nothing
// for a query it does not know, such as one before it). A write that owes
// more replies than are described one by one still counts those beyond.
TEST(ReplyLedger, CountsTheRepliesThatMayBeTheIdentificationAlone) {
  struct Row {
    std::string sent;  // one write
    bool driver;
    std::vector<bool> identity;  // reply by reply
  };
  std::string many;
  for (int k = 0; k < 70; ++k) many += ":CURR?\n";
  std::string identities;
  for (int k = 0; k < 70; ++k) identities += "*IDN?\n";
  const Row rows[] = {
      {"*IDN?\n", false, {true}},
      {"*IDN?\n", true, {true}},
      {"*IDN?;*IDN?\n:CURR?\n", false, {true, false}},
      {":CURR?\n*IDN?;*idn?;*IDN?\n", false, {false, true}},
      {"*IDN?;:CURR?\n", true, {true}},
      {":FOO?;*IDN?\n*IDN?\n:CURR?\n", false, {true, true, false}},
      {":VOLT?;*IDN?\n*CLS;*IDN?\n", false, {true, true}},
      {":VOLT 1\n", false, {}},
      {"*IDN?\n*IDN?;*IDN?\n", false, {true, true}},
      {IdentityQueries(300) + "\n", false, {true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent.substr(0, 30));
    ReplyLedger ledger{Wire::LineFeedOnly};
    EXPECT_EQ(0u, ledger.IdentityOwed()) << "nothing owed";
    if (row.driver)
      SendDriver(ledger, row.sent);
    else
      SendDirect(ledger, row.sent);
    ASSERT_EQ(row.identity.size(), ledger.Owed());
    for (std::size_t k = 0; k < row.identity.size(); ++k) {
      EXPECT_EQ(static_cast<uint32_t>(std::count(row.identity.begin() + k, row.identity.end(), true)),
                ledger.IdentityOwed())
          << k;
      EXPECT_EQ(row.identity[k], ledger.IdentityNext()) << k;
      ledger.Follow(Bytes("x\n"), 2, '\n');
    }
  }
  // Beyond the 64th reply of one write: those that may be the identification
  // alone are counted while they are owed.
  ReplyLedger ledger{Wire::LineFeedOnly};
  SendDirect(ledger, many + identities);
  EXPECT_EQ(140u, ledger.Owed());
  EXPECT_EQ(70u, ledger.IdentityOwed());
  for (int k = 0; k < 70; ++k) ledger.Follow(Bytes("x\n"), 2, '\n');
  EXPECT_EQ(70u, ledger.IdentityOwed());
  for (int k = 0; k < 69; ++k) ledger.Follow(Bytes("x\n"), 2, '\n');
  EXPECT_EQ(1u, ledger.IdentityOwed());
  ledger.Follow(Bytes("x\n"), 2, '\n');
  EXPECT_EQ(0u, ledger.IdentityOwed());
}

// A wait that timed out gives up on what is owed then: a later wait need not
// wait for it again, but for a reply asked for afterwards it does.
TEST(ReplyLedger, RepliesGivenUpOnAreNotWaitedForAgainButNewOnesAre) {
  ReplyLedger ledger;
  EXPECT_FALSE(ledger.OwesUnwaited());
  SendDriver(ledger, "*IDN?\n");
  EXPECT_TRUE(ledger.OwesUnwaited());
  ledger.GiveUp();
  EXPECT_FALSE(ledger.OwesUnwaited());
  EXPECT_EQ(1u, ledger.Owed()) << "given up on, still owed";
  SendDirect(ledger, ":VOLT?\n");
  EXPECT_TRUE(ledger.OwesUnwaited());
  ledger.Follow(Bytes("ACME,PSU,1,1.0\n"), 15, '\n');
  EXPECT_TRUE(ledger.OwesUnwaited());
  ledger.Follow(Bytes("1.5\n"), 4, '\n');
  EXPECT_FALSE(ledger.OwesUnwaited());
  ledger.Forget();
  SendDirect(ledger, ":VOLT?\n");
  EXPECT_TRUE(ledger.OwesUnwaited()) << "a ledger forgotten starts afresh";
}
