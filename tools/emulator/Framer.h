#pragma once
// Cuts a received byte stream into SCPI program messages.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ortolm::emulator {

// A message ends at a line feed that is not inside a definite-length block ("#<n><len><data>").
// A line feed ends a message inside a quoted string too (a terminator cannot be quoted away).
// A message longer than the cap is dropped up to its line feed and reported as an overrun.
class MessageFramer {
 public:
  static constexpr std::size_t kDefaultMaxMessage = 64u << 20;

  struct Message {
    std::string text;      // without the line feed; a "\r" before it is removed
    bool overrun = false;  // the message was too long and was dropped (text is empty)
  };

  explicit MessageFramer(std::size_t maxMessage = kDefaultMaxMessage) : max_(maxMessage) {}

  void Feed(std::string_view bytes) { buf_.append(bytes); }

  // The next complete message, or nothing until more bytes arrive.
  std::optional<Message> Next();

  // Bytes received but not yet part of a complete message.
  std::size_t Pending() const { return buf_.size() - start_; }

 private:
  enum class State { Normal, Quoted, BlockLength, BlockData, Discard };

  void Compact();

  std::size_t max_;
  std::string buf_;
  std::size_t start_ = 0;  // first byte of the current message
  std::size_t scan_ = 0;   // first byte not yet examined
  State state_ = State::Normal;
  char quote_ = 0;
  int lengthDigits_ = 0;       // BlockLength: digits still to read (-1: the digit count itself)
  std::size_t blockLeft_ = 0;  // BlockLength: length so far; BlockData: bytes still to skip
};

}  // namespace ortolm::emulator
