// VISA resource strings: parsing (case-insensitive, VISA's grammar) and the
// canonical form ("TCPIP::1.2.3.4::999::SOCKET" -> "TCPIP0::1.2.3.4::999::SOCKET").
// Serial resources name a board (ASRLn is /dev/ttyS(n-1)) or a device path
// under /dev as Linux VISA libraries accept it ("ASRL/dev/ttyUSB0::INSTR").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/visa/VisaStatus.h"

namespace ortolm::visa {

// VISA's interface type numbers (VI_INTF_*).
enum class VisaIntf : uint16_t { Gpib = 1, Vxi = 2, GpibVxi = 3, Asrl = 4, Pxi = 5, Tcpip = 6, Usb = 7 };

struct ResourceDescriptor {
  VisaIntf intf = VisaIntf::Tcpip;
  std::string intfName;       // "TCPIP", "GPIB", "ASRL", "USB", "VXI", "GPIB-VXI", "PXI"
  uint16_t board = 0;         // the interface (board) number
  std::string resourceClass;  // "SOCKET", "INSTR", "INTFC", "RAW", ...
  std::string host;           // TCPIP: host name or address (IPv6 without its brackets)
  uint16_t port = 0;          // TCPIP SOCKET
  std::string lanDevice;      // TCPIP INSTR: the LAN device name ("inst0" by default)
  std::string devicePath;     // ASRL: the device under /dev (checked: no "..", plain characters)
  std::string canonical;      // the canonical resource name
};

// Parses `text`. On failure returns VI_ERROR_INV_RSRC_NAME with a description
// in `error` (no trailing full stop).
ViStatus ParseResourceString(std::string_view text, ResourceDescriptor& out, std::string& error);

}  // namespace ortolm::visa
