#include "platform/visa/Transport.h"

#include <mutex>

#include "platform/visa/TcpTransport.h"

namespace ortolm::visa {
namespace {

std::mutex& FactoryLock() {
  static std::mutex m;
  return m;
}
TransportFactory& FactorySlot() {
  static TransportFactory f;
  return f;
}

}  // namespace

ViStatus DefaultTransportFactory(const ResourceDescriptor& r, int32_t openTimeoutMs, std::shared_ptr<ITransport>& out,
                                 std::string& error) {
  if (r.intf == VisaIntf::Tcpip && r.resourceClass == "SOCKET")
    return CTcpTransport::Connect(r.host, r.port, openTimeoutMs, out, error);
  if (r.intf == VisaIntf::Tcpip) error = "TCPIP INSTR (VXI-11) resources are not supported by this build";
  else if (r.intf == VisaIntf::Asrl) error = "ASRL (serial) resources are not supported by this build";
  else error = r.intfName + " resources are not supported by this build";
  return VI_ERROR_RSRC_NFOUND;
}

TransportFactory SetTransportFactory(TransportFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryLock());
  TransportFactory previous = std::move(FactorySlot());
  FactorySlot() = std::move(factory);
  return previous;
}

ViStatus OpenTransport(const ResourceDescriptor& resource, int32_t openTimeoutMs, std::shared_ptr<ITransport>& out,
                       std::string& error) {
  TransportFactory f;
  {
    std::lock_guard<std::mutex> lock(FactoryLock());
    f = FactorySlot();
  }
  if (f) return f(resource, openTimeoutMs, out, error);
  return DefaultTransportFactory(resource, openTimeoutMs, out, error);
}

}  // namespace ortolm::visa
