// The byte transport under a VISA session: one object per open resource.
// The SOCKET transport (TCP) is the one this build ships; unit tests replace
// the factory to put a scripted transport under the session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/visa/ResourceString.h"
#include "platform/visa/VisaStatus.h"

namespace ortolm::visa {

class ITransport {
 public:
  virtual ~ITransport() = default;

  // Sends `count` bytes as (the rest of) one message; `end` asks for END with
  // the last byte where the transport has such a signal. `written` receives
  // the bytes taken. A failure fills `error` with a description.
  virtual ViStatus Write(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs, uint32_t& written,
                         std::string& error) = 0;

  // Reads at most `count` bytes. Completion: VI_SUCCESS (the message ended,
  // END), VI_SUCCESS_TERM_CHAR (stopped after the termination character, when
  // enabled), VI_SUCCESS_MAX_CNT (count reached and the message goes on).
  // A termination character or END on the count-th byte wins over the count.
  // On failure nothing is delivered (`got` is 0) and `error` is filled.
  // timeoutMs: -1 infinite, 0 immediate.
  virtual ViStatus Read(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar, int32_t timeoutMs,
                        uint32_t& got, std::string& error) = 0;

  // The instrument's status byte.
  virtual ViStatus ReadStatusByte(int32_t timeoutMs, uint16_t& stb, std::string& error) = 0;

  // Device clear: discards pending input in both the transport and the device.
  virtual ViStatus Clear(int32_t timeoutMs, std::string& error) = 0;

  // Releases the connection; later calls fail with VI_ERROR_CONN_LOST.
  virtual void Close() = 0;
};

// Makes the transport of a parsed resource, connected within `openTimeoutMs`.
using TransportFactory = std::function<ViStatus(const ResourceDescriptor& resource, int32_t openTimeoutMs,
                                                std::shared_ptr<ITransport>& out, std::string& error)>;

// The factory this build uses: TCPIP SOCKET over TCP; every other resource
// kind fails with a description that names it.
ViStatus DefaultTransportFactory(const ResourceDescriptor& resource, int32_t openTimeoutMs,
                                 std::shared_ptr<ITransport>& out, std::string& error);

// The factory slot the resource manager opens through. Setting an empty
// function restores the default. Returns the previous one.
TransportFactory SetTransportFactory(TransportFactory factory);
ViStatus OpenTransport(const ResourceDescriptor& resource, int32_t openTimeoutMs, std::shared_ptr<ITransport>& out,
                       std::string& error);

// Installs a factory for the lifetime of the object (tests).
class ScopedTransportFactory {
 public:
  explicit ScopedTransportFactory(TransportFactory factory) : previous_(SetTransportFactory(std::move(factory))) {}
  ~ScopedTransportFactory() { SetTransportFactory(std::move(previous_)); }
  ScopedTransportFactory(const ScopedTransportFactory&) = delete;
  ScopedTransportFactory& operator=(const ScopedTransportFactory&) = delete;

 private:
  TransportFactory previous_;
};

}  // namespace ortolm::visa
