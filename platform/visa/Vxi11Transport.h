// The TCPIP INSTR transport: the core channel of a LAN instrument (VXI-11)
// over ONC RPC on TCP. The calls are made here (record marking, transaction
// ids, a deadline for the whole call); the arguments and results go through
// the XDR routines generated from rpc/vxi11_core.x and the system's libtirpc.
//
// Open finds the core channel's port, then connects and creates a link to the
// LAN device name of the resource ("inst0" unless the resource names another)
// within the open timeout and the RPC's margin (below). The port comes from
// the host's portmapper (GETPORT for the core program over TCP on port 111);
// two test-only environment settings change that: ORTOLM_VXI11_PORT names the
// core channel's port directly (no portmapper asked),
// ORTOLM_VXI11_PORTMAPPER_PORT asks a portmapper on another port.
//
// Each operation is one RPC (a write longer than the link's maximum receive
// size is several, END only with the last; a long read is several). The
// instrument gets the session timeout as its I/O timeout; the RPC as a whole
// (send, wait, receive) ends at that timeout plus half of it (at least
// 100 ms, at most 1 s), so that the instrument's own timeout reply can
// arrive. I/O does not wait for another link's lock: it fails at once with
// VI_ERROR_RSRC_LOCKED.
//
// The channel is never used out of step. A reply is taken only whole, with
// this call's transaction id, and no larger than the call can have as answer
// (a read's data no more than was asked): anything else is refused before it
// is received. An RPC that times out, or a reply that is refused, costs the
// connection and the link, so that a late reply goes to a connection that is
// gone: before the next operation the link is made again (a new connection,
// a new link, the device lock taken again when the session held it). A link
// that cannot be made again costs that operation alone: it fails (a timeout
// when its time ran out, "resource locked" when another client holds the
// device lock, connection lost otherwise) and the next operation tries
// again, so the session goes on once the instrument does. The transport is
// broken until the session is closed only when the connection drops, a write
// fails after part of a message was taken, or the link is given up in the
// middle of a message begun without END (no new link can finish it). No
// abort channel is used.
//
// Replies are owed by the message structure (MessageStructure.h): every
// program message sent that holds a query header owes one response message
// (a direct one, read line by line too, may owe more), which ends with END.
// A direct read never takes a reply owed to a message of the driver's own
// (the driver gave up on it): it reads and drops that reply first, within
// its timeout, and fails with a timeout when it does not end in time.
// A message of the driver's own always begins a new program message: a
// direct one left open is ended first with END (after a line feed unless
// its last byte was one). Before a new message is sent every owed response
// is read and dropped; one that has not ended in time costs the link, made
// again at once. A command with no query owed before it costs no extra call.
//
// What comes before an operation's own exchange (the owed responses dropped,
// the link made again) has one budget: the session timeout for the
// instrument, and the RPC's margin besides, whose first half ends the reads
// of owed responses and whose second half is kept for making the link again.
// So an operation that gives up there ends within its timeout and the margin;
// one that goes on has its own exchange's time after it. Before a message the
// budget is OwedReplyWaitMs of the timeout, as over the other transports: a
// session without a timeout waits 2000 ms for replies owed, not as long as
// the instrument would hold a read.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/visa/MessageStructure.h"
#include "platform/visa/Transport.h"

namespace ortolm::visa {

// The replies a link owes, in order, as runs of one origin.
class OwedReplies {
 public:
  void Owe(uint32_t count, bool driver) {
    if (count == 0) return;
    if (m_runs.empty() || m_runs.back().driver != driver)
      m_runs.push_back({count, driver});
    else
      m_runs.back().count += count;
    m_count += count;
  }
  // The reply under way ended.
  void Pay() {
    if (m_count == 0) return;
    --m_count;
    if (--m_runs.front().count == 0) m_runs.pop_front();
  }
  uint32_t Count() const { return m_count; }
  // The next reply owed was asked for by a message of the driver's own.
  bool DriverNext() const { return m_count > 0 && m_runs.front().driver; }
  void Forget() {
    m_runs.clear();
    m_count = 0;
  }

 private:
  struct Run {
    uint32_t count;
    bool driver;
  };
  std::deque<Run> m_runs;
  uint32_t m_count = 0;
};

class CVxi11Transport final : public CReaderAwareTransport {
 public:
  ~CVxi11Transport() override;

  static ViStatus Connect(const ResourceDescriptor& resource, int32_t openTimeoutMs, std::shared_ptr<ITransport>& out,
                          std::string& error);

  ViStatus Write(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs, uint32_t& written,
                 std::string& error) override {
    return Send(data, count, end, timeoutMs, written, error, OutgoingMessages::Origin::Direct);
  }
  ViStatus WriteDriverMessage(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs, uint32_t& written,
                              std::string& error) override {
    return Send(data, count, end, timeoutMs, written, error, OutgoingMessages::Origin::Driver);
  }
  ViStatus ReadStatusByte(int32_t timeoutMs, uint16_t& stb, std::string& error) override;
  ViStatus Clear(int32_t timeoutMs, std::string& error) override;
  void Close() override;
  bool LocksDevice() const override { return true; }
  ViStatus Lock(int32_t timeoutMs, std::string& error) override;
  ViStatus Unlock(std::string& error) override;
  // Held while the link that took it lives; a link given up (made again
  // before the next call, which takes the lock again) or lost holds none.
  bool DeviceLockHeld() const override { return locked_ && fd_ >= 0 && lostReason_.empty(); }

 private:
  CVxi11Transport(std::string host, uint16_t port, std::string device)
      : host_(std::move(host)), port_(port), device_(std::move(device)) {}
  ViStatus Send(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs, uint32_t& written, std::string& error,
                OutgoingMessages::Origin origin);
  // The time of what comes before an operation's own exchange: the
  // instrument waits until `io`, the reads of owed responses end by `owed`,
  // making the link again by `link` (the header comment says how they part).
  struct Budget {
    explicit Budget(int32_t timeoutMs);
    int64_t io;
    int64_t owed;
    int64_t link;
  };
  // Connects and creates the link (the device lock too when the session
  // holds it) within the budget. `opening`: the session's first link, whose
  // failure to connect says that no VXI-11 server answers.
  ViStatus Link(const Budget& budget, bool opening, std::string& error);
  // Before each operation: fails on a broken transport; after a channel was
  // given up, a new connection and link within the budget. When they cannot
  // be made, this operation fails and the next one tries again, unless a
  // message was begun on the old link (broken then).
  ViStatus Ready(const Budget& budget, std::string& error);
  // One RPC of the core channel, its reply at most maxReply bytes. RPC
  // failures become VISA statuses with a description; a channel out of step
  // is dropped (made again before the next call), a lost one breaks the transport.
  ViStatus Call(unsigned long procedure, void* encode, const void* args, void* decode, void* result,
                std::size_t maxReply, int64_t deadline, std::string& error);
  ViStatus ReadFor(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar, int32_t timeoutMs,
                   uint32_t& got, std::string& error, Reader reader) override;
  // Before a direct read: reads and drops the replies owed to the driver's
  // own messages that come next, until the deadline.
  ViStatus DropDriverReplies(int64_t deadline, std::string& error);
  // One device_read of at most `wanted` bytes; END pays an owed reply.
  ViStatus ReadOnce(uint8_t* into, uint32_t wanted, bool termCharEnabled, uint8_t termChar, int32_t timeoutMs,
                    int64_t deadline, uint32_t& got, long& reason, std::string& error);
  // Reads and drops every owed reply within the budget (made of waitMs); one
  // that does not end in time costs the link (made again at once, within the
  // budget too).
  ViStatus DropOwed(int32_t waitMs, const Budget& budget, std::string& error);
  // A device error code of a reply as a VISA status (VI_SUCCESS for 0).
  ViStatus DeviceError(long code, const char* operation, std::string& error) const;
  ViStatus Broken(std::string& error) const;
  void Drop();

  std::string host_;
  uint16_t port_ = 0;
  std::string device_;
  std::string peer_;
  int fd_ = -1;
  uint32_t xid_ = 0;
  std::vector<char> record_;  // the last reply record
  long link_ = 0;
  uint32_t maxRecvSize_ = 1024;
  std::string dropReason_;  // why the channel was last given up
  std::string lostReason_;
  bool writing_ = false;        // a message was begun without END
  bool writingDirect_ = false;  // ... by a direct write
  bool locked_ = false;         // the link holds the device lock
  OutgoingMessages program_;    // the program messages sent on this link
  OwedReplies owed_;            // response messages the link owes (one may be partly read)
};

}  // namespace ortolm::visa
