/*
 * Finds the output channels of a session, looks them up for the two Outputs collections, and
 * carries out direct I/O and the memory preview on the embedded session. Discovery yields the
 * channel names and, for a real instrument, keeps the matching output numbers in m_outputNumbers;
 * OnInitialize later hands those numbers to the channel nodes, so it depends on discovery having
 * run first. The collection methods read the same child list, stored under the channel class name.
 * Failures found here are mostly turned into results by the error reporter, which OnFinalConstruct
 * creates.
 */
#include "core/classes/OrvaneTolm.h"

#include <cstdint>
#include <set>

#include "core/classes/OrvaneTolmOutputChannel.h"
#include "core/module/Module.h"
#include "core/services/OutputCatalog.h"
#include "platform/win/Text.h"

namespace {

// No channel is known in advance; the names come from GetDynamicRepCapNames.
std::vector<std::string> GetOutputChannelStaticNames(CNode&, const CRepCapDescriptor&) { return {}; }

// Takes 64 bits so that the caller's n + 1 cannot overflow: output 2147483647 gives
// "OutputChannel2147483648".
std::string ChannelName(int64_t number) { return "OutputChannel" + std::to_string(number); }

}  // namespace

// Not the child-map key: FindChildren is called with GetOutputChannelClassName(), while this
// shorter name qualifies physical names.
const std::string& GetOutputChannelRepCapName() {
  static const std::string name = "OutputChannel";
  return name;
}

// The session's VISA objects take the driver's lock for each of their
// operations, so that direct I/O on another thread never comes inside a
// member's exchange.
OrvaneTolm::OrvaneTolm() { m_session.ShareOwnerLock(SharedDriverLock()); }

// While this body runs the object is still an OrvaneTolm, so virtual calls made during the close
// reach the overrides of this class; in a base destructor they no longer would.
OrvaneTolm::~OrvaneTolm() {
  // The last reference is gone: a driver that was not closed is closed now,
  // while the session it embeds still exists.
  FinalReleaseDriver();
}

HRESULT OrvaneTolm::OnFinalConstruct() {
  SetIdentity(DriverIdentity{});
  // The reporter gets a plain pointer to this driver, which owns it, and so must not be used
  // beyond the driver's life. Until this line has run, GetErrorReporter returns null.
  m_reporter = std::make_unique<COrvaneTolmErrorReporter>(CLSID_OrvaneTolm, static_cast<ICallContextProvider*>(this));
  return S_OK;
}

const std::string& OrvaneTolm::GetClassName() const {
  static const std::string name = "OrvaneTolm";
  return name;
}

RepCapDescriptorTable OrvaneTolm::GetRepCapDescriptors() {
  // The returned table is only a span, so the descriptor and the array behind it are static and
  // outlive the call.
  static const CRepCapDescriptor outputChannel{GetOutputChannelClassName(), &CreateOutputChannel,
                                               &GetOutputChannelStaticNames};
  static const CRepCapDescriptor* const table[] = {&outputChannel};
  return table;
}

// --- channel discovery -------------------------------------------------------------

HRESULT OrvaneTolm::GetDynamicRepCapNames(std::string_view repCapName, std::vector<std::string>& names) {
  if (repCapName != GetOutputChannelClassName()) return S_OK;
  // Cleared before either path, so that a simulated or failed discovery leaves no numbers of an
  // earlier session for OnInitialize to hand out.
  m_outputNumbers.clear();
  // With Simulate on at Initialize there is no session to ask.
  if (Configuration().InitialOptions.Simulate) {
    SimulatedChannels(names);
    return S_OK;
  }
  return DiscoverChannels(names);
}

void OrvaneTolm::SimulatedChannels(std::vector<std::string>& names) {
  // The physical names the configuration store gives the output channels
  // ("OutputChannel!!<name>" or the plain name), in a stable order.
  const std::string& repCap = GetOutputChannelRepCapName();
  // Names that differ only in case count as one channel, and the first spelling met is kept.
  std::set<std::string, LessNoCase> unique;
  for (const auto& [physical, owner] : Configuration().PhysicalNames) {
    // An entry without an owner is accepted; one owned by another repeated capability is passed
    // over.
    if (!owner.empty() && !EqualsNoCase(owner, repCap)) continue;
    std::string_view name = physical;
    const size_t nested = name.find("!!");
    // "OutputChannel!!B" becomes "B": the qualifier must match and is cut off together with the
    // two marks. A name left empty is dropped below.
    if (nested != std::string_view::npos) {
      if (!EqualsNoCase(name.substr(0, nested), repCap)) continue;
      name.remove_prefix(nested + 2);
    }
    if (!name.empty()) unique.emplace(name);
  }
  std::vector<std::string> found(unique.begin(), unique.end());
  // Sorting by length after the alphabetical order of the set puts numbered names in numeric
  // order: "CH10", "CH2" becomes "CH2", "CH10".
  std::stable_sort(found.begin(), found.end(),
                   [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  if (found.empty()) found.push_back(ChannelName(1));
  for (std::string& name : found) names.push_back(std::move(name));
}

HRESULT OrvaneTolm::DiscoverChannels(std::vector<std::string>& names) {
  std::string catalog;
  const HRESULT hr = m_session.QueryNoPoll("INST:CAT?\n", "%$Ct", &catalog);
  if (FAILED(hr)) return hr;
  std::vector<int32_t> numbers;
  if (!ParseOutputCatalog(catalog, numbers))
    return ReporterOrThrow().ReportUnexpectedResponse("Unexpected output catalog '" +
                                                      QuotedExcerpt(TrimView(catalog)) + "'.");
  // Outputs are numbered from 0 and channels from 1, so numbers 0 and 1 give OutputChannel1 and
  // OutputChannel2.
  for (int32_t number : numbers) names.push_back(ChannelName(int64_t{number} + 1));
  // Stored only after a successful parse, and moved only after the loop above has read the
  // numbers. Entry k belongs to the k-th name added here.
  m_outputNumbers = std::move(numbers);
  return S_OK;
}

HRESULT OrvaneTolm::OnInitialize() {
  // One output (or a simulated session): the members' texts stay as they are.
  const std::vector<CNode*>* channels = FindChildren(GetOutputChannelClassName());
  if (channels == nullptr || m_outputNumbers.size() < 2) return S_OK;
  for (CNode* node : *channels) {
    auto* channel = static_cast<CRepCap*>(node);
    const auto index = static_cast<size_t>(channel->GetIndex());
    // The channel's index picks its entry; a channel beyond the kept numbers gets none.
    if (index < m_outputNumbers.size()) channel->SetOutputNumber(m_outputNumbers[index]);
  }
  return S_OK;
}

// --- the Outputs collections -----------------------------------------------------------

template <class I>
HRESULT OrvaneTolm::GetItem(BSTR name, I** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const std::string wanted = Trim(BstrToNarrow(name));
  const std::vector<CNode*>* channels = FindChildren(GetOutputChannelClassName());
  if (channels == nullptr) return E_UNEXPECTED;
  CNode* match = nullptr;
  // The shortcut needs exactly one channel; with two or more, an empty name goes through the
  // mapping and comparison like any other.
  if (channels->size() == 1 && wanted.empty()) {
    match = channels->front();
  } else {
    const std::string physical = GetPhysicalName(wanted);
    for (CNode* channel : *channels) {
      if (EqualsNoCase(static_cast<CRepCap*>(channel)->GetInstanceName(), physical)) {
        match = channel;
        break;
      }
    }
  }
  if (match == nullptr) return ReporterOrThrow().ReportUnknownPhysicalSelector();
  // Asks the node for the interface I, which lets one lookup serve both collections. A successful
  // query gives the caller a reference to release.
  return match->QueryOwnInterface(IidOf<I>(), reinterpret_cast<void**>(out));
}

HRESULT OrvaneTolm::GetIviOutputItem(BSTR name, IIviDCPwrOutput** out) { return GetItem(name, out); }

HRESULT OrvaneTolm::GetOutputItem(BSTR name, IOrvaneTolmOutputChannel** out) { return GetItem(name, out); }

HRESULT OrvaneTolm::GetOutputCount(LONG* out) {
  if (out == nullptr) return E_POINTER;
  const std::vector<CNode*>* channels = FindChildren(GetOutputChannelClassName());
  if (channels == nullptr) return E_UNEXPECTED;
  *out = static_cast<LONG>(channels->size());
  return S_OK;
}

HRESULT OrvaneTolm::GetOutputName(LONG index, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::vector<CNode*>* channels = FindChildren(GetOutputChannelClassName());
  if (channels == nullptr) return E_UNEXPECTED;
  // The lower bound is tested first, so only positive values reach the unsigned cast. With two
  // channels, 1 and 2 pass and 0 and 3 are refused.
  if (index < 1 || static_cast<size_t>(index) > channels->size())
    return ReporterOrThrow().ReportCurrentInvalidNumber("Index", index, "%d");
  const auto* channel = static_cast<CRepCap*>((*channels)[static_cast<size_t>(index) - 1]);
  return NarrowToBstr(MapNestedRepCapName(GetOutputChannelRepCapName(), channel->GetInstanceName()), out);
}

// --- direct I/O and the memory preview ----------------------------------------------------

template <class Call>
HRESULT OrvaneTolm::DirectIo(Call&& call) {
  // Tested on each call and before the callable runs, so in simulation the session is not touched.
  if (GetSimulateFlag())
    return ReporterOrThrow().ReportIoError("Direct I/O operations are not available in simulation mode.");
  return call(m_session);
}

HRESULT OrvaneTolm::IOrvaneTolmSystem_ReadBytes(SAFEARRAY** val) {
  return DirectIo([&](CVisaComSession& session) { return session.GetDirectIo()->ReadBytes(val); });
}

HRESULT OrvaneTolm::IOrvaneTolmSystem_ReadString(BSTR* val) {
  return DirectIo([&](CVisaComSession& session) { return session.GetDirectIo()->ReadString(val); });
}

HRESULT OrvaneTolm::IOrvaneTolmSystem_WriteBytes(SAFEARRAY** Buffer, int64_t* val) {
  return DirectIo([&](CVisaComSession& session) { return session.GetDirectIo()->WriteBytes(Buffer, val); });
}

HRESULT OrvaneTolm::IOrvaneTolmSystem_WriteString(BSTR Data) {
  return DirectIo([&](CVisaComSession& session) { return session.GetDirectIo()->WriteString(Data); });
}

HRESULT OrvaneTolm::IOrvaneTolmSystem_get_IOTimeout(LONG* val) {
  return DirectIo([&](CVisaComSession& session) {
    int ms = 0;
    const HRESULT hr = static_cast<IIoSession&>(session).GetTimeout(&ms);
    // The caller's value changes only when the session could supply its timeout.
    if (SUCCEEDED(hr)) *val = ms;
    return hr;
  });
}

HRESULT OrvaneTolm::IOrvaneTolmSystem_put_IOTimeout(LONG val) {
  return DirectIo([&](CVisaComSession& session) { return static_cast<IIoSession&>(session).SetTimeout(val); });
}

HRESULT OrvaneTolm::IOrvaneTolmSystem_get_DirectIO(IFormattedIO488** val) {
  return DirectIo([&](CVisaComSession& session) { return session.GetDirectIo()->GetIFormattedIO488Pointer(val); });
}

HRESULT OrvaneTolm::IOrvaneTolmMemory_PreviewMemory(LONG MemoryNo, double* Current, double* Voltage, double* OCP,
                                                    double* OVP, double* SstrCC, double* SstpCC, double* SstrCV,
                                                    double* SstpCV, double* OnDel, double* OffDel) {
  // 1 to 3, tested in unsigned arithmetic: 0 and negative numbers wrap far above 2.
  if (static_cast<uint32_t>(MemoryNo) - 1u > 2u)
    return ReportInvalidValueLong("IOrvaneTolmMemory_PreviewMemory", "MemoryNo", MemoryNo);
  // Comes after the range test, so a wrong memory number is refused in simulation too.
  if (GetSimulateFlag()) return S_OK;
  double v[10] = {};
  // The order is that of the two formats: MemoryNo feeds the %d of the query, then the ten slots
  // take the %lf values. Whatever the cursor still holds afterwards was not filled.
  auto pack = MakeArgs(MemoryNo, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
  CArgCursor args = pack.Cursor();
  // A reply the format cannot read and a reply that ends before the tenth
  // value are both error 23; the outputs then keep what the caller passed.
  HRESULT hr = CheckedReply(
      m_session.QueryNoPoll("MEM:REC:PREV? %d", "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", args));
  if (SUCCEEDED(hr) && args.remaining() > 0) hr = ReporterOrThrow().ReportUnexpectedResponse();
  if (FAILED(hr)) return hr;
  // Must list the outputs in the order of the reply, since v[k] goes to outs[k]: v[2] is OCP, v[9]
  // is OffDel.
  double* const outs[] = {Current, Voltage, OCP, OVP, SstrCC, SstpCC, SstrCV, SstpCV, OnDel, OffDel};
  for (size_t k = 0; k < std::size(outs); ++k) *outs[k] = v[k];
  // Returns hr and not S_OK, so a success code such as S_IO_MORE_DATA reaches the caller.
  return hr;
}

// --- creation ----------------------------------------------------------------------------------

HRESULT CreateOrvaneTolmInstance(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateComObject<OrvaneTolm>(outer, riid, ppv);
}
