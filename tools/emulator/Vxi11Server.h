#pragma once
// LAN-instrument front end of the emulator: the VXI-11 core channel over ONC
// RPC on TCP (create_link, device_write, device_read, device_readstb,
// device_clear, device_lock/unlock, destroy_link; trigger, remote and local
// are accepted). The same port also answers the portmapper's GETPORT for the
// core channel with its own port, so that a test can point a client's
// portmapper lookup at it without a system portmapper.
//
// Every link has its own message exchange with the one instrument; LAN device
// names "inst0" to "inst9" are served, any other is refused (device not
// accessible). A lock is held by one link at a time; I/O of another link fails
// with "device locked by another link". EMUL:CLOSe closes the connection after
// the next message without a reply, as a server that goes away.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/emulator/Instrument.h"
#include "tools/emulator/TcpListener.h"

namespace ortolm::emulator {

class Vxi11Server {
 public:
  Vxi11Server(Instrument& instrument, std::string host, std::uint16_t port);
  ~Vxi11Server();
  Vxi11Server(const Vxi11Server&) = delete;
  Vxi11Server& operator=(const Vxi11Server&) = delete;

  // Binds, listens and starts accepting. Throws std::runtime_error with the reason on failure.
  void Start();
  void Stop();
  std::uint16_t Port() const { return listener_.Port(); }
  std::string Endpoint() const { return listener_.Endpoint(); }

  // One RPC record as it travels on TCP (record marking): reads a whole
  // record of at most maxBytes into `record`; false at the end of the stream,
  // on an error or when stopFd becomes readable.
  static bool ReadRecord(int fd, int stopFd, std::string& record, std::size_t maxBytes = 16u << 20);
  static bool WriteRecord(int fd, const std::string& record);

 private:
  struct Link;

  void Serve(int fd, int stopFd);
  // Handles one call record; false when the connection is to be dropped
  // without a reply. `reply` is empty for a record that is not a call.
  bool Handle(const std::string& call, std::list<long>& links, std::string& reply);

  Instrument& instrument_;
  TcpListener listener_;
  std::atomic<bool> started_{false};

  std::mutex linksMutex_;
  std::condition_variable lockReleased_;
  std::map<long, std::unique_ptr<Link>> links_;
  long nextLink_ = 1;
  long lockOwner_ = 0;  // the link holding the device lock, 0 for none
};

}  // namespace ortolm::emulator
