/*
 * Gives an output channel its class name, its way to the driver's VISA session, and the factory
 * function that creates it.
 */
#include "core/classes/OrvaneTolmOutputChannel.h"

#include "core/classes/OrvaneTolm.h"

const std::string& GetOutputChannelClassName() {
  static const std::string name = "OrvaneTolmOutputChannel";
  return name;
}

const std::string& OrvaneTolmOutputChannel::GetClassName() const { return GetOutputChannelClassName(); }

CVisaComSession* OrvaneTolmOutputChannel::GetVisaComSession() {
  // The cast yields null for a missing driver and for one of another class alike.
  auto* driver = dynamic_cast<OrvaneTolm*>(GetDriver());
  return driver ? &driver->GetVisaComSession() : nullptr;
}

CRepCap* CreateOutputChannel() {
  OrvaneTolmOutputChannel* channel = nullptr;
  if (FAILED(NewComObject<OrvaneTolmOutputChannel>(nullptr, &channel))) return nullptr;
  return channel;
}
