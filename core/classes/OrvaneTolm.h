// OrvaneTolm: the creatable driver class, the root of the node tree. It
// embeds the VISA-COM session, owns the error reporter, declares the
// "OutputChannel" repeated capability (discovered with "INST:CAT?") and has
// one virtual hook per COM member. The member bodies (Body_<I>_<M>) run the
// member frame and call the hooks.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/classes/ClassTemplates.h"
#include "core/classes/HookMacros.h"
#include "core/services/ErrorReporter.h"
#include "io/CVisaComSession.h"

class OrvaneTolm;

// The hooks with their default bodies (the driver class overrides the custom ones).
class OrvaneTolmHooks : public _Driver<OrvaneTolm> {
 public:
  ORTOLM_DECLARE_DEFAULT_HOOKS(OrvaneTolm)
};

class OrvaneTolm : public OrvaneTolmHooks {
 public:
  OrvaneTolm();
  ~OrvaneTolm() override;

  static const CLSID& GetObjectCLSID() { return CLSID_OrvaneTolm; }

  ORTOLM_DECLARE_BODIES(OrvaneTolm)

  // --- CNode / CDriver -----------------------------------------------------------
  IIoSession* GetIoSession() override { return &m_session; }
  IErrorReporter* GetErrorReporter() override { return m_reporter.get(); }
  const std::string& GetClassName() const override;
  // Hands each channel its output number when discovery found several
  // outputs (core/RepCap.h: its members then select their own output).
  HRESULT OnInitialize() override;
  HRESULT OnClose() override { return S_OK; }
  RepCapDescriptorTable GetRepCapDescriptors() override;
  // Channel discovery. With Simulate on at Initialize no instrument is asked:
  // the channels are those the configuration store names (its physical
  // names), else OutputChannel1. Otherwise "INST:CAT?" lists the outputs n,
  // each giving "OutputChannel<n+1>"; negative, overflowing and repeated
  // numbers are skipped, an empty or unreadable catalog is error 23
  // (core/services/OutputCatalog.h). The numbers are kept, in the order of
  // the names, for OnInitialize.
  HRESULT GetDynamicRepCapNames(std::string_view repCapName, std::vector<std::string>& names) override;

  // The embedded session (direct I/O, memory preview, discovery).
  virtual CVisaComSession& GetVisaComSession() { return m_session; }

  // --- the Outputs collections -----------------------------------------------------
  // Item by name: an empty name with exactly one channel takes it; otherwise
  // the name (trimmed, a virtual name mapped to its physical name) is compared
  // with the channel names ignoring case; error 36 when none matches.
  // E_POINTER for a null out, E_UNEXPECTED when there is no channel list.
  HRESULT GetIviOutputItem(BSTR name, IIviDCPwrOutput** out);
  HRESULT GetOutputItem(BSTR name, IOrvaneTolmOutputChannel** out);
  HRESULT GetOutputCount(LONG* out);
  // Index 1..Count; any other index is error 8 naming "Index".
  HRESULT GetOutputName(LONG index, BSTR* out);

  // --- custom hooks --------------------------------------------------------------------
  ORTOLM_DECLARE_CORE_HOOKS(IIviDriverOperation)
  ORTOLM_DECLARE_CORE_HOOKS(IIviComponentIdentity)
  ORTOLM_DECLARE_CORE_HOOKS(IIviDriverIdentity)
  ORTOLM_DECLARE_CORE_HOOKS(IIviDriverUtility)
  HRESULT IIviDriver_Initialize(BSTR ResourceName, VARIANT_BOOL IdQuery, VARIANT_BOOL Reset,
                                BSTR OptionString) override {
    return CDriver::Initialize(ResourceName, IdQuery, Reset, OptionString);
  }
  HRESULT IIviDriver_Close() override { return CDriver::Close(); }
  HRESULT IIviDriver_get_Initialized(VARIANT_BOOL* val) override { return CDriver::get_Initialized(val); }
  HRESULT IOrvaneTolmOutputs_get_Count(LONG* val) override { return GetOutputCount(val); }
  HRESULT IOrvaneTolmOutputs_get_Item(BSTR Name, IOrvaneTolmOutputChannel** val) override {
    return GetOutputItem(Name, val);
  }
  HRESULT IOrvaneTolmOutputs_get_Name(LONG Index, BSTR* val) override { return GetOutputName(Index, val); }
  HRESULT IIviDCPwrOutputs_get_Item(BSTR OutputName, IIviDCPwrOutput** val) override {
    return GetIviOutputItem(OutputName, val);
  }
  HRESULT IIviDCPwrOutputs_get_Count(LONG* val) override { return GetOutputCount(val); }
  HRESULT IIviDCPwrOutputs_get_Name(LONG Index, BSTR* val) override { return GetOutputName(Index, val); }

  // Direct I/O on the embedded session: refused in simulation (error 42),
  // otherwise straight to the session's VISA-COM binding, with no status
  // poll. A direct read is bounded by the session's read cap.
  HRESULT IOrvaneTolmSystem_ReadBytes(SAFEARRAY** val) override;
  HRESULT IOrvaneTolmSystem_ReadString(BSTR* val) override;
  HRESULT IOrvaneTolmSystem_WriteBytes(SAFEARRAY** Buffer, int64_t* val) override;
  HRESULT IOrvaneTolmSystem_WriteString(BSTR Data) override;
  // The session's own timeout (a value below -1 is the session's refusal).
  HRESULT IOrvaneTolmSystem_get_IOTimeout(LONG* val) override;
  HRESULT IOrvaneTolmSystem_put_IOTimeout(LONG val) override;
  // The session's formatted-I/O object (S_FALSE and null when it has none).
  HRESULT IOrvaneTolmSystem_get_DirectIO(IFormattedIO488** val) override;
  // The ten values of preset memory 1, 2 or 3 (any other number is error 8),
  // asked with "MEM:REC:PREV? <n>" and read as ten comma-separated numbers
  // without a status poll. The outputs are written all at once, only when
  // all ten were read: a shorter reply is error 23 and leaves them as
  // passed; a longer one keeps the ten and answers S_IO_MORE_DATA. In
  // simulation S_OK, outputs untouched.
  HRESULT IOrvaneTolmMemory_PreviewMemory(LONG MemoryNo, double* Current, double* Voltage, double* OCP, double* OVP,
                                          double* SstrCC, double* SstpCC, double* SstrCV, double* SstpCV,
                                          double* OnDel, double* OffDel) override;

 protected:
  HRESULT OnFinalConstruct() override;
  void OnFinalRelease() override {}

 private:
  template <class I>
  HRESULT GetItem(BSTR name, I** out);
  template <class Call>
  HRESULT DirectIo(Call&& call);
  HRESULT DiscoverChannels(std::vector<std::string>& names);
  void SimulatedChannels(std::vector<std::string>& names);

  CVisaComSession m_session;
  std::unique_ptr<COrvaneTolmErrorReporter> m_reporter;
  std::vector<int32_t> m_outputNumbers;  // the last discovery's, one per channel name
};

// "OutputChannel": the name of the repeated capability (qualifies channel names).
const std::string& GetOutputChannelRepCapName();
