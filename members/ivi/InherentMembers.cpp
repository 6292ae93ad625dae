// The members of the driver class's inherent identity, driver and utility
// interfaces and of the IviDCPwr root and its Outputs collection: one row per
// member, the body is the member frame. Every hook is custom
// (core/classes/OrvaneTolm.h) or a child-interface getter; none has a command
// text or a simulation branch.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolm.h"

using namespace ortolm::rows;

// Ties six class-standard interfaces to the one driver class, each in three steps that must name
// the same interface: its home, its rows, then the bodies generated from those rows. The choice
// between Custom and CustomExempt decides what a client may call before Initialize. Initialize
// itself has to be exempt, since behind the initialized check it could never run the first time,
// and get_Initialized has to answer in either state. Identity values that describe the driver are
// exempt too, while those that describe the connected instrument, the group capabilities, Close
// and the utility operations stay behind the check.
ORTOLM_MEMBER_HOME(OrvaneTolm, IIviDriver)
ORTOLM_MEMBER_HOME(OrvaneTolm, IIviComponentIdentity)
ORTOLM_MEMBER_HOME(OrvaneTolm, IIviDriverIdentity)
ORTOLM_MEMBER_HOME(OrvaneTolm, IIviDriverUtility)
ORTOLM_MEMBER_HOME(OrvaneTolm, IIviDCPwr)
ORTOLM_MEMBER_HOME(OrvaneTolm, IIviDCPwrOutputs)

ORTOLM_MEMBER_ROW(IIviDriver, get_DriverOperation, Child)
ORTOLM_MEMBER_ROW(IIviDriver, get_Identity, Child)
ORTOLM_MEMBER_ROW(IIviDriver, get_Utility, Child)
ORTOLM_MEMBER_ROW(IIviDriver, Initialize, CustomExempt)
ORTOLM_MEMBER_ROW(IIviDriver, get_Initialized, CustomExempt)
ORTOLM_MEMBER_ROW(IIviDriver, Close, Custom)

ORTOLM_MEMBER_ROW(IIviComponentIdentity, get_Description, CustomExempt)
ORTOLM_MEMBER_ROW(IIviComponentIdentity, get_Revision, CustomExempt)
ORTOLM_MEMBER_ROW(IIviComponentIdentity, get_Vendor, CustomExempt)

ORTOLM_MEMBER_ROW(IIviDriverIdentity, get_InstrumentManufacturer, Custom)
ORTOLM_MEMBER_ROW(IIviDriverIdentity, get_InstrumentModel, Custom)
ORTOLM_MEMBER_ROW(IIviDriverIdentity, get_InstrumentFirmwareRevision, Custom)
ORTOLM_MEMBER_ROW(IIviDriverIdentity, get_Identifier, CustomExempt)
ORTOLM_MEMBER_ROW(IIviDriverIdentity, get_SupportedInstrumentModels, CustomExempt)
ORTOLM_MEMBER_ROW(IIviDriverIdentity, get_SpecificationMajorVersion, CustomExempt)
ORTOLM_MEMBER_ROW(IIviDriverIdentity, get_SpecificationMinorVersion, CustomExempt)
ORTOLM_MEMBER_ROW(IIviDriverIdentity, get_GroupCapabilities, Custom)

ORTOLM_MEMBER_ROW(IIviDriverUtility, Reset, Custom)
ORTOLM_MEMBER_ROW(IIviDriverUtility, ResetWithDefaults, Custom)
ORTOLM_MEMBER_ROW(IIviDriverUtility, Disable, Custom)
ORTOLM_MEMBER_ROW(IIviDriverUtility, SelfTest, Custom)
ORTOLM_MEMBER_ROW(IIviDriverUtility, ErrorQuery, Custom)
ORTOLM_MEMBER_ROW(IIviDriverUtility, LockObject, Custom)
ORTOLM_MEMBER_ROW(IIviDriverUtility, UnlockObject, Custom)

ORTOLM_MEMBER_ROW(IIviDCPwr, get_Outputs, Child)
ORTOLM_MEMBER_ROW(IIviDCPwr, get_Trigger, Child)

ORTOLM_MEMBER_ROW(IIviDCPwrOutputs, get_Item, Custom)
ORTOLM_MEMBER_ROW(IIviDCPwrOutputs, get_Count, Custom)
ORTOLM_MEMBER_ROW(IIviDCPwrOutputs, get_Name, Custom)

ORTOLM_MEMBER_BODIES(OrvaneTolm, IIviDriver)
ORTOLM_MEMBER_BODIES(OrvaneTolm, IIviComponentIdentity)
ORTOLM_MEMBER_BODIES(OrvaneTolm, IIviDriverIdentity)
ORTOLM_MEMBER_BODIES(OrvaneTolm, IIviDriverUtility)
ORTOLM_MEMBER_BODIES(OrvaneTolm, IIviDCPwr)
ORTOLM_MEMBER_BODIES(OrvaneTolm, IIviDCPwrOutputs)
