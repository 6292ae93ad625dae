// CDriver: construction, the forwarders, the status poll, the enumeration
// formatter and the identity and option members.
#include "core/Driver.h"

#include <algorithm>
#include <optional>

#include "formatted_io/EnumFormatting.h"
#include "ortolm/IviDriver.h"
#include "platform/visa/Identification.h"
#include "platform/win/Text.h"

namespace {

// A reply without its terminator, "\n" or "\r\n". The read hides the line
// feed that ended the message, so a carriage return left at the end is the
// rest of "\r\n".
std::string_view WithoutTerminator(std::string_view reply) {
  // The order matters: "32\r\n" loses its line feed first, which brings the carriage return to the
  // end for the next test. At most one of each is removed.
  if (reply.ends_with('\n')) reply.remove_suffix(1);
  if (reply.ends_with('\r')) reply.remove_suffix(1);
  return reply;
}

// *val := a new BSTR of the text; error 22 for a null val.
HRESULT PutText(CNode& node, BSTR* val, std::string_view text, std::string_view method) {
  if (val == nullptr) return node.ReportError(kErrorNullPointer, {method, "val"});
  *val = nullptr;
  BSTR out = NarrowToBstr(text);
  // The throw leaves *val null, as set above, so the caller is not left with an old pointer. On
  // success the caller owns the BSTR.
  if (out == nullptr) ThrowHr(E_OUTOFMEMORY);
  *val = out;
  return S_OK;
}

// Writes VARIANT_TRUE, which is -1, or VARIANT_FALSE, which is 0; a plain conversion from bool
// would give 1. A null val is error 22.
HRESULT PutFlag(CNode& node, VARIANT_BOOL* val, bool flag, std::string_view method) {
  if (val == nullptr) return node.ReportError(kErrorNullPointer, {method, "val"});
  *val = flag ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT PutLong(CNode& node, LONG* val, int32_t value, std::string_view method) {
  if (val == nullptr) return node.ReportError(kErrorNullPointer, {method, "val"});
  *val = value;
  return S_OK;
}

}  // namespace

// The trace object is made here and not in Initialize, because Initialize, Close and the final
// release use m_trace without a null test.
CDriver::CDriver() : m_trace(CreateDriverTrace()) {}

CDriver::~CDriver() = default;

HRESULT CDriver::FinalConstructDriver() {
  const HRESULT hr = OnFinalConstruct();
  // Made after OnFinalConstruct, so a record maximum stored there through SetIdentity decides the
  // size. The queue is made even when hr is a failure, which is still returned.
  m_coercions = std::make_unique<CCoercionQueue>(m_identity.CoercionRecordMaximum);
  return hr;
}

// m_config.Model can hold text while the driver is not initialized, for example after a failed
// Initialize. CurrentModel and get_InstrumentModel return it even then.
std::string CDriver::GetModel() { return m_initialized ? m_config.Model : std::string(); }

bool CDriver::GetConfigVariant(std::string_view name, VARIANT* out) {
  const VARIANT* setting = m_config.FindInitialSetting(name);
  // An unknown name or a null out gives false and leaves out untouched.
  if (setting == nullptr || out == nullptr) return false;
  // VariantCopy clears its destination first, so out must already be an initialized VARIANT.
  const HRESULT hr = VariantCopy(out, setting);
  if (FAILED(hr)) {
    // After a failed copy, out holds only the error code, which needs no freeing, and the same
    // code is thrown. False therefore means "no such setting", not "copy failed".
    VariantInit(out);
    out->vt = VT_ERROR;
    out->scode = hr;
    ThrowHr(hr);
  }
  return true;
}

// --- status poll -----------------------------------------------------------------

HRESULT CDriver::PollInstrumentStatus() {
  // ErrorQuery relies on this test: it switches the flag off around its own query, so that no
  // "*ESR?" is sent during that exchange.
  if (!m_config.Options.QueryInstrumentStatus) return S_OK;
  IIoSession* session = GetIoSession();
  if (session == nullptr) return kHrNotConnected;
  // "*ESR?" is a query like any other: it starts from an empty input, so
  // that what an earlier exchange left unread is never taken as its answer.
  std::string reply;
  // The driver is itself the session's status poller, so a query that polls afterwards would lead
  // back into this method. The NoPoll form prevents that.
  const HRESULT hr = session->QueryStringNoPoll("*ESR?", &reply, kKeepTimeout);
  if (FAILED(hr)) {
    session->Clear();
    return ReporterOrThrow().ReportInstrumentError();
  }
  // The answer is one register byte. Any other line (a reading, an
  // identification, nothing) is another question's answer or garbage: the
  // session may be out of step with the instrument, so it is cleared and
  // the call fails rather than go on with replies one behind.
  const std::string_view answer = WithoutTerminator(reply);
  const std::optional<uint8_t> status = ortolm::visa::RegisterByte(answer);
  if (!status) {
    session->Clear();
    return ReporterOrThrow().ReportUnexpectedResponse("The status poll read '" + QuotedExcerpt(answer) +
                                                      "' where \"*ESR?\" answers a whole number from 0 to 255.");
  }
  // IEEE 488.2 standard event status bits 2..5: query, device-dependent,
  // execution and command errors.
  if ((*status & 0x3C) == 0) return hr;
  // Reading the event register clears it in the instrument, so the same event does not fail the
  // next poll as well.
  return ReporterOrThrow().ReportInstrumentError();
}

// --- enumeration formatter -------------------------------------------------------

EnumCallContext CDriver::CurrentEnumCall() {
  return EnumCallContext{ReporterOrThrow(), GetCurrentCallContext()->PropertyKey, GetModel()};
}

HRESULT CDriver::FormatEnumValue(const CEnumType& type, int32_t value, std::string* keyword) {
  // CurrentEnumCall runs inside the lambda, so what it throws for an empty call stack becomes a
  // returned HRESULT. ParseEnumValue does the same.
  return HrFromException([&] { return FormatEnumKeyword(CurrentEnumCall(), type, value, keyword); });
}

HRESULT CDriver::ParseEnumValue(const CEnumType& type, std::string_view text, int32_t* value) {
  return HrFromException([&] { return ParseEnumKeyword(CurrentEnumCall(), type, text, value); });
}

int32_t CDriver::GetMaxEnumTextLength(const CEnumType& type) {
  // TryTop and not Top: this method returns a plain length and has no exception guard, so outside
  // a member call it goes on with an empty key.
  const CMethodDescriptor* call = m_callContext.TryTop();
  const int32_t length = MaxEnumKeywordLength(type, call ? std::string_view(call->PropertyKey) : std::string_view());
  // A negative result becomes 0, so callers can use the length as a size.
  return length < 0 ? 0 : length;
}

// --- identity --------------------------------------------------------------------------

HRESULT CDriver::get_Initialized(VARIANT_BOOL* val) { return PutFlag(*this, val, m_initialized, "get_Initialized"); }

HRESULT CDriver::get_Description(BSTR* val) {
  return PutText(*this, val, m_identity.Description + " [Compiled for 64-bit.]", "get_Description");
}
HRESULT CDriver::get_Revision(BSTR* val) { return PutText(*this, val, m_identity.Revision, "get_Revision"); }
HRESULT CDriver::get_Vendor(BSTR* val) { return PutText(*this, val, m_identity.Vendor, "get_Vendor"); }
HRESULT CDriver::get_GroupCapabilities(BSTR* val) {
  return PutText(*this, val, m_identity.GroupCapabilities, "get_GroupCapabilities");
}
HRESULT CDriver::get_Identifier(BSTR* val) { return PutText(*this, val, m_identity.Identifier, "get_Identifier"); }
HRESULT CDriver::get_InstrumentFirmwareRevision(BSTR* val) {
  const std::string text = GetSimulateFlag() ? "Sim" + m_identity.Revision : m_instrument.FirmwareRevision;
  return PutText(*this, val, text, "get_InstrumentFirmwareRevision");
}
HRESULT CDriver::get_InstrumentManufacturer(BSTR* val) {
  return PutText(*this, val, GetSimulateFlag() ? m_identity.Vendor : m_instrument.Manufacturer,
                 "get_InstrumentManufacturer");
}
// Needs no simulation branch: while simulating, ReadInstrumentIdentity stores no reply, so the
// model is the one the configuration holds.
HRESULT CDriver::get_InstrumentModel(BSTR* val) { return PutText(*this, val, m_config.Model, "get_InstrumentModel"); }
HRESULT CDriver::get_SpecificationMajorVersion(LONG* val) {
  return PutLong(*this, val, m_identity.SpecificationMajorVersion, "get_SpecificationMajorVersion");
}
HRESULT CDriver::get_SpecificationMinorVersion(LONG* val) {
  return PutLong(*this, val, m_identity.SpecificationMinorVersion, "get_SpecificationMinorVersion");
}
HRESULT CDriver::get_SupportedInstrumentModels(BSTR* val) {
  return PutText(*this, val, m_identity.SupportedInstrumentModels, "get_SupportedInstrumentModels");
}
HRESULT CDriver::get_LogicalName(BSTR* val) { return PutText(*this, val, m_config.LogicalName, "get_LogicalName"); }
HRESULT CDriver::get_IoResourceDescriptor(BSTR* val) {
  return PutText(*this, val, m_config.IoResourceDescriptor, "get_IoResourceDescriptor");
}
// Close clears this text, so it reads empty until another Initialize loads it.
HRESULT CDriver::get_DriverSetup(BSTR* val) { return PutText(*this, val, m_config.DriverSetup, "get_DriverSetup"); }

// --- inherent options --------------------------------------------------------------------

HRESULT CDriver::get_Cache(VARIANT_BOOL* val) { return PutFlag(*this, val, m_config.Options.Cache, "get_Cache"); }
HRESULT CDriver::put_Cache(VARIANT_BOOL val) {
  m_config.Options.Cache = val != 0;
  // Values cached so far are dropped when caching stops. Otherwise they could be taken as current
  // once it is switched on again, although the instrument had changed meanwhile.
  if (val == 0) InvalidateAllAttributes();
  return S_OK;
}

HRESULT CDriver::get_InterchangeCheck(VARIANT_BOOL* val) {
  return PutFlag(*this, val, m_config.Options.InterchangeCheck, "get_InterchangeCheck");
}
HRESULT CDriver::put_InterchangeCheck(VARIANT_BOOL val) {
  // Only switching on can be refused, and the flag then keeps its value. Switching off succeeds,
  // which ApplyInitialOperationFlags needs when it puts back an initial "off".
  if (val != 0 && !m_identity.InterchangeCheckSupported)
    return ReporterOrThrow().ReportEnumNotSupported("VARIANT_TRUE", "val", "put_InterchangeCheck");
  m_config.Options.InterchangeCheck = val != 0;
  return S_OK;
}

HRESULT CDriver::get_QueryInstrumentStatus(VARIANT_BOOL* val) {
  return PutFlag(*this, val, m_config.Options.QueryInstrumentStatus, "get_QueryInstrumentStatus");
}
HRESULT CDriver::put_QueryInstrumentStatus(VARIANT_BOOL val) {
  m_config.Options.QueryInstrumentStatus = val != 0;
  // "*CLS" discards events recorded while polling was off, so the next poll does not blame them on
  // an unrelated call. The flag is already set and stays on if this write fails.
  if (val != 0 && !GetSimulateFlag()) return ClearInstrumentStatus();
  return S_OK;
}

HRESULT CDriver::get_RangeCheck(VARIANT_BOOL* val) {
  return PutFlag(*this, val, m_config.Options.RangeCheck, "get_RangeCheck");
}
HRESULT CDriver::put_RangeCheck(VARIANT_BOOL val) {
  m_config.Options.RangeCheck = val != 0;
  return S_OK;
}

HRESULT CDriver::get_RecordCoercions(VARIANT_BOOL* val) {
  return PutFlag(*this, val, m_config.Options.RecordCoercions, "get_RecordCoercions");
}
HRESULT CDriver::put_RecordCoercions(VARIANT_BOOL val) {
  // The queue is not emptied here. Records kept from before stay in it, but GetNextCoercionRecord
  // answers an empty text while the flag is off.
  m_config.Options.RecordCoercions = val != 0;
  return S_OK;
}

HRESULT CDriver::get_Simulate(VARIANT_BOOL* val) { return PutFlag(*this, val, m_config.Options.Simulate, "get_Simulate"); }
HRESULT CDriver::put_Simulate(VARIANT_BOOL val) {
  // A driver initialized in simulation opened no session, so it cannot go live later. One
  // initialized live may switch simulation on and off; its session stays open meanwhile, and Close
  // still closes it.
  if (val == 0 && m_config.InitialOptions.Simulate) return ReporterOrThrow().ReportSimulationStateLocked();
  m_config.Options.Simulate = val != 0;
  return S_OK;
}

HRESULT CDriver::InvalidateAllAttributes() {
  // Without a root there is nothing to invalidate, and the call still succeeds.
  if (CNode* root = GetRoot()) root->InvalidateCacheTree();
  return S_OK;
}

HRESULT CDriver::ClearInterchangeWarnings() {
  return ReporterOrThrow().ReportMethodNotSupported("ClearInterchangeWarnings");
}

HRESULT CDriver::GetNextInterchangeWarning(BSTR* val) {
  if (val == nullptr) return ReportError(kErrorNullPointer, {"GetNextInterchangeWarning", "pbstrWarning"});
  *val = nullptr;
  // *val is nulled before this failure, so a caller that frees it regardless passes null to
  // SysFreeString, which accepts it.
  return ReporterOrThrow().ReportMethodNotSupported("GetNextInterchangeWarning");
}

HRESULT CDriver::ResetInterchangeCheck() { return ReporterOrThrow().ReportMethodNotSupported("ResetInterchangeCheck"); }

HRESULT CDriver::GetNextCoercionRecord(BSTR* val) {
  if (val == nullptr) return ReportError(kErrorNullPointer, {"GetNextCoercionRecord", "val"});
  *val = nullptr;
  std::string record;
  // With recording off, or before FinalConstructDriver has made the queue, record stays empty and
  // the call returns S_OK with an empty text.
  if (m_config.Options.RecordCoercions && m_coercions) record = m_coercions->TakeNext();
  return PutText(*this, val, record, "GetNextCoercionRecord");
}

HRESULT CDriver::AttachToExistingCSession() {
  return ReporterOrThrow().ReportMethodNotSupported("AttachToExistingCSession");
}

HRESULT CDriver::get_NativeCHandle(LONG* val) {
  if (val == nullptr) return ReportError(kErrorNullPointer, {"get_NativeCHandle", "val"});
  *val = 0;
  return ReporterOrThrow().ReportPropertyNotSupported("get_NativeCHandle");
}

HRESULT CDriver::LockObject() { return ReporterOrThrow().ReportMethodNotSupported("LockObject"); }
HRESULT CDriver::UnlockObject() { return ReporterOrThrow().ReportMethodNotSupported("UnlockObject"); }

// The second half of ResetWithDefaults: puts back the flags Initialize started with, through the
// same setters a client uses, so their checks and side effects apply. The first failure ends the
// loop, and flags already put back stay so.
HRESULT CDriver::ApplyInitialOperationFlags() {
  using Setter = HRESULT (IIviDriverOperation::*)(VARIANT_BOOL);
  struct Step {
    Setter put;
    bool InherentOptions::*flag;
  };
  // The order counts. Simulate comes last, so put_QueryInstrumentStatus still sees the current
  // simulation state: a live driver switched to simulation sends no "*CLS" here, although it
  // returns to live operation afterwards.
  static constexpr Step kSteps[] = {
      {&IIviDriverOperation::put_Cache, &InherentOptions::Cache},
      {&IIviDriverOperation::put_InterchangeCheck, &InherentOptions::InterchangeCheck},
      {&IIviDriverOperation::put_QueryInstrumentStatus, &InherentOptions::QueryInstrumentStatus},
      {&IIviDriverOperation::put_RangeCheck, &InherentOptions::RangeCheck},
      {&IIviDriverOperation::put_RecordCoercions, &InherentOptions::RecordCoercions},
      {&IIviDriverOperation::put_Simulate, &InherentOptions::Simulate},
  };
  HRESULT hr = S_OK;
  for (const Step& step : kSteps) {
    // Through the object's own interface, so each put runs its whole member frame.
    CComPtr<IIviDriverOperation> operation;
    // The query fills the raw pointer inside operation, which releases the reference at the end of
    // each pass.
    hr = QueryOwnInterface(IID_IIviDriverOperation, reinterpret_cast<void**>(&operation.p));
    if (SUCCEEDED(hr)) {
      // Read from InitialOptions, which the setters leave alone; they change Options.
      const bool initial = m_config.InitialOptions.*step.flag;
      hr = (operation.p->*step.put)(initial ? VARIANT_TRUE : VARIANT_FALSE);
    }
    if (FAILED(hr)) break;
  }
  return hr;
}

// --- identification ----------------------------------------------------------------------

IdnFields SplitIdnReply(std::string_view reply) {
  const std::vector<std::string_view> fields = SplitKeepEmpty(reply, ',');
  // The bounds test makes short replies harmless: "A,B" gives manufacturer "A", model "B" and two
  // empty fields. In "A,B,,1.0,x" the serial number is empty, the firmware is "1.0" and "x" is
  // dropped.
  auto field = [&](size_t k) { return k < fields.size() ? Trim(fields[k]) : std::string(); };
  return IdnFields{field(0), field(1), field(2), field(3)};
}

void CDriver::StoreIdentification(const std::string& reply) {
  IdnFields fields = SplitIdnReply(reply);
  m_instrument.Manufacturer = std::move(fields.Manufacturer);
  // The model goes into the configuration, replacing the loaded one even when the field is empty.
  // Initialize's model check and GetModel then work with what the instrument reported. If
  // Initialize fails later, the next one restores the earlier model.
  m_config.Model = std::move(fields.Model);
  m_instrument.SerialNumber = std::move(fields.SerialNumber);
  m_instrument.FirmwareRevision = std::move(fields.FirmwareRevision);
  m_instrument.Reply = reply;
}
