/*
 * Serves the VXI-11 core channel as RPC over TCP, and answers portmapper port queries on the same
 * listener. Serve runs on a connection's thread: ReadRecord fetches a call, Handle decodes it,
 * acts and encodes the reply, WriteRecord sends it. Links sit in a map shared by the connections,
 * with the device lock beside them under linksMutex_, but a connection reaches only the links it
 * created and drops them when it ends. A write leaves the instrument's reply in the link's
 * session; later reads move it to the outbox and hand it out in pieces.
 */
#include "tools/emulator/Vxi11Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "rpc/vxi11_core.h"
#include "tools/emulator/Framer.h"

namespace ortolm::emulator {

namespace {

constexpr u_int kPortmapperProgram = 100000;
constexpr u_int kPortmapperVersion = 2;
constexpr u_int kGetPort = 3;
constexpr u_int kMaxRecvSize = 16384;
// A read with no reply to give waits the I/O timeout, at most this long.
constexpr u_long kMaxIdleReadMs = 10000;
constexpr std::size_t kMaxClients = 64;

enum : long { kNoError = 0, kInvalidLink = 4, kParameterError = 5, kLocked = 11, kNoLock = 12, kIoTimeout = 15 };
enum : u_int { kAccepted = 0, kProgUnavail = 1, kProgMismatch = 2, kProcUnavail = 3, kGarbageArgs = 4 };
constexpr long kFlagWaitLock = 0x01;
constexpr long kFlagEnd = 0x08;
constexpr long kFlagTermChar = 0x80;

// Gives a typed XDR filter the generic type that Reply and xdr_free take. The step through void
// (*)() avoids the compiler warning about casts between unlike function types.
template <class T>
xdrproc_t Xdr(bool_t (*fn)(XDR*, T*)) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(fn));
}

// Accepts "inst0" to "inst9" and refuses null; the length test comes first, so that name[4] is a
// real character.
bool ServedDevice(const char* name) {
  return name && std::strlen(name) == 5 && std::strncmp(name, "inst", 4) == 0 && name[4] >= '0' && name[4] <= '9';
}

// Encodes an accepted reply: header, then `result` through `proc` (none for a
// void result or a failure status).
std::string Reply(u_int xid, u_int status, xdrproc_t proc, void* result, std::size_t room) {
  // The 64 spare bytes hold the six header words (24 bytes) and leave 40 beyond `room`.
  std::string out(room + 64, '\0');
  XDR x;
  xdrmem_create(&x, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
  u_int words[] = {xid, 1, 0, 0, 0, status};  // REPLY, MSG_ACCEPTED, verifier AUTH_NONE, status
  for (u_int& w : words) xdr_u_int(&x, &w);
  if (status == kProgMismatch) {
    u_int low = 1, high = 1;
    xdr_u_int(&x, &low);
    xdr_u_int(&x, &high);
  }
  // A result that cannot be encoded leaves the reply empty, and Serve then sends nothing.
  // Otherwise the buffer is cut to the bytes really written.
  if (status == kAccepted && proc && !proc(&x, result)) out.clear();
  else out.resize(xdr_getpos(&x));
  xdr_destroy(&x);
  return out;
}

}  // namespace

// State of one link. The thread of the connection that created it is the one that uses it, so its
// fields are touched without linksMutex_; the mutex guards the map that owns the link.
struct Vxi11Server::Link {
  Session session;
  std::string input;   // a message begun without END
  std::string outbox;  // reply bytes not yet read
  MessageFramer framer;
  // The connection controls of the last reply: readable from `readyAt` on
  // (EMUL:DEL, EMUL:LATE); with `trickle` one byte per read, each the
  // session's gap after the one before (EMUL:TRIC).
  std::chrono::steady_clock::time_point readyAt{};
  bool trickle = false;
};

Vxi11Server::Vxi11Server(Instrument& instrument, std::string host, std::uint16_t port)
    : instrument_(instrument),
      listener_(std::move(host), port, kMaxClients, /*nonBlocking=*/false,
                [this](int fd, int stopFd) { Serve(fd, stopFd); }) {}

Vxi11Server::~Vxi11Server() { Stop(); }

void Vxi11Server::Start() {
  if (started_) return;
  listener_.Start();
  // Set only after the listener has started, so a Start that throws can be repeated and leaves
  // Stop nothing to do.
  started_ = true;
}

void Vxi11Server::Stop() {
  if (!started_) return;
  // Cleared before the wake-up, because takeLock tests it to decide whether to go on waiting.
  // Notifying under the mutex means a waiter either sees the cleared flag or is already waiting
  // and gets the signal.
  started_ = false;
  // A link waiting for the device lock wakes and gives up.
  listener_.Stop([this] {
    std::lock_guard lock(linksMutex_);
    lockReleased_.notify_all();
  });
}

// Joins the fragments of one RPC record. A four-byte big-endian mark precedes each: the top bit
// means last fragment, the rest is the length, so 0x80000028 announces a final fragment of 40
// bytes. Returns false when the peer leaves, the server stops, the socket fails or the record
// would exceed maxBytes.
bool Vxi11Server::ReadRecord(int fd, int stopFd, std::string& record, std::size_t maxBytes) {
  record.clear();
  auto readExactly = [&](char* to, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      // With a negative stopFd only the socket is polled.
      if (poll(fds, stopFd >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (stopFd >= 0 && fds[1].revents) return false;
      const ssize_t r = recv(fd, to + got, n - got, 0);
      if (r == 0) return false;
      if (r < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      got += static_cast<std::size_t>(r);
    }
    return true;
  };
  for (;;) {
    uint32_t mark = 0;
    if (!readExactly(reinterpret_cast<char*>(&mark), sizeof mark)) return false;
    mark = ntohl(mark);
    const std::size_t length = mark & 0x7FFFFFFFu;
    // Checked before the resize, so an oversized mark allocates nothing.
    if (record.size() + length > maxBytes) return false;
    const std::size_t at = record.size();
    record.resize(at + length);
    if (!readExactly(record.data() + at, length)) return false;
    if (mark & 0x80000000u) return true;
  }
}

// Sends the record as a single final fragment; a 28-byte reply gets the mark 0x8000001C. The
// listener accepts these sockets as blocking, so send waits when the buffer is full, and a failure
// other than EINTR gives up.
bool Vxi11Server::WriteRecord(int fd, const std::string& record) {
  const uint32_t mark = htonl(0x80000000u | static_cast<uint32_t>(record.size()));
  std::string out(reinterpret_cast<const char*>(&mark), sizeof mark);
  out += record;
  std::size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

void Vxi11Server::Serve(int fd, int stopFd) {
  std::list<long> links;
  std::string call;
  std::string reply;
  while (ReadRecord(fd, stopFd, call)) {
    if (!Handle(call, links, reply)) break;
    // An empty reply means the call gets no answer, yet the connection goes on.
    if (!reply.empty() && !WriteRecord(fd, reply)) break;
  }
  {
    // Whatever way the loop ended, the links of this connection go, and with them a device lock
    // one of them held; the waiters are then woken to compete for it.
    std::lock_guard lock(linksMutex_);
    for (long lid : links) {
      if (lockOwner_ == lid) lockOwner_ = 0;
      links_.erase(lid);
    }
    lockReleased_.notify_all();
  }
}

// Returns false only when an armed close ends the connection. A call whose header does not parse
// returns true with an empty reply, since there is nothing dependable to answer to.
bool Vxi11Server::Handle(const std::string& callText, std::list<long>& mine, std::string& reply) {
  reply.clear();
  // A copy, because xdrmem_create wants a writable buffer even for decoding.
  std::string call = callText;
  XDR x;
  xdrmem_create(&x, call.data(), static_cast<u_int>(call.size()), XDR_DECODE);
  u_int head[6] = {};  // xid, type, rpc version, program, version, procedure
  for (u_int& w : head)
    if (!xdr_u_int(&x, &w)) return true;
  const u_int xid = head[0];
  // Only calls (type 0) of RPC version 2 go on.
  if (head[1] != 0 || head[2] != 2) return true;
  for (int auth = 0; auth < 2; ++auth) {
    u_int flavor = 0, length = 0;
    if (!xdr_u_int(&x, &flavor) || !xdr_u_int(&x, &length) || length > 400) return true;
    // Credential and verifier are skipped unread. Their bytes are padded to a multiple of four, so
    // a length of 5 moves the position by 8.
    if (!xdr_setpos(&x, xdr_getpos(&x) + ((length + 3) & ~3u))) return true;
  }
  const u_int program = head[3], version = head[4], procedure = head[5];

  // Decodes the arguments into `args`; false (and a GARBAGE_ARGS reply) when they do not parse.
  auto decode = [&](auto fn, auto& args) {
    if (fn(&x, &args)) return true;
    reply = Reply(xid, kGarbageArgs, nullptr, nullptr, 0);
    return false;
  };
  auto answer = [&](auto fn, auto& result, std::size_t room = 64) {
    reply = Reply(xid, kAccepted, Xdr(fn), &result, room);
  };

  if (program == kPortmapperProgram) {
    if (version != kPortmapperVersion) {
      reply = Reply(xid, kProgMismatch, nullptr, nullptr, 0);
      return true;
    }
    if (procedure == 0) {
      reply = Reply(xid, kAccepted, nullptr, nullptr, 0);
      return true;
    }
    if (procedure != kGetPort) {
      reply = Reply(xid, kProcUnavail, nullptr, nullptr, 0);
      return true;
    }
    u_int query[4] = {};  // program, version, protocol, port
    for (u_int& w : query)
      if (!xdr_u_int(&x, &w)) {
        reply = Reply(xid, kGarbageArgs, nullptr, nullptr, 0);
        return true;
      }
    // Port 0 tells the client that the program is not registered.
    u_int port = (query[0] == DEVICE_CORE && query[1] == DEVICE_CORE_VERSION && query[2] == IPPROTO_TCP) ? listener_.Port() : 0;
    answer(&xdr_u_int, port);
    return true;
  }
  if (program != DEVICE_CORE) {
    reply = Reply(xid, kProgUnavail, nullptr, nullptr, 0);
    return true;
  }
  if (version != DEVICE_CORE_VERSION) {
    reply = Reply(xid, kProgMismatch, nullptr, nullptr, 0);
    return true;
  }

  // The link of a call, when it is one of this connection's.
  auto find = [&](long lid) -> Link* {
    // The id of another connection's link is treated as invalid. That also keeps the returned
    // pointer good after the mutex is released, since only the owning connection erases its links.
    if (std::find(mine.begin(), mine.end(), lid) == mine.end()) return nullptr;
    std::lock_guard lock(linksMutex_);
    auto it = links_.find(lid);
    return it == links_.end() ? nullptr : it->second.get();
  };
  auto lockedByOther = [&](long lid) {
    std::lock_guard lock(linksMutex_);
    return lockOwner_ != 0 && lockOwner_ != lid;
  };
  // Takes the device lock for `lid`, waiting at most waitMs when asked.
  auto takeLock = [&](long lid, bool wait, u_long waitMs) -> long {
    std::unique_lock lock(linksMutex_);
    // The lock does not nest: a link that already holds it is refused like a stranger.
    if (lockOwner_ == lid) return kLocked;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min<u_long>(waitMs, 60000));
    while (lockOwner_ != 0) {
      if (!wait || !started_) return kLocked;
      // Waiters compete after a wake-up, so the loop tests the owner again. If the time runs out
      // just as the lock becomes free, it is still taken.
      if (lockReleased_.wait_until(lock, until) == std::cv_status::timeout && lockOwner_ != 0) return kLocked;
    }
    lockOwner_ = lid;
    return kNoError;
  };

  switch (procedure) {
    case 0: reply = Reply(xid, kAccepted, nullptr, nullptr, 0); return true;
    case create_link: {
      Create_LinkParms args{};
      if (!decode(xdr_Create_LinkParms, args)) return true;
      Create_LinkResp resp{};
      if (!ServedDevice(args.device)) {
        resp.error = 3;  // device not accessible
      } else {
        std::lock_guard lock(linksMutex_);
        resp.lid = nextLink_++;
        links_[resp.lid] = std::make_unique<Link>();
        mine.push_back(resp.lid);
        resp.maxRecvSize = kMaxRecvSize;
      }
      // Frees the device name that decoding allocated, so the name has to be tested before this.
      xdr_free(Xdr(xdr_Create_LinkParms), reinterpret_cast<char*>(&args));
      // Done outside the block above, because takeLock locks linksMutex_ itself. Here the call
      // always waits, up to lock_timeout.
      if (resp.error == 0 && args.lockDevice) resp.error = takeLock(resp.lid, true, args.lock_timeout);
      answer(xdr_Create_LinkResp, resp);
      return true;
    }
    case device_write: {
      Device_WriteParms args{};
      if (!decode(xdr_Device_WriteParms, args)) return true;
      Device_WriteResp resp{};
      Link* link = find(args.lid);
      bool keep = true;
      if (!link) resp.error = kInvalidLink;
      else if (lockedByOther(args.lid)) resp.error = kLocked;
      else {
        // Parts without END gather here: "*ID" followed by "N?" with END runs as one "*IDN?".
        link->input.append(args.data.data_val, args.data.data_len);
        resp.size = args.data.data_len;
        if (args.flags & kFlagEnd) {
          // END ends the message, also right after a block whose last byte
          // is a line feed; END alone is an empty message.
          if (link->input.empty()) link->input.push_back('\n');
          link->framer.Feed(link->input);
          link->input.clear();
          for (auto message = link->framer.Next(); message || (message = link->framer.End());
               message = link->framer.Next()) {
            if (message->overrun) {
              instrument_.InputOverrun(link->session);
              continue;
            }
            // Both controls are read before the message runs, because that message may itself arm
            // them and they are meant for the one after it.
            const bool closeArmed = link->session.closeAfterNext;
            const bool trickle = link->session.trickleNext;
            link->outbox.clear();  // a new message drops an unread reply
            instrument_.Write(link->session, message->text);
            if (closeArmed) keep = false;
            Session& s = link->session;
            // Without a reply an armed trickle stays armed for a later message.
            if (s.output.empty()) continue;
            if (trickle) s.trickleNext = false;
            link->trickle = trickle;
            // The one-time delay wins over the standing one and is used up: with 500 ms late and
            // 100 ms standing, this reply waits 500 and the next 100.
            const int holdMs = s.lateNextMs > 0 ? std::exchange(s.lateNextMs, 0) : s.delayMs;
            link->readyAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
          }
        }
      }
      xdr_free(Xdr(xdr_Device_WriteParms), reinterpret_cast<char*>(&args));
      // The connection ends without an answer to this write, after the arguments have been freed.
      if (!keep) return false;
      answer(xdr_Device_WriteResp, resp);
      return true;
    }
    case device_read: {
      Device_ReadParms args{};
      if (!decode(xdr_Device_ReadParms, args)) return true;
      Device_ReadResp resp{};
      std::string data;
      Link* link = find(args.lid);
      if (!link) resp.error = kInvalidLink;
      else if (lockedByOther(args.lid)) resp.error = kLocked;
      else {
        const auto pause = [&](long long ms) {
          // Waits on the stop descriptor instead of sleeping, so that Stop cuts the pause short.
          pollfd stop{listener_.StopFd(), POLLIN, 0};
          poll(&stop, 1, static_cast<int>(std::clamp<long long>(ms, 0, kMaxIdleReadMs)));
        };
        const long long timeoutMs = static_cast<long long>(std::min<u_long>(args.io_timeout, kMaxIdleReadMs));
        using Clock = std::chrono::steady_clock;
        // The reply, or the next byte of a trickled one, is due at readyAt:
        // the read waits for it, at most its own timeout.
        bool waited = false;
        if (!link->outbox.empty() || !link->session.output.empty()) {
          const long long dueMs = std::chrono::ceil<std::chrono::milliseconds>(link->readyAt - Clock::now()).count();
          if (dueMs > 0) {
            // If the reply is due in 300 ms and the client allows 100, the read waits 100, reports
            // a timeout and leaves the reply for a later read.
            pause(std::min(dueMs, timeoutMs));
            waited = true;
          }
        }
        const bool due = Clock::now() >= link->readyAt;
        // The session is read only when the reply is due and the outbox is used up, so a held
        // reply stays in the session, where the next message can still drop it.
        if (due && link->outbox.empty() && !link->session.output.empty())
          link->outbox = instrument_.Read(link->session);
        if (!due || link->outbox.empty()) {
          // Skipped when the wait for readyAt has already used the client's time.
          if (!waited) pause(timeoutMs);
          resp.error = kIoTimeout;
        } else {
          std::size_t n = std::min<std::size_t>(link->outbox.size(), args.requestSize);
          if (link->trickle) {
            n = 1;
            link->readyAt = Clock::now() + std::chrono::milliseconds(link->session.trickleGapMs);
          }
          if (args.flags & kFlagTermChar) {
            const std::size_t at = link->outbox.find(args.termChar);
            // The read ends with the termination character included, but only if it lies within
            // the bytes this read may return.
            if (at != std::string::npos && at < n) {
              n = at + 1;
              resp.reason |= 0x02;
            }
          }
          data = link->outbox.substr(0, n);
          link->outbox.erase(0, n);
          // The reason bits are 0x04 for the end of the reply, 0x02 for the termination character
          // and 0x01 for a filled request. A 10-byte reply read 4 bytes at a time gives 4, 4 and 2
          // bytes with the reasons 1, 1 and 4.
          if (link->outbox.empty()) resp.reason |= 0x04, link->trickle = false;
          else if (n == args.requestSize && !(resp.reason & 0x02)) resp.reason |= 0x01;
        }
      }
      resp.data.data_len = static_cast<u_int>(data.size());
      resp.data.data_val = data.data();
      // The data size is added as room: header 24, error, reason and length 12, and at most 3
      // bytes of padding fit the 64 spare bytes.
      answer(xdr_Device_ReadResp, resp, data.size());
      return true;
    }
    case device_readstb:
    case device_trigger:
    case device_clear:
    case device_remote:
    case device_local: {
      Device_GenericParms args{};
      if (!decode(xdr_Device_GenericParms, args)) return true;
      Link* link = find(args.lid);
      long error = !link ? kInvalidLink : lockedByOther(args.lid) ? kLocked : kNoError;
      if (procedure == device_readstb) {
        Device_ReadStbResp resp{};
        resp.error = error;
        if (!error) {
          // The query runs in a session of its own, because writing to the link's session would
          // drop its unread reply. That session knows nothing of the link's reply, so the
          // message-available bit is added below: 32 with a reply waiting becomes 48.
          Session probe;
          instrument_.Write(probe, "*STB?");
          const std::string text = instrument_.Read(probe);
          unsigned value = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
          if (!link->outbox.empty() || !link->session.output.empty()) value |= 0x10;  // message available
          resp.stb = static_cast<u_char>(value);
        }
        answer(xdr_Device_ReadStbResp, resp);
        return true;
      }
      if (!error && procedure == device_trigger) instrument_.Write(link->session, "*TRG");
      // Clears the begun message, the unread reply and the framer's state; the session's armed
      // controls are left as they are. Remote and local change nothing and just report the link
      // and lock check.
      if (!error && procedure == device_clear) {
        link->input.clear();
        link->outbox.clear();
        link->session.output.clear();
        link->framer = MessageFramer();
      }
      Device_Error resp{error};
      answer(xdr_Device_Error, resp);
      return true;
    }
    case device_lock: {
      Device_LockParms args{};
      if (!decode(xdr_Device_LockParms, args)) return true;
      Device_Error resp{find(args.lid) ? takeLock(args.lid, args.flags & kFlagWaitLock, args.lock_timeout)
                                       : kInvalidLink};
      answer(xdr_Device_Error, resp);
      return true;
    }
    case device_unlock:
    case destroy_link: {
      Device_Link lid = 0;
      if (!decode(xdr_Device_Link, lid)) return true;
      Device_Error resp{kNoError};
      if (!find(lid)) {
        resp.error = kInvalidLink;
      } else {
        std::lock_guard lock(linksMutex_);
        // Unlocking without holding the lock is an error, while destroying a link needs no lock.
        if (procedure == device_unlock && lockOwner_ != lid) resp.error = kNoLock;
        // Runs for both calls, so a destroyed link cannot remain the owner and block the others.
        if (lockOwner_ == lid) lockOwner_ = 0;
        lockReleased_.notify_all();
        if (procedure == destroy_link) {
          links_.erase(lid);
          // Keeps the connection's list in step with the map, so a later call with this id is
          // refused in find.
          mine.remove(lid);
        }
      }
      answer(xdr_Device_Error, resp);
      return true;
    }
    default: reply = Reply(xid, kProcUnavail, nullptr, nullptr, 0); return true;
  }
  (void)kParameterError;
}

}  // namespace ortolm::emulator
