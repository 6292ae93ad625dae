#pragma once
// SCPI program-message lexing and reply formatting for the emulator.
// Standalone: no driver code is used here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ortolm::emulator::scpi {

// SCPI error numbers the emulator raises, with their standard texts.
#define ORTOLM_EMU_SCPI_ERRORS(X)    \
  X(0, "No error")                   \
  X(-101, "Invalid character")       \
  X(-102, "Syntax error")            \
  X(-104, "Data type error")         \
  X(-108, "Parameter not allowed")   \
  X(-109, "Missing parameter")       \
  X(-113, "Undefined header")        \
  X(-120, "Numeric data error")      \
  X(-131, "Invalid suffix")          \
  X(-151, "Invalid string data")     \
  X(-161, "Invalid block data")      \
  X(-211, "Trigger ignored")         \
  X(-213, "Init ignored")            \
  X(-221, "Settings conflict")       \
  X(-222, "Data out of range")       \
  X(-224, "Illegal parameter value") \
  X(-225, "Out of memory")           \
  X(-350, "Queue overflow")          \
  X(-363, "Input buffer overrun")    \
  X(-410, "Query INTERRUPTED")        \
  X(-440, "Query UNTERMINATED after indefinite response")

// The standard text of an error number ("" for a number outside the list).
std::string_view ErrorText(int code);

// The IEEE 488.2 standard event status bit that an error number sets (0 for none).
std::uint8_t EsrBitOf(int code);

enum class DataKind { Number, Keyword, String, Block };

// One program data element of a message unit.
struct DataElement {
  DataKind kind = DataKind::Keyword;
  std::string text;          // keyword upper-cased; string without quotes; block bytes; number as written
  double number = 0;         // Number: the value (an infinity when it overflows)
  bool integral = false;     // Number: written without fraction and exponent and fits 64 bits
  std::int64_t integer = 0;  // Number: the exact value when integral
};

// One message unit: a header and its parameters.
struct Unit {
  bool common = false;             // "*XXX" header
  bool absolute = false;           // leading ':'
  bool query = false;              // trailing '?'
  std::vector<std::string> nodes;  // the header's mnemonics, upper-cased
  std::vector<DataElement> params;
};

// The units of one program message. A syntax error stops the lexing: the units before it
// are kept, and `error` holds the error number (0 when the whole message was well formed).
struct Lexed {
  std::vector<Unit> units;
  int error = 0;
};

// A terminator left on the message (a line feed, a carriage return before it) is white space
// after the last unit and ends an indefinite block; a definite block's bytes are all data,
// also a line feed or carriage return at its end.
Lexed Lex(std::string_view message);

// Reply formatting, independent of the process locale.
std::string FormatReal(double value);  // shortest text that reads back exactly
std::string FormatInteger(std::int64_t value);

// A SCPI mnemonic written with its short form in capitals ("VOLTage"): the short form ("VOLT").
std::string ShortForm(std::string_view mnemonic);
// The long form in capitals ("VOLTAGE").
std::string LongForm(std::string_view mnemonic);
// True when `word` (already upper-cased) is the short or the long form of `mnemonic`.
bool MatchesMnemonic(std::string_view word, std::string_view mnemonic);

std::string ToUpper(std::string_view text);

}  // namespace ortolm::emulator::scpi
