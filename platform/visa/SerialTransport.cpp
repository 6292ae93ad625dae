#include "platform/visa/SerialTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/visa/Identification.h"
#include "platform/visa/VisaObjects.h"
#include "platform/win/Text.h"

namespace ortolm::visa {
namespace {

constexpr std::size_t kReceiveChunk = 4096;
// How much arrived input a write that waits for the port keeps: what no
// reply is owed is dropped past the first bound; replies owed are kept up
// to the second.
constexpr std::size_t kHeldWhileWriting = 1 << 20;
constexpr std::size_t kHeldOwedWhileWriting = 64 << 20;
// How often Clear looks at the output queue while it empties.
constexpr int32_t kOutputPollMs = 2;
// The longest answer to "*ESE?;*ESE n;*IDN?" Initialize reads: the
// register's value and an identification of any length IEEE 488.2 allows.
constexpr uint32_t kLongestIdentificationReply = 1024;
constexpr uint8_t kNewLine = '\n';
struct BaudRow {
  uint32_t rate;
  speed_t code;
};
constexpr BaudRow kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Whether the character device `rdev` is a Unix98 pseudo-terminal slave.
bool IsPseudoTerminal(dev_t rdev) { return major(rdev) >= 136 && major(rdev) <= 143; }

// Whether the character device `rdev` belongs to the tty class: a Unix98
// pseudo-terminal slave, or a device the kernel lists under that class.
bool IsTtyDevice(dev_t rdev) {
  if (IsPseudoTerminal(rdev)) return true;
  const unsigned maj = major(rdev);
  const std::string link = "/sys/dev/char/" + std::to_string(maj) + ":" + std::to_string(minor(rdev)) + "/subsystem";
  char target[256];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string_view t(target, static_cast<std::size_t>(n));
  return t.size() >= 4 && t.substr(t.size() - 4) == "/tty";
}

ViStatus OpenFailure(const std::string& path, const std::string& why, ViStatus status, std::string& error) {
  error = "Cannot open serial port " + path + ": " + why;
  return status;
}

}  // namespace

uint32_t OwingWrites::OwedFrom(uint64_t from) const {
  uint32_t owed = 0;
  for (std::size_t k = 1; k <= m_size; ++k) {
    const Entry& e = m_entries[(m_next + kKept - k) % kKept];
    if (e.start < from) break;
    owed += e.owes;
  }
  return owed;
}

CSerialTransport::~CSerialTransport() { Close(); }

ViStatus CSerialTransport::Connect(const ResourceDescriptor& resource, int32_t /*openTimeoutMs*/,
                                   std::shared_ptr<ITransport>& out, std::string& error) {
  if (resource.devicePath.empty()) {
    error = resource.canonical + " names no serial port (ASRL1 is /dev/ttyS0; a device is named as in "
            "ASRL/dev/ttyUSB0::INSTR)";
    return VI_ERROR_RSRC_NFOUND;
  }
  return Open(resource.devicePath, out, error);
}

ViStatus CSerialTransport::Open(const std::string& path, std::shared_ptr<ITransport>& out, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return OpenFailure(path, std::strerror(errno), VI_ERROR_RSRC_NFOUND, error);
  if (!S_ISCHR(st.st_mode) || !IsTtyDevice(st.st_rdev))
    return OpenFailure(path, "not a serial port (no terminal device)", VI_ERROR_RSRC_NFOUND, error);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return OpenFailure(path, err == EBUSY ? "the port is in use" : std::strerror(err),
                       err == EBUSY ? VI_ERROR_RSRC_BUSY : VI_ERROR_RSRC_NFOUND, error);
  }
  termios tio{};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != st.st_rdev ||
      ::tcgetattr(fd, &tio) != 0) {
    ::close(fd);
    return OpenFailure(path, "not a serial port (no terminal device)", VI_ERROR_RSRC_NFOUND, error);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return OpenFailure(path, "the port is in use by another session", VI_ERROR_RSRC_BUSY, error);
  }
  ::ioctl(fd, TIOCEXCL);
  std::shared_ptr<CSerialTransport> t(new CSerialTransport(fd, path, IsPseudoTerminal(st.st_rdev)));
  const ViStatus applied = t->Apply(Line{}, error);
  if (applied != VI_SUCCESS) {
    error = "Cannot open serial port " + path + ": " + error;
    return applied;  // the destructor closes it
  }
  // What the instrument sent that no one read (a reply to an earlier session,
  // a line it sent unasked) is stale. What an earlier session wrote may still
  // be on its way to the instrument: that session was told it was sent, so it
  // stays.
  ::tcflush(fd, TCIFLUSH);
  out = std::move(t);
  error.clear();
  return VI_SUCCESS;
}

void CSerialTransport::Close() {
  if (fd_ < 0) return;
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // also releases the flock
  fd_ = -1;
  if (lostReason_.empty()) lostReason_ = "Serial port " + path_ + " is closed";
}

ViStatus CSerialTransport::LineTermios(const Line& line, termios& tio, std::string& error) {
  const auto baud = std::find_if(std::begin(kBauds), std::end(kBauds),
                                 [&](const BaudRow& r) { return r.rate == line.baud; });
  if (baud == std::end(kBauds)) {
    error = "Baud rate " + std::to_string(line.baud) + " is not supported";
    return VI_ERROR_NSUP_ATTR_STATE;
  }
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  if (line.dataBits < 5 || line.dataBits > 8) {
    error = "Data bits " + std::to_string(line.dataBits) + " are not supported (5 to 8)";
    return VI_ERROR_NSUP_ATTR_STATE;
  }
  if (line.parity > VI_ASRL_PAR_SPACE) {
    error = "Parity " + std::to_string(line.parity) + " is not supported";
    return VI_ERROR_NSUP_ATTR_STATE;
  }
  if (line.stopBits != VI_ASRL_STOP_ONE && line.stopBits != VI_ASRL_STOP_TWO) {
    error = "Stop bits " + std::to_string(line.stopBits) + " are not supported (10 or 20)";
    return VI_ERROR_NSUP_ATTR_STATE;
  }
  if (line.flow != VI_ASRL_FLOW_NONE && line.flow != VI_ASRL_FLOW_XON_XOFF && line.flow != VI_ASRL_FLOW_RTS_CTS) {
    error = "Flow control " + std::to_string(line.flow) + " is not supported";
    return VI_ERROR_NSUP_ATTR_STATE;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tio.c_cflag |= CLOCAL | CREAD | kSizes[line.dataBits - 5];
  tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  switch (line.parity) {
    case VI_ASRL_PAR_ODD: tio.c_cflag |= PARENB | PARODD; break;
    case VI_ASRL_PAR_EVEN: tio.c_cflag |= PARENB; break;
    case VI_ASRL_PAR_MARK: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case VI_ASRL_PAR_SPACE: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (line.parity != VI_ASRL_PAR_NONE) tio.c_iflag |= INPCK;
  if (line.stopBits == VI_ASRL_STOP_TWO) tio.c_cflag |= CSTOPB;
  if (line.flow == VI_ASRL_FLOW_XON_XOFF) tio.c_iflag |= IXON | IXOFF;
  if (line.flow == VI_ASRL_FLOW_RTS_CTS) tio.c_cflag |= CRTSCTS;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, baud->code);
  ::cfsetospeed(&tio, baud->code);
  return VI_SUCCESS;
}

ViStatus CSerialTransport::Apply(const Line& line, std::string& error) {
  termios before{};
  if (::tcgetattr(fd_, &before) != 0) {
    error = std::string("cannot read the line settings: ") + std::strerror(errno);
    return VI_ERROR_IO;
  }
  termios tio = before;
  if (const ViStatus st = LineTermios(line, tio, error); st != VI_SUCCESS) return st;
  // The port may refuse a setting or quietly keep another (a pseudo-terminal
  // keeps 8 bits without parity): what it holds afterwards is what counts.
  constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  termios after{};
  const bool set = ::tcsetattr(fd_, TCSANOW, &tio) == 0;
  const int err = errno;
  if (!set || ::tcgetattr(fd_, &after) != 0 || (after.c_cflag & kFraming) != (tio.c_cflag & kFraming) ||
      ::cfgetospeed(&after) != ::cfgetospeed(&tio)) {
    ::tcsetattr(fd_, TCSANOW, &before);
    error = "Serial port " + path_ + " does not take " + std::to_string(line.baud) + " baud, " +
            std::to_string(line.dataBits) + " data bits, parity " + std::to_string(line.parity) + ", stop bits " +
            std::to_string(line.stopBits) + ", flow control " + std::to_string(line.flow) +
            (set ? std::string() : std::string(": ") + std::strerror(err));
    return VI_ERROR_NSUP_ATTR_STATE;
  }
  line_ = line;
  return VI_SUCCESS;
}

ViStatus CSerialTransport::SetAttribute(int32_t attribute, uint32_t value, std::string& error) {
  Line line = line_;
  switch (attribute) {
    case VI_ATTR_ASRL_BAUD: line.baud = value; break;
    case VI_ATTR_ASRL_DATA_BITS: line.dataBits = value; break;
    case VI_ATTR_ASRL_PARITY: line.parity = value; break;
    case VI_ATTR_ASRL_STOP_BITS: line.stopBits = value; break;
    case VI_ATTR_ASRL_FLOW_CNTRL: line.flow = value; break;
    case VI_ATTR_ASRL_END_IN:
    case VI_ATTR_ASRL_END_OUT: {
      const uint32_t last = attribute == VI_ATTR_ASRL_END_IN ? VI_ASRL_END_TERMCHAR : VI_ASRL_END_BREAK;
      if (value > last) {
        error = "END mode " + std::to_string(value) + " is not supported";
        return VI_ERROR_NSUP_ATTR_STATE;
      }
      (attribute == VI_ATTR_ASRL_END_IN ? endIn_ : endOut_) = value;
      // END reaches the instrument only as a marked last byte or a break.
      ledger_.SetWire(endOut_ == VI_ASRL_END_LAST_BIT || endOut_ == VI_ASRL_END_BREAK ? Wire::LineFeedOrEnd
                                                                                      : Wire::LineFeedOnly);
      return VI_SUCCESS;
    }
    case VI_ATTR_TERMCHAR:
      termChar_ = static_cast<uint8_t>(value);
      return VI_SUCCESS;
    default: return VI_ERROR_NSUP_ATTR;
  }
  if (fd_ < 0) return Broken(error);
  return Apply(line, error);
}

ViStatus CSerialTransport::GetAttribute(int32_t attribute, uint32_t& value) {
  switch (attribute) {
    case VI_ATTR_ASRL_BAUD: value = line_.baud; return VI_SUCCESS;
    case VI_ATTR_ASRL_DATA_BITS: value = line_.dataBits; return VI_SUCCESS;
    case VI_ATTR_ASRL_PARITY: value = line_.parity; return VI_SUCCESS;
    case VI_ATTR_ASRL_STOP_BITS: value = line_.stopBits; return VI_SUCCESS;
    case VI_ATTR_ASRL_FLOW_CNTRL: value = line_.flow; return VI_SUCCESS;
    case VI_ATTR_ASRL_END_IN: value = endIn_; return VI_SUCCESS;
    case VI_ATTR_ASRL_END_OUT: value = endOut_; return VI_SUCCESS;
    case VI_ATTR_ASRL_AVAIL_NUM: {
      int queued = 0;
      if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &queued) != 0) queued = 0;
      value = static_cast<uint32_t>(Buffered() + static_cast<std::size_t>(queued));
      return VI_SUCCESS;
    }
    default: return VI_ERROR_NSUP_ATTR;
  }
}

ViStatus CSerialTransport::Lost(const std::string& what, std::string& error) {
  if (lostReason_.empty()) lostReason_ = "Serial port " + path_ + ": connection lost: " + what;
  if (fd_ >= 0) {
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
  }
  return Broken(error);
}

ViStatus CSerialTransport::Broken(std::string& error) const {
  error = (lostReason_.empty() ? "Serial port " + path_ + " is closed" : lostReason_) +
          ". Close the session and open it again.";
  return VI_ERROR_CONN_LOST;
}

bool CSerialTransport::EndsMessage(uint8_t byte, bool termCharEnabled, uint8_t termChar) const {
  if (byte == termChar && (termCharEnabled || endIn_ == VI_ASRL_END_TERMCHAR)) return true;
  return endIn_ == VI_ASRL_END_LAST_BIT && (byte & (1u << (line_.dataBits - 1))) != 0;
}

void CSerialTransport::Follow(const uint8_t* data, std::size_t n, bool driver, bool atEnd) {
  if (driver) {
    // The read stopped at its first END, if any: the reply is settled there.
    ledger_.FollowDriverRead(data, n, kResponseTerminator, atEnd);
    return;
  }
  if (endIn_ == VI_ASRL_END_LAST_BIT) {
    const uint8_t bit = static_cast<uint8_t>(1u << (line_.dataBits - 1));
    std::size_t from = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!(data[i] & bit)) continue;
      ledger_.Follow(data + from, i + 1 - from, kResponseTerminator);
      ledger_.EndResponse();
      from = i + 1;
    }
    data += from;
    n -= from;
  }
  ledger_.Follow(data, n, kResponseTerminator);
}

int CSerialTransport::WaitInput(int64_t deadline, ViStatus& st, std::string& error) {
  short revents = 0;
  const int w = TransportWait(fd_, POLLIN, deadline, &revents);
  if (w < 0) {
    st = Lost(std::strerror(errno), error);
    return -1;
  }
  // A closed far end reports a hang-up (with POLLIN, and reads that return
  // nothing): the line is gone, never waited on again.
  if (w > 0 && (revents & (POLLHUP | POLLERR | POLLNVAL))) {
    st = Lost("the line hung up", error);
    return -1;
  }
  return w;
}

ViStatus CSerialTransport::Fill(TransportLazyDeadline& deadline, std::string& error) {
  if (rxBegin_ == rx_.size()) {
    rx_.clear();
    rxBegin_ = 0;
  }
  const std::size_t before = Buffered();
  // The first read may find nothing; one after poll() reported input that
  // finds nothing is a hang-up.
  for (bool promised = false;; promised = true) {
    if (const ViStatus st = ReadAvailable(promised, error); st != VI_SUCCESS) return st;
    if (Buffered() > before) return VI_SUCCESS;
    ViStatus st = VI_SUCCESS;
    const int w = WaitInput(deadline.Get(), st, error);
    if (w == 0) return TransportTimedOut(error);
    if (w < 0) return st;
  }
}

void CSerialTransport::Intake(const uint8_t* data, std::size_t n) {
  if (n == 0) return;
  // The search sees every byte: while it goes on, all of them up to the
  // end of its answer are before the place.
  const std::size_t stale = search_.Received(data, n, TransportNow());
  rx_.insert(rx_.end(), data + stale, data + n);
}

void CSerialTransport::StartSearch(CPlaceSearch::Goal goal) {
  // The first search of the session draws its values from a seed of its
  // own; a later one goes on from it, never asking a pair it asked before.
  if (!seeded_) {
    uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
      seed = static_cast<uint64_t>(TransportNow()) ^ reinterpret_cast<uintptr_t>(this);
    search_.Start(seed, goal);
    seeded_ = true;
  } else {
    search_.Doubt();
  }
  questionStuck_ = false;
  // What is buffered came before the answer.
  rx_.clear();
  rxBegin_ = 0;
}

ViStatus CSerialTransport::FindPlace(int32_t timeoutMs, std::string& identification, std::string& error) {
  if (fd_ < 0) return Broken(error);
  StartSearch(CPlaceSearch::Goal::Identify);
  const int32_t waitMs = OwedReplyWaitMs(timeoutMs);
  const std::string within = " within the " + std::to_string(waitMs) + " ms the session waited";
  TransportLazyDeadline deadline(waitMs);
  ViStatus st = AwaitPlace(deadline, error);
  if (st == VI_ERROR_TMO && !questionStuck_)
    error = "Timeout expired before operation completed: " + search_.State() + (deadline.Past() ? within : "") + ".";
  if (st != VI_SUCCESS) return st;
  // The search's message after the place, into the quiet line: it sets the
  // register back and asks for the identification, whose answer begins
  // with a value only this session knows. Like every message, it leaves
  // only after a look at what came: a line that came unasked after the
  // place keeps it back, and the place is in doubt.
  (void)search_.Next(TransportNow());
  const std::string message = search_.Message() + "\n";
  uint32_t written = 0;
  st = Send(reinterpret_cast<const uint8_t*>(message.data()), static_cast<uint32_t>(message.size()), true,
            deadline.RemainingMs(), written, error, ReplyLedger::Origin::Driver);
  if (st != VI_SUCCESS) {
    // Kept back before any of it left: the register is set back all the
    // same, and the refusal says why.
    if (fd_ >= 0 && written == 0) {
      if (search_.Placed()) search_.Doubt();
      std::string ignored;
      (void)SendSetBack(deadline, ignored);
    }
    return st;
  }
  search_.Sent(TransportNow(), sentBytes_);
  std::string reply(kLongestIdentificationReply, '\0');
  uint32_t got = 0;
  st = ReadFor(reinterpret_cast<uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()), true, '\n',
               deadline.RemainingMs(), got, error, Reader::Driver);
  reply.resize(got);
  const bool whole = (st == VI_SUCCESS || st == VI_SUCCESS_TERM_CHAR) && !reply.empty() && reply.back() == '\n';
  if (whole) reply.pop_back();
  search_.Replied(reply, whole);
  if (search_.Next(TransportNow()).kind == CPlaceSearch::Step::Kind::Found) {
    identification = search_.Identification();
    error.clear();
    return VI_SUCCESS;
  }
  if (fd_ < 0) return st < 0 ? st : VI_ERROR_CONN_LOST;
  // The search begins again: what is buffered came before its place.
  rx_.clear();
  rxBegin_ = 0;
  if (st >= 0) {
    error = search_.Refusal();
    return VI_ERROR_IO;
  }
  if (st == VI_ERROR_TMO) error = search_.Refusal(within);
  return st;
}

std::size_t CSerialTransport::LineEnd(const uint8_t* data, std::size_t n) const {
  if (endIn_ != VI_ASRL_END_LAST_BIT) {
    const auto* hit = static_cast<const uint8_t*>(std::memchr(data, kNewLine, n));
    return hit ? static_cast<std::size_t>(hit - data) + 1 : 0;
  }
  const uint8_t bit = static_cast<uint8_t>(1u << (line_.dataBits - 1));
  for (std::size_t i = 0; i < n; ++i)
    if (data[i] == kNewLine || (data[i] & bit)) return i + 1;
  return 0;
}

void CSerialTransport::DropLine() {
  const uint8_t* begin = rx_.data() + rxBegin_;
  const std::size_t end = LineEnd(begin, Buffered());
  const std::size_t take = end > 0 ? end : Buffered();
  const bool unasked = ledger_.Owed() == 0 && !ledger_.InResponse();
  if (unasked && !doubted_ && search_.Placed()) {
    std::string_view line(reinterpret_cast<const char*>(begin), take);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    doubted_ = true;
    doubt_ = EscapedExcerpt(line, 80);
    search_.Doubt();
  }
  Follow(begin, take);
  rxBegin_ += take;
}

ViStatus CSerialTransport::Doubted(std::string& error) {
  error = "Timeout expired before operation completed: a line came that no question asked for ('" + doubt_ +
          "'), so the session's place in the instrument's replies is in doubt (the answers to its own questions may "
          "still be on their way) and it looks for it again. " +
          PlaceNotFound() + " The message was not sent.";
  doubted_ = false;
  return VI_ERROR_TMO;
}

CSerialTransport::Ahead CSerialTransport::DropAhead(Reader reader) {
  if (Buffered() == 0 || reader != Reader::Direct || !ledger_.DriverNext()) return Ahead::Nothing;
  DropLine();  // line by line: each reply that follows is looked at from its start
  return Ahead::Dropped;
}

void CSerialTransport::DropBuffered() {
  while (Buffered() > 0) DropLine();
  rx_.clear();
  rxBegin_ = 0;
}

ViStatus CSerialTransport::ReadFor(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar,
                                   int32_t timeoutMs, uint32_t& got, std::string& error, Reader reader) {
  got = 0;
  if (count == 0) return VI_SUCCESS_MAX_CNT;
  if (fd_ < 0) return Broken(error);
  termChar_ = termChar;
  // Reads that return at once wait for nothing: the clock starts at the first wait.
  TransportLazyDeadline deadline(timeoutMs);
  const ViStatus st = ReadWithin(buffer, count, termCharEnabled, termChar, deadline, got, error, reader);
  // What is owed now was waited for: a later wait need not wait for it again.
  if (st == VI_ERROR_TMO) ledger_.GiveUp();
  return st;
}

ViStatus CSerialTransport::ReadWithin(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar,
                                      TransportLazyDeadline& deadline, uint32_t& got, std::string& error,
                                      Reader reader) {
  if (search_.Holds()) {
    if (AwaitPlace(deadline, error) != VI_SUCCESS) {
      if (fd_ < 0) return VI_ERROR_CONN_LOST;
      if (search_.Seeking()) error = PlaceNotFound();
      return VI_ERROR_TMO;
    }
  }
  std::size_t scanned = 0;
  for (bool first = true;; first = false) {
    const Ahead ahead = DropAhead(reader);
    if (ahead == Ahead::Dropped) {
      scanned = 0;
      continue;
    }
    const std::size_t window = std::min<std::size_t>(Buffered(), count);
    const uint8_t* begin = rx_.data() + rxBegin_;
    std::size_t n = 0;
    ViStatus done = VI_SUCCESS_MAX_CNT;
    for (; scanned < window && n == 0; ++scanned) {
      if (!EndsMessage(begin[scanned], termCharEnabled, termChar)) continue;
      n = scanned + 1;
      done = termCharEnabled && begin[scanned] == termChar ? VI_SUCCESS_TERM_CHAR : VI_SUCCESS;
    }
    if (n == 0 && window == count) n = count;
    if (n > 0) {
      // The reply ends at its line feed (or at END by the last bit): a read
      // stopped at another termination character leaves the rest owed.
      const bool atEnd = done != VI_SUCCESS_MAX_CNT &&
                         (begin[n - 1] == kResponseTerminator || endIn_ == VI_ASRL_END_LAST_BIT);
      std::memcpy(buffer, begin, n);
      rxBegin_ += n;
      got = static_cast<uint32_t>(n);
      Follow(buffer, n, reader == Reader::Driver, atEnd);
      return done;
    }
    // What arrived stays buffered: the response it belongs to stays owed.
    if (!first && deadline.Past()) return TransportTimedOut(error);
    const ViStatus st = Fill(deadline, error);
    if (st != VI_SUCCESS) return st;
  }
}

ViStatus CSerialTransport::DropPending(TransportLazyDeadline& deadline, bool& drained, std::string& error) {
  DropBuffered();
  drained = false;
  uint8_t chunk[kReceiveChunk];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      Intake(chunk, static_cast<std::size_t>(n));
      DropBuffered();
      if (static_cast<std::size_t>(n) < sizeof chunk) break;
      if (deadline.Past()) return VI_SUCCESS;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Lost(std::strerror(errno), error);
    break;
  }
  drained = true;
  return VI_SUCCESS;
}

ViStatus CSerialTransport::DropOwed(TransportLazyDeadline& deadline, std::string& error, bool ask) {
  if (search_.Holds()) {
    if (const ViStatus st = AwaitPlace(deadline, error, ask); st != VI_SUCCESS) return fd_ < 0 ? st : VI_ERROR_TMO;
  }
  for (;;) {
    bool drained = false;
    if (const ViStatus st = DropPending(deadline, drained, error); st != VI_SUCCESS) return st;
    if (doubted_) return VI_ERROR_TMO;  // the place is looked for again
    if (drained && ledger_.Owed() == 0) break;
    ViStatus st = VI_SUCCESS;
    const int w = drained ? WaitInput(deadline.Get(), st, error) : 0;
    if (w < 0) return st;
    if (w == 0) {
      if (drained && ledger_.SettleAtHeldTerminator() && ledger_.Owed() == 0) break;
      return VI_ERROR_TMO;
    }
  }
  ledger_.Unowed();
  return VI_SUCCESS;
}

ViStatus CSerialTransport::ReadAvailable(bool promised, std::string& error) {
  uint8_t chunk[kReceiveChunk];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      Intake(chunk, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < sizeof chunk) return VI_SUCCESS;
      promised = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Lost(std::strerror(errno), error);
    // Nothing where poll() promised bytes: a hung-up line reads as empty.
    return n == 0 && promised ? Lost("the line hung up", error) : VI_SUCCESS;
  }
}

ViStatus CSerialTransport::AwaitPlace(TransportLazyDeadline& deadline, std::string& error, bool ask) {
  using Kind = CPlaceSearch::Step::Kind;
  // What waits on the port came before anything this call asks.
  if (const ViStatus st = ReadAvailable(false, error); st != VI_SUCCESS) return st;
  search_.Call(TransportNow(), deadline.Get());
  for (;;) {
    const CPlaceSearch::Step step = search_.Next(TransportNow());
    if (step.kind == Kind::Found || step.kind == Kind::Read) return VI_SUCCESS;
    if (step.kind == Kind::Expired || step.kind == Kind::Refused) return VI_ERROR_TMO;
    int64_t wake = deadline.Get();
    if (step.kind == Kind::Send) {
      // The Identify message is the caller's (FindPlace) to send.
      if (search_.Sending() == CPlaceSearch::Purpose::Identify) return VI_SUCCESS;
      if (ask || !search_.Asks()) {
        if (const ViStatus st = SendSearchMessage(deadline, error); st != VI_SUCCESS) return st;
        continue;
      }
      if (deadline.Past()) return VI_ERROR_TMO;  // a call that asks nothing only takes what comes
    } else {
      // The search wakes the call where the last question would be taken as lost.
      wake = std::min(step.until, wake);
    }
    ViStatus st = VI_SUCCESS;
    const int w = WaitInput(wake, st, error);
    if (w < 0) return st;
    if (w > 0) {
      if (const ViStatus read = ReadAvailable(true, error); read != VI_SUCCESS) return read;
    }
  }
}

ViStatus CSerialTransport::SendSetBack(TransportLazyDeadline& deadline, std::string& error) {
  while (search_.Next(TransportNow()).kind == CPlaceSearch::Step::Kind::Send && !search_.Asks() &&
         search_.Sending() != CPlaceSearch::Purpose::Identify) {
    if (const ViStatus st = SendSearchMessage(deadline, error); st != VI_SUCCESS) return st;
  }
  return VI_SUCCESS;
}

ViStatus CSerialTransport::SendSearchMessage(TransportLazyDeadline& deadline, std::string& error) {
  uint32_t written = 0;
  int err = 0;
  const ViStatus st = TransmitLine(search_.Message(), deadline, written, err);
  if (st == VI_SUCCESS) {
    // A lone terminator ends whatever part of a line the instrument held.
    if (search_.Sending() == CPlaceSearch::Purpose::EndLine) endLineFirst_ = false;
    search_.Sent(TransportNow(), sentBytes_);
    return VI_SUCCESS;
  }
  const bool asks = search_.Asks();
  questionStuck_ = asks && st == VI_ERROR_TMO && written == 0;
  if (asks)
    return SearchWriteFailed(st, written, err, search_.Question(), "finds the session's place. " + PlaceNotFound(),
                             error);
  return SearchWriteFailed(st, written, err, "*ESE " + std::to_string(search_.RegisterBefore()),
                           "sets back the register the session's question wrote.", error);
}

ViStatus CSerialTransport::SearchWriteFailed(ViStatus st, uint32_t written, int err, const std::string& message,
                                             const std::string& which, std::string& error) {
  // Part of it left: the instrument holds a piece it may run, and the line is lost.
  if (written > 0)
    return Lost("a write failed after part of \"" + message + "\" had left" +
                    std::string(err ? std::string(": ") + std::strerror(err) : std::string()),
                error);
  if (st != VI_ERROR_TMO) return Lost(std::strerror(err ? err : EIO), error);
  error = "Timeout expired before operation completed: the port took no part of \"" + message + "\", which " + which;
  return VI_ERROR_TMO;
}

ViStatus CSerialTransport::TransmitLine(std::string_view text, TransportLazyDeadline& deadline, uint32_t& written,
                                        int& err) {
  // END-out's termination character ends it where END-out appends one; a line feed else.
  std::string line(text);
  if (endOut_ != VI_ASRL_END_TERMCHAR) line.push_back(static_cast<char>(kNewLine));
  written = 0;
  if (line.empty()) return Transmit(&termChar_, 0, true, deadline, written, err);
  return Transmit(reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint32_t>(line.size()), true, deadline,
                  written, err);
}

std::string CSerialTransport::PlaceNotFound(int32_t waitMs, const char* what) const {
  const std::string within = waitMs >= 0 ? " within the " + std::to_string(waitMs) + " ms " + what + " waited" : "";
  std::string state = search_.State();
  state[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(state[0])));
  return state + within +
         ". Until the place is found no message is sent, and every call waits for it first and fails while it has "
         "not been found; a new question goes out once the answer to the last can no longer come.";
}

ViStatus CSerialTransport::SeekPlace(int32_t timeoutMs, std::string& error) {
  if (!search_.Seeking()) {
    StartSearch(CPlaceSearch::Goal::SetBack);
  } else {
    // What waits on the port may be the answer to its last question.
    if (const ViStatus st = ReadAvailable(false, error); st != VI_SUCCESS) return st;
    search_.AskAgain(TransportNow());
  }
  // Nothing owed before the answer counts any more; the terminator the
  // question follows ends any message left open.
  ledger_.Forget();
  owingWrites_.Forget();
  const int32_t waitMs = OwedReplyWaitMs(timeoutMs);
  TransportLazyDeadline deadline(waitMs);
  const ViStatus st = AwaitPlace(deadline, error);
  if (st == VI_ERROR_TMO && !questionStuck_) error = PlaceNotFound(waitMs, "Clear");
  return st;
}

ViStatus CSerialTransport::Resync(int32_t timeoutMs, bool asks, std::string& error) {
  // With nothing owed a command goes out at once; before a query, what the
  // instrument sent on its own and has arrived is dropped first. While the
  // session looks for its place, nothing goes out before it is found.
  if (!search_.Holds() && ledger_.Owed() == 0 && !asks) return VI_SUCCESS;
  const int32_t waitMs = OwedReplyWaitMs(timeoutMs);
  TransportLazyDeadline deadline(waitMs);
  const ViStatus st = DropOwed(deadline, error);
  if (doubted_ && st != VI_ERROR_CONN_LOST) return Doubted(error);
  if (st != VI_ERROR_TMO) return st;
  ledger_.GiveUp();
  if (search_.Seeking())
    error = PlaceNotFound(waitMs, "this message") + " The message was not sent.";
  else if (search_.Holds())
    error += " The message was not sent.";  // the set-back could not leave
  else
    error = "An earlier reply has not ended within the " + std::to_string(waitMs) +
            " ms this message waited for it, so the message was not sent. The rest of that reply is dropped "
            "when it arrives; a device clear, or closing and opening the session again, starts afresh.";
  return st;
}

ViStatus CSerialTransport::WriteAll(const uint8_t* data, uint32_t count, bool owes, TransportLazyDeadline& deadline,
                                    uint32_t& written, int& err) {
  while (written < count) {
    const ssize_t n = ::write(fd_, data + written, count - written);
    if (n > 0) {
      written += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The port is full: an instrument may not read on until its own
      // output is read, so what arrives is read meanwhile. What no reply is
      // owed is dropped past a bound; replies owed are kept up to a larger one.
      const bool owed = owes || ledger_.Owed() > 0 || ledger_.InResponse();
      const bool read = !owed || Buffered() < kHeldOwedWhileWriting;
      short revents = 0;
      const int w = TransportWait(fd_, read ? POLLOUT | POLLIN : POLLOUT, deadline.Get(), &revents);
      if (w > 0 && read && (revents & POLLIN)) {
        uint8_t chunk[kReceiveChunk];
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got > 0) Intake(chunk, static_cast<std::size_t>(got));
        if (!owed && Buffered() > kHeldWhileWriting) DropBuffered();
      }
      if (w > 0) continue;
      err = w < 0 ? errno : 0;
      return w == 0 ? VI_ERROR_TMO : VI_ERROR_IO;
    }
    err = n < 0 ? errno : EIO;
    return VI_ERROR_IO;
  }
  return VI_SUCCESS;
}

ViStatus CSerialTransport::Transmit(const uint8_t* data, uint32_t count, bool end, TransportLazyDeadline& deadline,
                                    uint32_t& written, int& err, bool owes) {
  // END on the last byte: its highest data bit set, when asked.
  std::vector<uint8_t> marked;
  const uint8_t* out = data;
  if (end && endOut_ == VI_ASRL_END_LAST_BIT && count > 0) {
    marked.assign(data, data + count);
    marked.back() |= static_cast<uint8_t>(1u << (line_.dataBits - 1));
    out = marked.data();
  }
  ViStatus st = WriteAll(out, count, owes, deadline, written, err);
  sentBytes_ += written;
  if (st == VI_SUCCESS && end && endOut_ == VI_ASRL_END_TERMCHAR) {
    uint32_t extra = 0;
    st = WriteAll(&termChar_, 1, owes, deadline, extra, err);
    sentBytes_ += extra;
    if (st != VI_SUCCESS && written == 0) written = 1;  // part of the message left
  }
  if (st == VI_SUCCESS && end && endOut_ == VI_ASRL_END_BREAK) {
    if (::tcdrain(fd_) != 0 || ::tcsendbreak(fd_, 0) != 0) {
      err = errno;
      st = VI_ERROR_IO;
    }
  }
  return st;
}

ViStatus CSerialTransport::EndOpenLine(int32_t timeoutMs, std::string& error) {
  // Its terminator: END-out's termination character alone, else a line
  // feed (with END where END-out puts it).
  uint32_t ended = 0;
  const uint32_t n = endOut_ == VI_ASRL_END_TERMCHAR ? 0 : 1;
  return Send(&kNewLine, n, true, timeoutMs, ended, error, ReplyLedger::Origin::Direct);
}

ViStatus CSerialTransport::Send(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs, uint32_t& written,
                                std::string& error, ReplyLedger::Origin origin) {
  written = 0;
  if (fd_ < 0) return Broken(error);
  // The instrument may hold part of a line: one an earlier program left on
  // the line (before this session's first message), or a direct write's.
  if (std::exchange(endLineFirst_, false) || (origin == ReplyLedger::Origin::Driver && ledger_.DirectLineOpen())) {
    if (const ViStatus st = EndOpenLine(timeoutMs, error); st != VI_SUCCESS) return st;
  }
  ledger_.BeforeWrite(origin);
  // The instrument sees END only where END-out puts it on the line; without
  // it a message ends at its line feed.
  const bool endOnLine = end && endOut_ != VI_ASRL_END_NONE;
  ReplyLedger::Outgoing outgoing = ledger_.Plan(data, count, endOnLine && endOut_ != VI_ASRL_END_TERMCHAR, origin);
  if (endOnLine && endOut_ == VI_ASRL_END_TERMCHAR) outgoing.Feed(&termChar_, 1, true);
  const bool continuing = ledger_.MessageBegun();
  if (!continuing) {
    const ViStatus st = Resync(timeoutMs, outgoing.asks, error);
    if (st != VI_SUCCESS) return st;
  }
  TransportLazyDeadline deadline(timeoutMs);  // a write that goes out at once waits for nothing
  int err = 0;
  const uint64_t start = sentBytes_;
  const ViStatus st = Transmit(data, count, end, deadline, written, err, outgoing.asks);
  if (st == VI_SUCCESS) {
    ledger_.Sent(outgoing);
    if (outgoing.owes.count > 0) owingWrites_.Wrote(start, outgoing.owes.count);
    return VI_SUCCESS;
  }
  if (written > 0 || continuing) {
    std::string what = "a write failed after " + std::to_string(written) + " of " + std::to_string(count) + " bytes" +
                       (continuing ? " (and the earlier parts of the message)" : "") + " had left";
    if (st == VI_ERROR_TMO)
      what += ": Timeout expired before operation completed";
    else if (err)
      what += std::string(": ") + std::strerror(err);
    return Lost(what, error);
  }
  if (st == VI_ERROR_TMO) return TransportTimedOut(error);
  return Lost(std::strerror(err ? err : EIO), error);
}

ViStatus CSerialTransport::LetOutputLeave(int32_t waitMs, bool& discarded, std::string& error) {
  discarded = false;
  TransportLazyDeadline deadline(waitMs);
  for (;;) {
    // tcdrain would wait without a bound. A port that cannot tell (a
    // pseudo-terminal passes each write on at once) counts as empty.
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return VI_SUCCESS;
    if (deadline.Past()) {
      // The tail measured just before the flush: the queue of a port held
      // this long hardly moves in between.
      ::tcflush(fd_, TCOFLUSH);
      const uint64_t from = sentBytes_ - std::min<uint64_t>(sentBytes_, static_cast<uint64_t>(queued));
      ledger_.Withdraw(owingWrites_.OwedFrom(from));
      search_.Discarded(TransportNow(), from);
      discarded = true;
      return VI_SUCCESS;
    }
    // Replies are read meanwhile: an instrument that cannot send them may stop reading.
    bool drained = false;
    if (const ViStatus st = DropPending(deadline, drained, error); st != VI_SUCCESS) return st;
    ViStatus st = VI_SUCCESS;
    if (WaitInput(std::min(deadline.Get(), TransportDeadline(kOutputPollMs)), st, error) < 0) return st;
  }
}

ViStatus CSerialTransport::Clear(int32_t timeoutMs, std::string& error) {
  if (fd_ < 0) {
    rx_.clear();
    rxBegin_ = 0;
    return Broken(error);
  }
  const int32_t waitMs = OwedReplyWaitMs(timeoutMs);
  bool discarded = false;
  if (const ViStatus st = LetOutputLeave(waitMs, discarded, error); st != VI_SUCCESS) return st;
  // The replies owed are read out; one that does not end in time, or that a
  // wait gave up on before (it is not waited for again), is not forgotten:
  // the session finds its place.
  TransportLazyDeadline replies(ledger_.OwesUnwaited() ? waitMs : 0);
  ViStatus st = DropOwed(replies, error);
  if (st == VI_ERROR_TMO) st = SeekPlace(timeoutMs, error);
  doubted_ = false;  // Clear finds the place whatever put it in doubt
  if (st != VI_SUCCESS) return st;
  owingWrites_.Forget();
  if (discarded)
    ledger_.Forget();  // the instrument may hold any part of what was discarded
  else
    ledger_.ForgetReplies();
  error.clear();
  return VI_SUCCESS;
}

void CSerialTransport::ReadOutOwed(int32_t timeoutMs) {
  if (fd_ < 0) return;
  std::string error;
  // A piece of a line the program left runs as written, as the next call
  // would have run it; what it asks is read out with the rest.
  if (ledger_.DirectLineOpen() && EndOpenLine(timeoutMs, error) != VI_SUCCESS) return;
  TransportLazyDeadline deadline(ledger_.OwesUnwaited() ? OwedReplyWaitMs(timeoutMs) : 0);
  (void)DropOwed(deadline, error, false);  // nothing more is asked
  doubted_ = false;
}

}  // namespace ortolm::visa
