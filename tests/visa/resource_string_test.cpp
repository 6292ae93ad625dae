// Resource strings: VISA's grammar, case-insensitive, canonical form.
#include <gtest/gtest.h>

#include "platform/visa/ResourceString.h"

using namespace ortolm::visa;

namespace {

// Each row is parsed into a descriptor, and its canonical name, interface and class are compared
// with the row. The rows fix the defaults: a missing board number becomes 0, a missing class
// becomes INSTR, and a TCPIP name with only a host also gains the device name inst0.
TEST(ResourceString, ValidFormsAndTheirCanonicalNames) {
  struct Case {
    const char* text;
    // Interface and class keywords come out in upper case, while hosts, LAN device names and
    // device paths keep the case they were given.
    const char* canonical;
    VisaIntf intf;
    const char* cls;
  };
  // Numbers are rewritten, not copied: port 05025 becomes 5025, and the USB IDs become four-digit
  // hex, so decimal 1799 (7 * 256 + 7) gives 0x0707 and 4660 gives 0x1234. Fields are separated by
  // a double colon, so the single colons of a by-path device stay in its path, and the double
  // colon inside [::1] does not split the host.
  for (const Case& c : {
           Case{"TCPIP::1.2.3.4::999::SOCKET", "TCPIP0::1.2.3.4::999::SOCKET", VisaIntf::Tcpip, "SOCKET"},
           Case{"tcpip3::host.example::05025::socket", "TCPIP3::host.example::5025::SOCKET", VisaIntf::Tcpip, "SOCKET"},
           Case{"TCPIP0::[::1]::5025::SOCKET", "TCPIP0::[::1]::5025::SOCKET", VisaIntf::Tcpip, "SOCKET"},
           Case{"TCPIP::10.0.0.1", "TCPIP0::10.0.0.1::inst0::INSTR", VisaIntf::Tcpip, "INSTR"},
           Case{"TCPIP0::10.0.0.1::gpib0,5::instr", "TCPIP0::10.0.0.1::gpib0,5::INSTR", VisaIntf::Tcpip, "INSTR"},
           Case{"GPIB::5", "GPIB0::5::INSTR", VisaIntf::Gpib, "INSTR"},
           Case{"gpib1::5::3::INSTR", "GPIB1::5::3::INSTR", VisaIntf::Gpib, "INSTR"},
           Case{"GPIB0::INTFC", "GPIB0::INTFC", VisaIntf::Gpib, "INTFC"},
           Case{"ASRL3", "ASRL3::INSTR", VisaIntf::Asrl, "INSTR"},
           Case{"asrl::instr", "ASRL0::INSTR", VisaIntf::Asrl, "INSTR"},
           Case{"ASRL/dev/ttyUSB0::INSTR", "ASRL/dev/ttyUSB0::INSTR", VisaIntf::Asrl, "INSTR"},
           Case{"asrl/dev/serial/by-id/usb-FTDI_A600-if00-port0", "ASRL/dev/serial/by-id/usb-FTDI_A600-if00-port0::INSTR",
                VisaIntf::Asrl, "INSTR"},
           Case{"ASRL/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0::INSTR",
                "ASRL/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0::INSTR", VisaIntf::Asrl, "INSTR"},
           Case{"USB::0x0957::1799::MY123::INSTR", "USB0::0x0957::0x0707::MY123::INSTR", VisaIntf::Usb, "INSTR"},
           Case{"usb0::4660::0x5678::SN::2::raw", "USB0::0x1234::0x5678::SN::2::RAW", VisaIntf::Usb, "RAW"},
           Case{"GPIB-VXI0::8::INSTR", "GPIB-VXI0::8::INSTR", VisaIntf::GpibVxi, "INSTR"},
       }) {
    // A fresh descriptor for each row, so that no field left by the row before can satisfy a
    // check.
    ResourceDescriptor r;
    std::string error;
    // ASSERT leaves the whole test at the first row refused, since the fields of a failed parse
    // are not worth comparing; the rows after it then do not run.
    ASSERT_EQ(VI_SUCCESS, ParseResourceString(c.text, r, error)) << c.text << ": " << error;
    EXPECT_EQ(c.canonical, r.canonical) << c.text;
    EXPECT_EQ(c.intf, r.intf) << c.text;
    EXPECT_EQ(c.cls, r.resourceClass) << c.text;
  }
}

TEST(ResourceString, SocketFields) {
  ResourceDescriptor r;
  std::string error;
  ASSERT_EQ(VI_SUCCESS, ParseResourceString("TCPIP7::[fe80::1%eth0]::80::SOCKET", r, error));
  // The host field loses its brackets but keeps the zone after the percent sign, whereas the
  // canonical name keeps the brackets.
  EXPECT_EQ("fe80::1%eth0", r.host);
  EXPECT_EQ(80, r.port);
  EXPECT_EQ(7, r.board);
}

// A numbered serial board counts from 1 and the ttyS devices from 0, so board n maps to
// /dev/ttyS(n-1): ASRL12 gives /dev/ttyS11.
TEST(ResourceString, SerialDevices) {
  struct Case {
    const char* text;
    const char* device;
  };
  // Board 0 has no device below ttyS0 to map to: the name still parses, but its path is empty, so
  // a successful parse alone does not promise a device. A path written in the name is taken as it
  // stands.
  for (const Case& c : {Case{"ASRL1::INSTR", "/dev/ttyS0"}, Case{"ASRL12", "/dev/ttyS11"},
                        Case{"ASRL/dev/pts/3::INSTR", "/dev/pts/3"}, Case{"ASRL0::INSTR", ""}}) {
    ResourceDescriptor r;
    std::string error;
    ASSERT_EQ(VI_SUCCESS, ParseResourceString(c.text, r, error)) << c.text << ": " << error;
    EXPECT_EQ(c.device, r.devicePath) << c.text;
  }
}

// Every refusal returns the same status, so only the reason at the end of the message tells which
// rule a name broke. The message quotes the name as it was given, not in canonical form.
TEST(ResourceString, RefusedForms) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Several rows sit just outside a limit: ports 0 and 65536, primary address 31, and manufacturer
  // ID 0x12345, which needs more than 16 bits. A serial path must lie under /dev, with no "..",
  // doubled or trailing slash, space or trailing colon. A separator at the very end counts as an
  // empty field.
  for (const Case& c : {
           Case{"", "Invalid resource name '': the resource name is empty"},
           Case{"TCPIP0::host::SOCKET", "Invalid resource name 'TCPIP0::host::SOCKET': missing port number"},
           Case{"TCPIP0::host::0::SOCKET", "Invalid resource name 'TCPIP0::host::0::SOCKET': invalid port number"},
           Case{"TCPIP0::host::65536::SOCKET",
                "Invalid resource name 'TCPIP0::host::65536::SOCKET': invalid port number"},
           Case{"TCPIP0::host::50x::SOCKET", "Invalid resource name 'TCPIP0::host::50x::SOCKET': invalid port number"},
           Case{"TCPIP0::host::1::2::SOCKET", "Invalid resource name 'TCPIP0::host::1::2::SOCKET': too many fields"},
           Case{"TCPIP0::::5025::SOCKET", "Invalid resource name 'TCPIP0::::5025::SOCKET': a field is empty"},
           Case{"TCPIP0::ho st::5025::SOCKET",
                "Invalid resource name 'TCPIP0::ho st::5025::SOCKET': invalid host address"},
           Case{"TCPIPx::host::5025::SOCKET",
                "Invalid resource name 'TCPIPx::host::5025::SOCKET': invalid board number"},
           Case{"TCPIP0::host::5025::SOCKET::", "Invalid resource name 'TCPIP0::host::5025::SOCKET::': a field is empty"},
           Case{"SERIAL1::INSTR", "Invalid resource name 'SERIAL1::INSTR': unknown interface type"},
           Case{"GPIB0::31::INSTR", "Invalid resource name 'GPIB0::31::INSTR': invalid primary address"},
           Case{"ASRL1::2::INSTR", "Invalid resource name 'ASRL1::2::INSTR': too many fields"},
           Case{"ASRL/dev/../etc/passwd::INSTR",
                "Invalid resource name 'ASRL/dev/../etc/passwd::INSTR': invalid serial device path"},
           Case{"ASRL/etc/passwd::INSTR", "Invalid resource name 'ASRL/etc/passwd::INSTR': invalid serial device path"},
           Case{"ASRL/dev//ttyS0::INSTR", "Invalid resource name 'ASRL/dev//ttyS0::INSTR': invalid serial device path"},
           Case{"ASRL/dev/tty S0::INSTR", "Invalid resource name 'ASRL/dev/tty S0::INSTR': invalid serial device path"},
           Case{"ASRL/dev/ttyS0/::INSTR", "Invalid resource name 'ASRL/dev/ttyS0/::INSTR': invalid serial device path"},
           Case{"ASRL/dev/ttyS0:::INSTR", "Invalid resource name 'ASRL/dev/ttyS0:::INSTR': too many fields"},
           Case{"ASRL/dev/ttyS0:", "Invalid resource name 'ASRL/dev/ttyS0:': invalid serial device path"},
           Case{"USB0::0x12345::1::SN::INSTR", "Invalid resource name 'USB0::0x12345::1::SN::INSTR': invalid manufacturer ID"},
           Case{"TCPIP0::[::1::5025::SOCKET", "Invalid resource name 'TCPIP0::[::1::5025::SOCKET': invalid host address"},
           Case{"TCPIP0::host::[inst0", "Invalid resource name 'TCPIP0::host::[inst0': invalid LAN device name"},
           Case{"TCPIP0::host::inst]0[::INSTR",
                "Invalid resource name 'TCPIP0::host::inst]0[::INSTR': invalid LAN device name"},
       }) {
    ResourceDescriptor r;
    std::string error;
    // EXPECT lets the remaining rows run after a mismatch, so one run shows every name that is
    // wrongly accepted.
    EXPECT_EQ(VI_ERROR_INV_RSRC_NAME, ParseResourceString(c.text, r, error)) << c.text;
    // The full text is compared, so rewording a reason in the parser means changing its rows here
    // too.
    EXPECT_EQ(c.error, error);
  }
}

}  // namespace
