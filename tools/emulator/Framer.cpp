/*
 * Splits the bytes that Feed appends to buf_ into messages, one per call of Next. Next moves scan_
 * forward through a small state machine that keeps its place between calls, so a message may
 * arrive in pieces. The current message lies between start_ and scan_. Next must be called until
 * it returns nothing before End takes the rest, since End looks only at scanned bytes.
 */
#include "tools/emulator/Framer.h"

#include <algorithm>

namespace ortolm::emulator {

// Erases consumed bytes only once they are half the buffer or over 1 MiB, so that short messages
// do not each move the rest. blockEnd_ is not shifted here, so callers must zero it first.
void MessageFramer::Compact() {
  if (start_ > 0 && (start_ >= buf_.size() / 2 || start_ > (1u << 20))) {
    buf_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
}

std::optional<MessageFramer::Message> MessageFramer::Next() {
  while (scan_ < buf_.size()) {
    if (state_ == State::Discard) {
      const std::size_t nl = buf_.find('\n', scan_);
      if (nl == std::string::npos) {  // keep nothing of a message that is dropped
        buf_.erase(start_);
        scan_ = start_;
        return std::nullopt;
      }
      scan_ = nl;
    }
    const char c = buf_[scan_];
    switch (state_) {
      case State::BlockData: {
        const std::size_t take = std::min(blockLeft_, buf_.size() - scan_);
        scan_ += take;
        blockLeft_ -= take;
        if (blockLeft_ == 0) {
          state_ = State::Normal;
          blockEnd_ = scan_;
        }
        continue;
      }
      case State::BlockLength:
        if (lengthDigits_ < 0) {  // the digit that tells how many length digits follow
          if (c >= '1' && c <= '9') {
            lengthDigits_ = c - '0';
            blockLeft_ = 0;
            ++scan_;
            continue;
          }
          // scan_ stays put, so this byte is examined again as ordinary text and may still open a
          // string or end the message.
          state_ = State::Normal;  // "#0", "#H..." and the like: no definite block
          continue;
        }
        if (c >= '0' && c <= '9') {
          blockLeft_ = blockLeft_ * 10 + static_cast<std::size_t>(c - '0');
          ++scan_;
          if (--lengthDigits_ == 0) {
            if (blockLeft_ > max_)
              state_ = State::Discard;
            else
              state_ = blockLeft_ ? State::BlockData : State::Normal;
          }
          continue;
        }
        state_ = State::Normal;  // malformed block header: the parser reports it
        continue;
      case State::Quoted:
        if (c == quote_) state_ = State::Normal;
        break;
      case State::Normal:
        if (c == '"' || c == '\'') {
          state_ = State::Quoted;
          quote_ = c;
        } else if (c == '#') {
          state_ = State::BlockLength;
          lengthDigits_ = -1;
          ++scan_;
          continue;
        }
        break;
      case State::Discard:
        break;
    }
    if (c == '\n') {
      Message m;
      if (state_ == State::Discard) {
        m.overrun = true;
      } else {
        std::size_t end = scan_;
        // In "#11\r\n" the block ends at 4 and so does end, so the carriage return is data and
        // stays.
        if (end > start_ && end > blockEnd_ && buf_[end - 1] == '\r') --end;
        m.text.assign(buf_, start_, end - start_);
      }
      ++scan_;
      start_ = scan_;
      state_ = State::Normal;
      blockEnd_ = 0;
      Compact();
      return m;
    }
    ++scan_;
    if (scan_ - start_ > max_) state_ = State::Discard;
  }
  // Block data skips the check inside the loop, so an unfinished message is measured again here.
  if (scan_ - start_ > max_) state_ = State::Discard;
  if (state_ == State::Discard) {
    buf_.erase(start_);
    scan_ = start_;
  }
  return std::nullopt;
}

std::optional<MessageFramer::Message> MessageFramer::End() {
  Message m;
  // Tested first because dropping the text left scan_ equal to start_, which would look like
  // nothing left.
  if (state_ == State::Discard) {
    m.overrun = true;
  } else if (scan_ > start_) {
    m.text.assign(buf_, start_, scan_ - start_);
  } else {
    return std::nullopt;
  }
  start_ = scan_;
  state_ = State::Normal;
  blockEnd_ = 0;
  Compact();
  return m;
}

}  // namespace ortolm::emulator
