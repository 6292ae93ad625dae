// The TCPIP INSTR transport: the core channel of a LAN instrument (VXI-11)
// over ONC RPC, through the system's libtirpc and XDR routines generated
// from rpc/vxi11_core.x.
//
// Open finds the core channel's port, connects within the open timeout and
// creates a link to the LAN device name of the resource ("inst0" unless the
// resource names another). The port comes from the host's portmapper
// (GETPORT for the core program over TCP on port 111); two test-only
// environment settings change that: ORTOLM_VXI11_PORT names the core
// channel's port directly (no portmapper asked), ORTOLM_VXI11_PORTMAPPER_PORT
// asks a portmapper on another port.
//
// Each operation is one RPC (a write longer than the link's maximum receive
// size is several, END only with the last); the instrument gets the session
// timeout as its I/O timeout and the RPC waits that long plus a margin. I/O
// does not wait for another link's lock: it fails at once with
// VI_ERROR_RSRC_LOCKED. Reply pairing is the RPC's own (a reply that comes
// after its call was given up on is discarded by its transaction id). A
// write that fails after part of a message was taken, a connection that
// drops, or a reply that does not parse breaks the transport until the
// session is closed. No abort channel is used.
#pragma once

#include <string>

#include "platform/visa/Transport.h"

struct __rpc_client;

namespace ortolm::visa {

class CVxi11Transport final : public ITransport {
 public:
  ~CVxi11Transport() override;

  static ViStatus Connect(const ResourceDescriptor& resource, int32_t openTimeoutMs, std::shared_ptr<ITransport>& out,
                          std::string& error);

  ViStatus Write(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs, uint32_t& written,
                 std::string& error) override;
  ViStatus Read(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar, int32_t timeoutMs,
                uint32_t& got, std::string& error) override;
  ViStatus ReadStatusByte(int32_t timeoutMs, uint16_t& stb, std::string& error) override;
  ViStatus Clear(int32_t timeoutMs, std::string& error) override;
  void Close() override;
  ViStatus Lock(int32_t timeoutMs, std::string& error) override;
  ViStatus Unlock(std::string& error) override;

 private:
  CVxi11Transport(__rpc_client* client, std::string peer) : client_(client), peer_(std::move(peer)) {}
  // One RPC of the core channel. RPC failures become VISA statuses with a
  // description; those that leave the link unusable break the transport.
  ViStatus Call(unsigned long procedure, void* encode, const void* args, void* decode, void* result,
                int32_t timeoutMs, std::string& error);
  // A device error code of a reply as a VISA status (VI_SUCCESS for 0).
  ViStatus DeviceError(long code, const char* operation, std::string& error) const;
  ViStatus Broken(std::string& error) const;

  __rpc_client* client_ = nullptr;
  std::string peer_;
  long link_ = 0;
  uint32_t maxRecvSize_ = 1024;
  std::string lostReason_;
  bool writing_ = false;  // a message was begun without END
};

}  // namespace ortolm::visa
