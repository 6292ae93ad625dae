// The IOrvaneTolmSystemExternal members of the driver class (the external
// control): one get and one put per setting (core/MemberRows.h), both on the
// simulation store while Simulate is on (default 0). Each property has its
// own keyword table under its own key, also where two share an enumeration.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolm.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolmSystemExternal)

#define ORTOLM_EXTERNAL_ROWS(Property, Header, Enum)                                                          \
  ORTOLM_MEMBER_ROW(IOrvaneTolmSystemExternal, get_##Property, Query(Header "?", "%{" Enum "}[^\n]", kStore)) \
  ORTOLM_MEMBER_ROW(IOrvaneTolmSystemExternal, put_##Property, Write(Header " %{" Enum "}s", kStore))

ORTOLM_EXTERNAL_ROWS(CCControl, ":CURR:EXT:SOUR", "OrvaneTolmExternalSourceEnum")
ORTOLM_EXTERNAL_ROWS(CVControl, ":VOLT:EXT:SOUR", "OrvaneTolmExternalSourceEnum")
ORTOLM_EXTERNAL_ROWS(OutputControlEnabled, ":OUTP:EXT", "VARIANT_BOOL")
ORTOLM_EXTERNAL_ROWS(OutputControlAdvance, ":OUTP:EXT:ADV", "OrvaneTolmExternalAdvanceEnum")
ORTOLM_EXTERNAL_ROWS(OutputControlLogic, ":OUTP:EXT:LOG", "OrvaneTolmExternalLogicEnum")
ORTOLM_EXTERNAL_ROWS(CCStatusPolarity, ":SYST:EXT:STAT:CC:POL", "OrvaneTolmStatusPolarityEnum")
ORTOLM_EXTERNAL_ROWS(CVStatusPolarity, ":SYST:EXT:STAT:CV:POL", "OrvaneTolmStatusPolarityEnum")
ORTOLM_EXTERNAL_ROWS(OutputStatusPolarity, ":SYST:EXT:STAT:OUTP:POL", "OrvaneTolmStatusPolarityEnum")
ORTOLM_EXTERNAL_ROWS(ProtectionStatusPolarity, ":SYST:EXT:STAT:PROT:POL", "OrvaneTolmStatusPolarityEnum")
#undef ORTOLM_EXTERNAL_ROWS

ORTOLM_MEMBER_BODIES(OrvaneTolm, IOrvaneTolmSystemExternal)
