// A scripted transport for unit tests: put it under a VISA session instead of
// TCP and script the instrument's side.
//
//   ortolm::testing::ScopedFakeTransport fake;     // every Open now lands here
//   fake->Expect("*IDN?\n", "ORVANE,TQV-A1,123,1.0\n");   // write -> canned reply
//   fake->QueueReply("+1.5\n");                     // a reply without a write
//   session.Open("TCPIP0::sim::5025::SOCKET", ...);
//   ... fake->Messages() == {"*IDN?\n", ...}
//
// Input is a queue of chunks, each with an END flag (END on its last byte).
// A read stops at the count (VI_SUCCESS_MAX_CNT), after the termination
// character when enabled (VI_SUCCESS_TERM_CHAR) or at END (VI_SUCCESS); when
// the input runs dry first it times out, dropping what it took (as VISA does).
// Writes are recorded; a write with END completes a message, which is matched
// against the expectations (in order) and then the responder.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/visa/Transport.h"

namespace ortolm::testing {

class FakeTransport : public ortolm::visa::ITransport {
 public:
  using ViStatus = ortolm::visa::ViStatus;

  struct WriteRecord {
    std::string bytes;
    bool end;
    int32_t timeoutMs;
  };
  struct Failure {
    ViStatus status;
    std::string description;
  };

  // ---- scripting ----------------------------------------------------------------
  // A reply (one chunk, END on its last byte unless end is false).
  void QueueReply(std::string bytes, bool end = true) { input_.push_back({std::move(bytes), end}); }
  // A reply in pieces, END only after the last.
  void QueueChunks(const std::vector<std::string>& pieces, bool endAfterLast = true) {
    for (std::size_t i = 0; i < pieces.size(); ++i)
      input_.push_back({pieces[i], endAfterLast && i + 1 == pieces.size()});
  }
  // When exactly `message` is written as one message, `reply` is queued
  // (nothing when empty). Expectations are consumed in order.
  void Expect(std::string message, std::string reply = {}) {
    expectations_.push_back({std::move(message), std::move(reply)});
  }
  // Answers messages no expectation matched (return nullopt for no reply).
  void SetResponder(std::function<std::optional<std::string>(const std::string& message)> responder) {
    responder_ = std::move(responder);
  }
  // Runs at the start of every read, after its timeout is recorded (a test
  // moves its clock here: the read took that long).
  void OnRead(std::function<void()> hook) { readHook_ = std::move(hook); }
  void FailNextWrite(ViStatus status, std::string description) {
    writeFailures_.push_back({status, std::move(description)});
  }
  void FailNextRead(ViStatus status, std::string description) {
    readFailures_.push_back({status, std::move(description)});
  }
  // The next write takes only `accept` bytes (and succeeds).
  void ShortNextWrite(uint32_t accept) { shortWrites_.push_back(accept); }
  void SetStatusByte(uint16_t stb) { statusByte_ = stb; }
  void FailStatusByte(ViStatus status, std::string description) { stbFailure_ = Failure{status, std::move(description)}; }
  void FailClear(ViStatus status, std::string description) { clearFailure_ = Failure{status, std::move(description)}; }
  // FindPlace, the search of a transport that does not fence late replies
  // off: finds `identification` (scripted), or fails. Unscripted, the fake
  // needs no search (VI_ERROR_NSUP_OPER), as a socket.
  void FindsPlace(std::string identification) { place_ = std::move(identification); }
  void FailPlace(ViStatus status, std::string description) { placeFailure_ = Failure{status, std::move(description)}; }

  // ---- inspection ---------------------------------------------------------------
  const std::vector<WriteRecord>& Writes() const { return writes_; }
  // The completed messages (bytes up to a write with END), in order.
  const std::vector<std::string>& Messages() const { return messages_; }
  // Everything written, concatenated.
  std::string Written() const {
    std::string all;
    for (const auto& w : writes_) all += w.bytes;
    return all;
  }
  // Messages no expectation or responder answered.
  const std::vector<std::string>& Unmatched() const { return unmatched_; }
  std::size_t PendingExpectations() const { return expectations_.size(); }
  // Bytes still queued for reading.
  std::size_t PendingInput() const {
    std::size_t n = 0;
    for (const auto& c : input_) n += c.bytes.size() - c.at;
    return n;
  }
  int ClearCount() const { return clears_; }
  int StatusByteReads() const { return stbReads_; }
  int ReadCount() const { return static_cast<int>(readTimeouts_.size()); }
  // The timeout each read and write ran with.
  const std::vector<int32_t>& ReadTimeouts() const { return readTimeouts_; }
  const std::vector<int32_t>& WriteTimeouts() const { return writeTimeouts_; }
  // The termination setting of each read (enabled flag).
  const std::vector<bool>& ReadTermCharEnabled() const { return readTermEnabled_; }
  bool Closed() const { return closed_; }
  // For each FindPlace: the messages written before it, and its timeout.
  const std::vector<std::size_t>& PlaceSearches() const { return placeSearches_; }
  const std::vector<int32_t>& PlaceTimeouts() const { return placeTimeouts_; }
  // How many times a session opened this fake (an Open after a Close reuses
  // it, script and records included, like an instrument that stays connected).
  int OpenCount() const { return opens_; }
  void Reopen() {
    closed_ = false;
    ++opens_;
  }

  // ---- ITransport -----------------------------------------------------------------
  ViStatus Write(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs, uint32_t& written,
                 std::string& error) override {
    written = 0;
    writeTimeouts_.push_back(timeoutMs);
    if (closed_) return Lost(error);
    if (!writeFailures_.empty()) {
      Failure f = writeFailures_.front();
      writeFailures_.pop_front();
      error = f.description;
      return f.status;
    }
    uint32_t take = count;
    if (!shortWrites_.empty()) {
      take = std::min(take, shortWrites_.front());
      shortWrites_.pop_front();
    }
    std::string bytes(reinterpret_cast<const char*>(data), take);
    writes_.push_back({bytes, end && take == count, timeoutMs});
    pending_ += bytes;
    written = take;
    if (end && take == count) CompleteMessage();
    return VI_SUCCESS;
  }

  ViStatus Read(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar, int32_t timeoutMs,
                uint32_t& got, std::string& error) override {
    got = 0;
    readTimeouts_.push_back(timeoutMs);
    readTermEnabled_.push_back(termCharEnabled);
    if (readHook_) readHook_();
    if (closed_) return Lost(error);
    if (!readFailures_.empty()) {
      Failure f = readFailures_.front();
      readFailures_.pop_front();
      error = f.description;
      return f.status;
    }
    if (count == 0) return ortolm::visa::VI_SUCCESS_MAX_CNT;
    uint32_t n = 0;
    while (n < count) {
      if (input_.empty()) {
        error = "Timeout expired before operation completed";
        return ortolm::visa::VI_ERROR_TMO;  // what was taken is lost
      }
      Chunk& front = input_.front();
      if (front.at == front.bytes.size()) {
        const bool end = front.end;
        input_.pop_front();
        if (end && n > 0) break;
        continue;
      }
      const uint8_t b = static_cast<uint8_t>(front.bytes[front.at++]);
      buffer[n++] = b;
      const bool chunkDone = front.at == front.bytes.size();
      const bool end = chunkDone && front.end;
      if (chunkDone) input_.pop_front();
      if (termCharEnabled && b == termChar) {
        got = n;
        return ortolm::visa::VI_SUCCESS_TERM_CHAR;
      }
      if (end) {
        got = n;
        return VI_SUCCESS;
      }
    }
    got = n;
    return n == count ? ortolm::visa::VI_SUCCESS_MAX_CNT : ViStatus{VI_SUCCESS};
  }

  ViStatus ReadStatusByte(int32_t /*timeoutMs*/, uint16_t& stb, std::string& error) override {
    ++stbReads_;
    if (closed_) return Lost(error);
    if (stbFailure_) {
      error = stbFailure_->description;
      return stbFailure_->status;
    }
    stb = statusByte_;
    return VI_SUCCESS;
  }

  ViStatus Clear(int32_t /*timeoutMs*/, std::string& error) override {
    ++clears_;
    if (closed_) return Lost(error);
    if (clearFailure_) {
      error = clearFailure_->description;
      return clearFailure_->status;
    }
    input_.clear();
    return VI_SUCCESS;
  }

  ViStatus FindPlace(int32_t timeoutMs, std::string& identification, std::string& error) override {
    if (closed_) return Lost(error);
    if (!place_ && !placeFailure_) return ITransport::FindPlace(timeoutMs, identification, error);
    placeSearches_.push_back(messages_.size());
    placeTimeouts_.push_back(timeoutMs);
    if (placeFailure_) {
      error = placeFailure_->description;
      return placeFailure_->status;
    }
    identification = *place_;
    return VI_SUCCESS;
  }

  void Close() override { closed_ = true; }

 private:
  struct Chunk {
    std::string bytes;
    bool end;
    std::size_t at = 0;  // bytes already read (a long reply is not moved for every byte taken)
  };
  struct Expectation {
    std::string message;
    std::string reply;
  };

  ViStatus Lost(std::string& error) {
    error = "Connection to the fake instrument lost: the transport is closed";
    return ortolm::visa::VI_ERROR_CONN_LOST;
  }

  void CompleteMessage() {
    std::string message = std::move(pending_);
    pending_.clear();
    messages_.push_back(message);
    if (!expectations_.empty() && expectations_.front().message == message) {
      std::string reply = std::move(expectations_.front().reply);
      expectations_.pop_front();
      if (!reply.empty()) QueueReply(std::move(reply));
      return;
    }
    if (responder_) {
      if (auto reply = responder_(message)) {
        if (!reply->empty()) QueueReply(std::move(*reply));
        return;
      }
    }
    unmatched_.push_back(message);
  }

  std::deque<Chunk> input_;
  std::deque<Expectation> expectations_;
  std::function<std::optional<std::string>(const std::string&)> responder_;
  std::function<void()> readHook_;
  std::deque<Failure> writeFailures_;
  std::deque<Failure> readFailures_;
  std::deque<uint32_t> shortWrites_;
  std::optional<Failure> stbFailure_;
  std::optional<Failure> clearFailure_;
  uint16_t statusByte_ = 0;
  std::vector<WriteRecord> writes_;
  std::vector<std::string> messages_;
  std::vector<std::string> unmatched_;
  std::string pending_;
  std::vector<int32_t> readTimeouts_;
  std::vector<int32_t> writeTimeouts_;
  std::vector<bool> readTermEnabled_;
  std::optional<std::string> place_;
  std::optional<Failure> placeFailure_;
  std::vector<std::size_t> placeSearches_;
  std::vector<int32_t> placeTimeouts_;
  int clears_ = 0;
  int stbReads_ = 0;
  int opens_ = 0;
  bool closed_ = false;
};

// Puts a FakeTransport under every resource the VISA layer opens while the
// object lives. Each Open gets the same fake (reopened when a Close closed it)
// unless Renew() made a new one.
class ScopedFakeTransport {
 public:
  ScopedFakeTransport()
      : fake_(std::make_shared<FakeTransport>()),
        scope_([this](const ortolm::visa::ResourceDescriptor& resource, int32_t openTimeoutMs,
                      std::shared_ptr<ortolm::visa::ITransport>& out, std::string& error) {
          opened_.push_back(resource.canonical);
          openTimeouts_.push_back(openTimeoutMs);
          if (openFailure_) {
            error = openFailure_->description;
            return openFailure_->status;
          }
          fake_->Reopen();
          out = fake_;
          return VI_SUCCESS;
        }) {}

  FakeTransport* operator->() const { return fake_.get(); }
  FakeTransport& operator*() const { return *fake_; }
  std::shared_ptr<FakeTransport> Get() const { return fake_; }
  // The next Opens get a fresh fake.
  void Renew() { fake_ = std::make_shared<FakeTransport>(); }
  // Opens fail with this status and description.
  void FailOpen(ortolm::visa::ViStatus status, std::string description) {
    openFailure_ = FakeTransport::Failure{status, std::move(description)};
  }
  // The canonical names and open timeouts of the resources opened so far.
  const std::vector<std::string>& Opened() const { return opened_; }
  const std::vector<int32_t>& OpenTimeouts() const { return openTimeouts_; }

 private:
  std::shared_ptr<FakeTransport> fake_;
  std::vector<std::string> opened_;
  std::vector<int32_t> openTimeouts_;
  std::optional<FakeTransport::Failure> openFailure_;
  ortolm::visa::ScopedTransportFactory scope_;
};

}  // namespace ortolm::testing
