#pragma once
// Serial front end of the emulator: the instrument on a new pseudo-terminal in
// raw mode, as a serial port would carry it (messages end with "\n"). The
// emulator keeps the terminal's slave side open itself, so that a client can
// close it and open it again.

#include <string>
#include <thread>

#include "tools/emulator/Instrument.h"

namespace ortolm::emulator {

class PtyServer {
 public:
  explicit PtyServer(Instrument& instrument) : instrument_(instrument) {}
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Makes the terminal and starts serving. Throws std::runtime_error with the reason on failure.
  void Start();
  void Stop();
  // The device path a client opens, e.g. "/dev/pts/3".
  const std::string& Path() const { return path_; }

 private:
  void Serve();

  Instrument& instrument_;
  int master_ = -1;
  int slave_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::string path_;
  std::thread thread_;
};

}  // namespace ortolm::emulator
