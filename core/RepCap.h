// CRepCap: one instance of a repeated capability (one output channel). It
// keeps its name, its index and its own simulation store; every question
// about options, configuration, model, session, trace, error reporting and
// call context goes to the driver it is attached to (its root). A channel
// that is not attached (before Initialize attached it, or after Close
// detached it) answers neutrally: no driver, no session, no reporter, not
// initialized, every flag false, empty texts.
#pragma once

#include <string>
#include <string_view>

#include "core/Node.h"

class CRepCap : public CNode {
 public:
  CRepCap() = default;

  const std::string& GetInstanceName() const { return m_name; }
  // The output the instrument numbers this instance with (its "INST:CAT?"
  // entry), when the instrument has several: every message of the
  // instance's members then starts with its selection, "INST:NSEL <n>;".
  // With one output there is none, and the members' texts go out as they are.
  void SetOutputNumber(int32_t number) { m_selection = "INST:NSEL " + std::to_string(number) + ";"; }
  void ClearOutputNumber() { m_selection.clear(); }
  const std::string& GetOutputSelection() const { return m_selection; }
  // Puts the selection in front of a member's command, which is then read
  // from the root (a leading colon where it has none); unchanged without one.
  void SelectOutputIn(std::string& command) const {
    if (m_selection.empty()) return;
    // In place: the command's storage, kept from call to call, holds it.
    const size_t colon = command.empty() || command.front() != ':' ? 1 : 0;
    command.insert(0, m_selection.size() + colon, ':');
    command.replace(0, m_selection.size(), m_selection);
  }
  int32_t GetIndex() const { return m_index; }
  void SetInstance(std::string name, int32_t index) {
    m_name = std::move(name);
    m_index = index;
    m_qualifiedName.clear();
  }

  // Attached: the root link is set.
  bool IsInitialized() override { return GetRoot() != nullptr; }
  CDriver* GetDriver() override;
  CNode* GetRootNode() override;

  IDriverTrace* GetTraceFile() override;
  IIoSession* GetIoSession() override;
  bool IsSessionOpen() override;
  IErrorReporter* GetErrorReporter() override;
  std::string GetModel() override;
  std::string GetResourceDescriptor() override;
  std::string GetInitOption(std::string_view name) override;
  std::string GetDriverSetupOption(std::string_view key) override;
  bool GetConfigBool(std::string_view name, bool& out) override;
  bool GetConfigDouble(std::string_view name, double& out) override;
  bool GetConfigLong(std::string_view name, int32_t& out) override;
  bool GetConfigString(std::string_view name, std::string& out) override;
  bool GetConfigVariant(std::string_view name, VARIANT* out) override;
  std::string GetPhysicalName(std::string_view name) override;
  std::string GetVirtualName(std::string_view name) override;
  std::string MapNestedRepCapName(std::string_view repCapName, std::string_view name) override;
  bool GetCacheFlag() override;
  bool GetInterchangeCheckFlag() override;
  bool GetQueryInstrumentStatusFlag() override;
  bool GetRangeCheckFlag() override;
  bool GetRecordCoercionsFlag() override;
  bool GetSimulateFlag() override;
  CCoercionQueue* GetCoercionQueue() override;

  // The driver's poll when attached; S_OK without I/O otherwise.
  HRESULT PollInstrumentStatus() override;
  // The driver's current call when attached; null otherwise.
  const CMethodDescriptor* GetCurrentCallContext() override;

  // "<parent's qualified name>." (when not empty) + class name + "[" +
  // virtual name of the instance name + "]", built once.
  std::string GetQualifiedName() override;

 private:
  std::string m_name;
  int32_t m_index = 0;
  std::string m_qualifiedName;
  std::string m_selection;  // "INST:NSEL <n>;" or empty
};
