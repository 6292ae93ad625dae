/*
 * Forwards a channel's questions to the root node it hangs on, so that all channels share the
 * driver's state instead of copying it. Nearly every method goes through OnRoot, which asks for
 * the root anew on each call; attaching or detaching therefore takes effect at once. The qualified
 * name is the exception: it is assembled from the parent chain, the class name and the instance
 * name, and then kept in the object until SetInstance clears it.
 */
#include "core/RepCap.h"

#include "core/Driver.h"

namespace {

// Runs `op` on the root when the instance is attached, else gives `neutral`.
template <class R, class Op>
R OnRoot(CNode* root, R neutral, Op&& op) {
  // The callers name R explicitly, since it could not be deduced from a neutral value written as
  // nullptr or {}.
  return root ? op(*root) : neutral;
}

}  // namespace

CDriver* CRepCap::GetDriver() {
  CNode* root = GetRoot();
  return root ? root->GetDriver() : nullptr;
}

// Returns the driver as a node, so it is null whenever GetDriver() is. The conversion from
// CDriver* to CNode* needs the complete class from core/Driver.h.
CNode* CRepCap::GetRootNode() { return GetDriver(); }

IDriverTrace* CRepCap::GetTraceFile() {
  return OnRoot<IDriverTrace*>(GetRoot(), nullptr, [](CNode& r) { return r.GetTraceFile(); });
}
IIoSession* CRepCap::GetIoSession() {
  return OnRoot<IIoSession*>(GetRoot(), nullptr, [](CNode& r) { return r.GetIoSession(); });
}
bool CRepCap::IsSessionOpen() {
  return OnRoot<bool>(GetRoot(), false, [](CNode& r) { return r.IsSessionOpen(); });
}
IErrorReporter* CRepCap::GetErrorReporter() {
  return OnRoot<IErrorReporter*>(GetRoot(), nullptr, [](CNode& r) { return r.GetErrorReporter(); });
}
std::string CRepCap::GetModel() {
  return OnRoot<std::string>(GetRoot(), {}, [](CNode& r) { return r.GetModel(); });
}
std::string CRepCap::GetResourceDescriptor() {
  return OnRoot<std::string>(GetRoot(), {}, [](CNode& r) { return r.GetResourceDescriptor(); });
}
std::string CRepCap::GetInitOption(std::string_view name) {
  return OnRoot<std::string>(GetRoot(), {}, [&](CNode& r) { return r.GetInitOption(name); });
}
std::string CRepCap::GetDriverSetupOption(std::string_view key) {
  return OnRoot<std::string>(GetRoot(), {}, [&](CNode& r) { return r.GetDriverSetupOption(key); });
}
bool CRepCap::GetConfigBool(std::string_view name, bool& out) {
  // Detached, this returns false without touching `out`, so a default the caller put there
  // survives. The other GetConfig methods work the same way.
  return OnRoot<bool>(GetRoot(), false, [&](CNode& r) { return r.GetConfigBool(name, out); });
}
bool CRepCap::GetConfigDouble(std::string_view name, double& out) {
  return OnRoot<bool>(GetRoot(), false, [&](CNode& r) { return r.GetConfigDouble(name, out); });
}
bool CRepCap::GetConfigLong(std::string_view name, int32_t& out) {
  return OnRoot<bool>(GetRoot(), false, [&](CNode& r) { return r.GetConfigLong(name, out); });
}
bool CRepCap::GetConfigString(std::string_view name, std::string& out) {
  return OnRoot<bool>(GetRoot(), false, [&](CNode& r) { return r.GetConfigString(name, out); });
}
bool CRepCap::GetConfigVariant(std::string_view name, VARIANT* out) {
  return OnRoot<bool>(GetRoot(), false, [&](CNode& r) { return r.GetConfigVariant(name, out); });
}
std::string CRepCap::GetPhysicalName(std::string_view name) {
  return OnRoot<std::string>(GetRoot(), {}, [&](CNode& r) { return r.GetPhysicalName(name); });
}
std::string CRepCap::GetVirtualName(std::string_view name) {
  return OnRoot<std::string>(GetRoot(), {}, [&](CNode& r) { return r.GetVirtualName(name); });
}
std::string CRepCap::MapNestedRepCapName(std::string_view repCapName, std::string_view name) {
  return OnRoot<std::string>(GetRoot(), {}, [&](CNode& r) { return r.MapNestedRepCapName(repCapName, name); });
}
bool CRepCap::GetCacheFlag() {
  return OnRoot<bool>(GetRoot(), false, [](CNode& r) { return r.GetCacheFlag(); });
}
bool CRepCap::GetInterchangeCheckFlag() {
  return OnRoot<bool>(GetRoot(), false, [](CNode& r) { return r.GetInterchangeCheckFlag(); });
}
bool CRepCap::GetQueryInstrumentStatusFlag() {
  return OnRoot<bool>(GetRoot(), false, [](CNode& r) { return r.GetQueryInstrumentStatusFlag(); });
}
bool CRepCap::GetRangeCheckFlag() {
  return OnRoot<bool>(GetRoot(), false, [](CNode& r) { return r.GetRangeCheckFlag(); });
}
bool CRepCap::GetRecordCoercionsFlag() {
  return OnRoot<bool>(GetRoot(), false, [](CNode& r) { return r.GetRecordCoercionsFlag(); });
}
bool CRepCap::GetSimulateFlag() {
  return OnRoot<bool>(GetRoot(), false, [](CNode& r) { return r.GetSimulateFlag(); });
}
CCoercionQueue* CRepCap::GetCoercionQueue() {
  return OnRoot<CCoercionQueue*>(GetRoot(), nullptr, [](CNode& r) { return r.GetCoercionQueue(); });
}
HRESULT CRepCap::PollInstrumentStatus() {
  return OnRoot<HRESULT>(GetRoot(), S_OK, [](CNode& r) { return r.PollInstrumentStatus(); });
}
const CMethodDescriptor* CRepCap::GetCurrentCallContext() {
  return OnRoot<const CMethodDescriptor*>(GetRoot(), nullptr, [](CNode& r) { return r.GetCurrentCallContext(); });
}

std::string CRepCap::GetQualifiedName() {
  // An empty string marks a name not built yet. A finished one contains at least the brackets, so
  // it cannot be mistaken for that.
  if (m_qualifiedName.empty()) {
    std::string text;
    if (CNode* parent = GetParent()) {
      // The parent builds its own name in the same call, so nested instances add up level by
      // level. With parent "Drv", class name "Channel" and virtual name "CH1" the result is
      // "Drv.Channel[CH1]"; an empty parent name adds no dot and gives "Channel[CH1]".
      text = parent->GetQualifiedName();
      if (!text.empty()) text += '.';
    }
    text += GetClassName();
    text += '[';
    // Detached, there is no configuration to ask: the instance name stands.
    if (GetRoot() == nullptr) return text + m_name + ']';
    text += GetVirtualName(m_name);
    text += ']';
    // Only the attached result is stored. The detached return above skips this line, so a name
    // asked for too early is built again, with the virtual name, once there is a root.
    m_qualifiedName = std::move(text);
  }
  return m_qualifiedName;
}
