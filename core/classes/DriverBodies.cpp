// The member bodies of the driver class's inherent identity, driver and
// utility interfaces and of its Outputs collections: one row per member, the
// body is the member frame. Every hook is custom (core/classes/OrvaneTolm.h)
// or a child-interface getter; none has a command text or a simulation branch.
#include "core/MemberFrame.h"
#include "core/classes/OrvaneTolm.h"

namespace {

// Default options, carried by Close, the values read from the instrument, the utility operations
// and the two Outputs collections' own members.
constexpr CMemberOptions kChecked{};
// Marks the members outside that group: Initialize and get_Initialized, the getters that return a
// child interface, and the identity properties about the driver itself, such as Identifier and the
// specification versions. Within IIviDriverIdentity both kinds occur, so the option is chosen per
// member and not per interface.
constexpr CMemberOptions kExempt{.Exempt = true};

}  // namespace

// Builds one constant per member: ORTOLM_ROW(IIviDriver, Close, kChecked) defines
// kRow_IIviDriver_Close, bound to members::IIviDriver_Close. Interface id and parameter names thus
// come from the interface member lists, and a misspelled interface or member name fails to
// compile.
#define ORTOLM_ROW(I, Mem, options) \
  inline constexpr CMemberRow kRow_##I##_##Mem{ortolm::members::I##_##Mem, options};

// A member has its row under the interface that declares it, so Initialize appears under
// IIviDriver and not again under IOrvaneTolm, which derives from it. Members that merely share a
// name need a row each: get_Count stands under both IIviDCPwrOutputs and IOrvaneTolmOutputs,
// although both hooks end in GetOutputCount.
ORTOLM_ROW(IIviDriver, get_DriverOperation, kExempt)
ORTOLM_ROW(IIviDriver, get_Identity, kExempt)
ORTOLM_ROW(IIviDriver, get_Utility, kExempt)
ORTOLM_ROW(IIviDriver, Initialize, kExempt)
ORTOLM_ROW(IIviDriver, get_Initialized, kExempt)
ORTOLM_ROW(IIviDriver, Close, kChecked)

ORTOLM_ROW(IIviComponentIdentity, get_Description, kExempt)
ORTOLM_ROW(IIviComponentIdentity, get_Revision, kExempt)
ORTOLM_ROW(IIviComponentIdentity, get_Vendor, kExempt)

ORTOLM_ROW(IIviDriverIdentity, get_InstrumentManufacturer, kChecked)
ORTOLM_ROW(IIviDriverIdentity, get_InstrumentModel, kChecked)
ORTOLM_ROW(IIviDriverIdentity, get_InstrumentFirmwareRevision, kChecked)
ORTOLM_ROW(IIviDriverIdentity, get_Identifier, kExempt)
ORTOLM_ROW(IIviDriverIdentity, get_SupportedInstrumentModels, kExempt)
ORTOLM_ROW(IIviDriverIdentity, get_SpecificationMajorVersion, kExempt)
ORTOLM_ROW(IIviDriverIdentity, get_SpecificationMinorVersion, kExempt)
ORTOLM_ROW(IIviDriverIdentity, get_GroupCapabilities, kChecked)

ORTOLM_ROW(IIviDriverUtility, Reset, kChecked)
ORTOLM_ROW(IIviDriverUtility, ResetWithDefaults, kChecked)
ORTOLM_ROW(IIviDriverUtility, Disable, kChecked)
ORTOLM_ROW(IIviDriverUtility, SelfTest, kChecked)
ORTOLM_ROW(IIviDriverUtility, ErrorQuery, kChecked)
ORTOLM_ROW(IIviDriverUtility, LockObject, kChecked)
ORTOLM_ROW(IIviDriverUtility, UnlockObject, kChecked)

ORTOLM_ROW(IIviDCPwr, get_Outputs, kExempt)
ORTOLM_ROW(IIviDCPwr, get_Trigger, kExempt)

ORTOLM_ROW(IIviDCPwrOutputs, get_Item, kChecked)
ORTOLM_ROW(IIviDCPwrOutputs, get_Count, kChecked)
ORTOLM_ROW(IIviDCPwrOutputs, get_Name, kChecked)

ORTOLM_ROW(IOrvaneTolmOutputs, get_Count, kChecked)
ORTOLM_ROW(IOrvaneTolmOutputs, get_Item, kChecked)
ORTOLM_ROW(IOrvaneTolmOutputs, get_Name, kChecked)

ORTOLM_ROW(IOrvaneTolm, get_Outputs, kExempt)
ORTOLM_ROW(IOrvaneTolm, get_System, kExempt)
ORTOLM_ROW(IOrvaneTolm, get_Memory, kExempt)
ORTOLM_ROW(IOrvaneTolm, get_Trigger, kExempt)
ORTOLM_ROW(IOrvaneTolm, get_Status, kExempt)

#undef ORTOLM_ROW

ORTOLM_DEFINE_INTERFACE_BODIES(OrvaneTolm, IIviDriver, FRAME, ORTOLM_FRAME_BODY)
ORTOLM_DEFINE_INTERFACE_BODIES(OrvaneTolm, IIviComponentIdentity, FRAME, ORTOLM_FRAME_BODY)
ORTOLM_DEFINE_INTERFACE_BODIES(OrvaneTolm, IIviDriverIdentity, FRAME, ORTOLM_FRAME_BODY)
ORTOLM_DEFINE_INTERFACE_BODIES(OrvaneTolm, IIviDriverUtility, FRAME, ORTOLM_FRAME_BODY)
ORTOLM_DEFINE_INTERFACE_BODIES(OrvaneTolm, IIviDCPwr, FRAME, ORTOLM_FRAME_BODY)
ORTOLM_DEFINE_INTERFACE_BODIES(OrvaneTolm, IIviDCPwrOutputs, FRAME, ORTOLM_FRAME_BODY)
ORTOLM_DEFINE_INTERFACE_BODIES(OrvaneTolm, IOrvaneTolmOutputs, FRAME, ORTOLM_FRAME_BODY)
ORTOLM_DEFINE_INTERFACE_BODIES(OrvaneTolm, IOrvaneTolm, FRAME, ORTOLM_FRAME_BODY)
