#pragma once
// Cuts a received byte stream into SCPI program messages.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ortolm::emulator {

// A message ends at a line feed that is not inside a definite-length block ("#<n><len><data>"),
// or at END (End below). A line feed ends a message inside a quoted string too (a terminator
// cannot be quoted away). A block's bytes are data, also a line feed or carriage return at its
// end: only what follows the block terminates the message. A message longer than the cap is
// dropped up to its line feed and reported as an overrun.
class MessageFramer {
 public:
  static constexpr std::size_t kDefaultMaxMessage = 64u << 20;

  struct Message {
    std::string text;      // without the line feed; a "\r" before it, outside a block, is removed
    bool overrun = false;  // the message was too long and was dropped (text is empty)
  };

  explicit MessageFramer(std::size_t maxMessage = kDefaultMaxMessage) : max_(maxMessage) {}

  void Feed(std::string_view bytes) { buf_.append(bytes); }

  // The next complete message, or nothing until more bytes arrive.
  std::optional<Message> Next();

  // END came with the last byte fed (VXI-11), after Next() has returned every
  // complete message: what is left is one more message as it stands, also
  // when it ends inside a block or a string (an overrun when it was too
  // long). Nothing when nothing is left.
  std::optional<Message> End();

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
  std::size_t blockEnd_ = 0;   // just past the current message's last block data (0: none yet)
};

}  // namespace ortolm::emulator
