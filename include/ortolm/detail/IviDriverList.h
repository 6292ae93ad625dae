// Member lists of the published IVI inherent interfaces (IviDriver type library).
//
// One list per interface, in virtual-table order after the three IUnknown members.
// Each row is M(ctx, Interface, Member, ParameterCount, (Type, name, ...)); the
// parameter names are the names the trace records and the null-pointer errors use.
// `ctx` is passed through unchanged for the expansion. Everything else about an
// interface (declaration, adapter, member bodies, the member table) is generated
// from these rows.
#pragma once

// These six rows fill slots 3 to 8, and both IIviDCPwr and IOrvaneTolm continue from slot 9, so a
// row added or moved here would shift the members of those interfaces too. Initialize shows how
// the count works: it is the number of parameters, 4, while the parenthesised list holds eight
// entries, a type and a name for each.
#define ORTOLM_MEMBERS_IIviDriver(M, ctx)                                                   \
  M(ctx, IIviDriver, get_DriverOperation, 1, (IIviDriverOperation**, val))                  \
  M(ctx, IIviDriver, get_Identity, 1, (IIviDriverIdentity**, val))                          \
  M(ctx, IIviDriver, get_Utility, 1, (IIviDriverUtility**, val))                            \
  M(ctx, IIviDriver, Initialize, 4,                                                         \
    (BSTR, ResourceName, VARIANT_BOOL, IdQuery, VARIANT_BOOL, Reset, BSTR, OptionString))   \
  M(ctx, IIviDriver, get_Initialized, 1, (VARIANT_BOOL*, val))                              \
  M(ctx, IIviDriver, Close, 0, ())

// Each property with both accessors has get before put. LogicalName, IoResourceDescriptor and
// DriverSetup have no put row, so they can't be changed through this interface. The two GetNext
// methods hand back one string per call with no count or "more" flag, so the end of the records
// can show only in the string or the HRESULT. Under COM rules the caller frees each returned BSTR
// with SysFreeString.
#define ORTOLM_MEMBERS_IIviDriverOperation(M, ctx)                                \
  M(ctx, IIviDriverOperation, get_LogicalName, 1, (BSTR*, val))                   \
  M(ctx, IIviDriverOperation, get_IoResourceDescriptor, 1, (BSTR*, val))          \
  M(ctx, IIviDriverOperation, get_Cache, 1, (VARIANT_BOOL*, val))                 \
  M(ctx, IIviDriverOperation, put_Cache, 1, (VARIANT_BOOL, val))                  \
  M(ctx, IIviDriverOperation, get_InterchangeCheck, 1, (VARIANT_BOOL*, val))      \
  M(ctx, IIviDriverOperation, put_InterchangeCheck, 1, (VARIANT_BOOL, val))       \
  M(ctx, IIviDriverOperation, get_QueryInstrumentStatus, 1, (VARIANT_BOOL*, val)) \
  M(ctx, IIviDriverOperation, put_QueryInstrumentStatus, 1, (VARIANT_BOOL, val))  \
  M(ctx, IIviDriverOperation, get_RangeCheck, 1, (VARIANT_BOOL*, val))            \
  M(ctx, IIviDriverOperation, put_RangeCheck, 1, (VARIANT_BOOL, val))             \
  M(ctx, IIviDriverOperation, get_RecordCoercions, 1, (VARIANT_BOOL*, val))       \
  M(ctx, IIviDriverOperation, put_RecordCoercions, 1, (VARIANT_BOOL, val))        \
  M(ctx, IIviDriverOperation, get_Simulate, 1, (VARIANT_BOOL*, val))              \
  M(ctx, IIviDriverOperation, put_Simulate, 1, (VARIANT_BOOL, val))               \
  M(ctx, IIviDriverOperation, get_DriverSetup, 1, (BSTR*, val))                   \
  M(ctx, IIviDriverOperation, InvalidateAllAttributes, 0, ())                     \
  M(ctx, IIviDriverOperation, ClearInterchangeWarnings, 0, ())                    \
  M(ctx, IIviDriverOperation, GetNextInterchangeWarning, 1, (BSTR*, val))         \
  M(ctx, IIviDriverOperation, ResetInterchangeCheck, 0, ())                       \
  M(ctx, IIviDriverOperation, GetNextCoercionRecord, 1, (BSTR*, val))

// IIviDriverIdentity inherits these three rows, in slots 3 to 5, so its own first member lands in
// slot 6. ORTOLM_OWN_MEMBER_COUNT gives 3 here and 8 for IIviDriverIdentity, because it leaves the
// inherited members out.
#define ORTOLM_MEMBERS_IIviComponentIdentity(M, ctx)           \
  M(ctx, IIviComponentIdentity, get_Description, 1, (BSTR*, val)) \
  M(ctx, IIviComponentIdentity, get_Revision, 1, (BSTR*, val))    \
  M(ctx, IIviComponentIdentity, get_Vendor, 1, (BSTR*, val))

// After the three IIviComponentIdentity members.
#define ORTOLM_MEMBERS_IIviDriverIdentity(M, ctx)                                 \
  M(ctx, IIviDriverIdentity, get_InstrumentManufacturer, 1, (BSTR*, val))         \
  M(ctx, IIviDriverIdentity, get_InstrumentModel, 1, (BSTR*, val))                \
  M(ctx, IIviDriverIdentity, get_InstrumentFirmwareRevision, 1, (BSTR*, val))     \
  M(ctx, IIviDriverIdentity, get_Identifier, 1, (BSTR*, val))                     \
  M(ctx, IIviDriverIdentity, get_SupportedInstrumentModels, 1, (BSTR*, val))      \
  M(ctx, IIviDriverIdentity, get_SpecificationMajorVersion, 1, (LONG*, val))      \
  M(ctx, IIviDriverIdentity, get_SpecificationMinorVersion, 1, (LONG*, val))      \
  M(ctx, IIviDriverIdentity, get_GroupCapabilities, 1, (BSTR*, val))

// SelfTest and ErrorQuery return a code and a message through their parameters, separate from the
// HRESULT, so a caller has to look at both: the HRESULT covers the call, the LONG carries the
// reported code. LockObject and UnlockObject pass no token or timeout, so nothing in the
// signatures ties an unlock to its lock and the caller has to pair them.
#define ORTOLM_MEMBERS_IIviDriverUtility(M, ctx)                                         \
  M(ctx, IIviDriverUtility, Reset, 0, ())                                                \
  M(ctx, IIviDriverUtility, ResetWithDefaults, 0, ())                                    \
  M(ctx, IIviDriverUtility, Disable, 0, ())                                              \
  M(ctx, IIviDriverUtility, SelfTest, 2, (LONG*, TestResult, BSTR*, TestMessage))        \
  M(ctx, IIviDriverUtility, ErrorQuery, 2, (LONG*, ErrorCode, BSTR*, ErrorMessage))      \
  M(ctx, IIviDriverUtility, LockObject, 0, ())                                           \
  M(ctx, IIviDriverUtility, UnlockObject, 0, ())
