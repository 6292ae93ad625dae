/*
 * Puts one lock around the engine, so that messages from several sessions run one at a time.
 * Replies wait in each session's output until they are taken. Process cuts raw bytes into messages
 * itself, whereas Write expects one message already cut.
 */
#include "tools/emulator/Instrument.h"

#include <utility>

#include "tools/emulator/Engine.h"
#include "tools/emulator/Framer.h"

namespace ortolm::emulator {

Instrument::Instrument(InstrumentOptions options)
    : engine_(std::make_unique<detail::InstrumentEngine>(std::move(options))) {}

// Defined here because unique_ptr needs the complete InstrumentEngine to delete it.
Instrument::~Instrument() = default;

std::string Instrument::Process(const std::string& bytes) {
  MessageFramer framer;
  framer.Feed(bytes.empty() ? std::string_view("\n") : std::string_view(bytes));  // nothing is an empty message
  std::string replies;
  // Held for the whole batch, so no other session's message runs in between; calling Write or Read
  // from here would deadlock.
  std::lock_guard lock(mutex_);
  // The bytes end the last message, with its terminator or without.
  for (auto m = framer.Next(); m || (m = framer.End()); m = framer.Next()) {
    if (m->overrun) {
      engine_->PushError(-363);
      continue;
    }
    engine_->Execute(default_, m->text);
    replies += std::exchange(default_.output, {});
  }
  return replies;
}

void Instrument::Write(Session& session, std::string_view message) {
  std::lock_guard lock(mutex_);
  engine_->Execute(session, message);
}

std::string Instrument::Read(Session& session) {
  std::lock_guard lock(mutex_);
  return std::exchange(session.output, {});
}

void Instrument::InputOverrun(Session& session) {
  std::lock_guard lock(mutex_);
  session.output.clear();
  engine_->PushError(-363);
}

void Instrument::CountStrayLine() {
  std::lock_guard lock(mutex_);
  ++engine_->strayLines;
}

const std::string& Instrument::Model() const { return engine_->options.model; }

int Instrument::Outputs() const { return static_cast<int>(engine_->outputs.size()); }

}  // namespace ortolm::emulator
