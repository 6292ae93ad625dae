// Which replies are owed, by the message structure: program messages sent
// (whole and cut anywhere), response messages received, and the ledger that
// puts them together.
#include <gtest/gtest.h>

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
  uint32_t owes;   // responses owed by the messages it ends
  bool inMessage;  // a message is left unfinished
};

const ProgramRow kProgramRows[] = {
    {"Command", ":VOLT 5\n", false, 0, false},
    {"Query", "VOLT?\n", false, 1, false},
    {"CommonQuery", "*IDN?\n", false, 1, false},
    {"QueryWithParameter", "VOLT? MAX\n", false, 1, false},
    {"TwoQueriesInOneMessage", ":MEAS:CURR?;:VOLT?\n", false, 1, false},
    {"CommandThenQueryInOneMessage", "VOLT 5;:CURR?\n", false, 1, false},
    {"TwoMessages", "VOLT?\n*IDN?\n", false, 2, false},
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
    {"EndTerminatesAQuery", "*IDN?", true, 1, false},
    {"EndTerminatesACommand", "*RST", true, 0, false},
    {"NoTerminatorLeavesTheMessageOpen", "VOLT?", false, 0, true},
    {"UnclosedStringLeavesTheMessageOpen", "DISP:TEXT 'abc\n", false, 0, true},
    {"EmptyMessage", "\n", false, 0, false},
    {"WhiteSpaceBeforeHeader", "  *IDN?\r\n", false, 1, false},
    {"QuestionMarkInsideHeaderOnly", "A?B 1\n", false, 0, false},
};

class ProgramMessages : public ::testing::TestWithParam<ProgramRow> {};

TEST_P(ProgramMessages, OweOneResponsePerMessageWithAQueryHeader) {
  const ProgramRow& row = GetParam();
  ProgramMessageScanner scanner;
  EXPECT_EQ(row.owes, scanner.Feed(Bytes(row.sent), row.sent.size(), row.end));
  EXPECT_EQ(row.inMessage, scanner.InMessage());
}

// The same bytes in writes of any size, END on the last write only: the same debt.
TEST_P(ProgramMessages, CountTheSameWhenCutAnywhere) {
  const ProgramRow& row = GetParam();
  for (std::size_t piece = 1; piece <= 3; ++piece) {
    ProgramMessageScanner scanner;
    uint32_t owes = 0;
    for (std::size_t at = 0; at < row.sent.size(); at += piece) {
      const std::size_t n = std::min(piece, row.sent.size() - at);
      owes += scanner.Feed(Bytes(row.sent) + at, n, row.end && at + n == row.sent.size());
    }
    EXPECT_EQ(row.owes, owes) << "pieces of " << piece;
    EXPECT_EQ(row.inMessage, scanner.InMessage()) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramMessages, ::testing::ValuesIn(kProgramRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramMessageScanner, AsksAsSoonAsAQueryHeaderIsSent) {
  ProgramMessageScanner scanner;
  EXPECT_EQ(0u, scanner.Feed(Bytes("MEAS:VOLT?"), 10, false));
  EXPECT_TRUE(scanner.Asks());
  EXPECT_EQ(1u, scanner.Feed(Bytes("\n"), 1, false));
  EXPECT_FALSE(scanner.Asks());
  EXPECT_EQ(0u, scanner.Feed(Bytes("VOLT 5"), 6, false));
  EXPECT_FALSE(scanner.Asks());
  EXPECT_EQ(0u, scanner.Feed(nullptr, 0, true));  // END alone ends the command
  EXPECT_FALSE(scanner.InMessage());
}

struct ResponseRow {
  const char* name;
  std::string received;
  std::size_t length;  // the first response's length, terminator included (npos: it does not end)
};

const std::string kBlockWithLineFeeds = DefiniteBlock("\n\n\n\n0123456789;,\"'");

const ResponseRow kResponseRows[] = {
    {"Number", "5.000\n*IDN", 6},
    {"Fields", "A,B,C\nD\n", 6},
    {"StringWithLineFeed", "\"a\nb\",1\nX", 8},
    {"DoubledQuote", "'it''s\n'\n", 9},
    {"ApostropheInsideAToken", "Bob's PSU,1\n'x'\n", 12},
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
  EXPECT_EQ(2u, write.owes);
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
  EXPECT_EQ(1u, tail.owes);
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
  ledger.Sent(ledger.Plan(Bytes("*IDN?\n"), 6, true));
  ledger.Follow(Bytes("'a\n"), 3, '\n');
  ledger.Unowed();
  EXPECT_TRUE(ledger.InResponse());
  ledger.Follow(Bytes("'\n"), 2, '\n');
  EXPECT_EQ(0u, ledger.Owed());
  ledger.Sent(ledger.Plan(Bytes("*IDN?\n"), 6, true));
  ledger.Forget();
  EXPECT_EQ(0u, ledger.Owed());
}

}  // namespace
