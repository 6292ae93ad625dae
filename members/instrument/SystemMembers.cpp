// The IOrvaneTolmSystem members of the driver class (the system settings and
// direct I/O): one row each (core/MemberRows.h).
//
// The three settings keep their value in the simulation store while
// Simulate is on (the panel lock reads as locked, its mode as "+2" before
// the first put). The seven direct I/O members have no command text: their
// custom hooks (core/classes/OrvaneTolm.h) refuse in simulation and otherwise
// go straight to the session, with no status poll.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolm.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolmSystem)

ORTOLM_MEMBER_ROW(IOrvaneTolmSystem, ReadBytes, Custom)
ORTOLM_MEMBER_ROW(IOrvaneTolmSystem, ReadString, Custom)
ORTOLM_MEMBER_ROW(IOrvaneTolmSystem, WriteBytes, Custom)
ORTOLM_MEMBER_ROW(IOrvaneTolmSystem, WriteString, Custom)
ORTOLM_MEMBER_ROW(IOrvaneTolmSystem, get_IOTimeout, Custom)
ORTOLM_MEMBER_ROW(IOrvaneTolmSystem, put_IOTimeout, Custom)
ORTOLM_MEMBER_ROW(IOrvaneTolmSystem, get_DirectIO, Custom)
ORTOLM_MEMBER_ROW(IOrvaneTolmSystem, get_Rlstate, Query(":SYST:COMM:RLST?", "%{OrvaneTolmRlstateEnum}[^\n]", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmSystem, put_Rlstate, Write(":SYST:COMM:RLST %{OrvaneTolmRlstateEnum}s", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmSystem, get_KlockMode,
                  Query(":SYST:KLOC:MODE?", "%{OrvaneTolmKlockEnum}[^\n]", kStore, OrvaneTolmKlockLoc3))
ORTOLM_MEMBER_ROW(IOrvaneTolmSystem, put_KlockMode, Write(":SYST:KLOC:MODE %{OrvaneTolmKlockEnum}s", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmSystem, get_Klock, Query(":SYST:KLOC?", kReplyBool, kStore, kSimTrue))
ORTOLM_MEMBER_ROW(IOrvaneTolmSystem, put_Klock, Write(":SYST:KLOC %{VARIANT_BOOL}s", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmSystem, get_External, Child)

ORTOLM_MEMBER_BODIES(OrvaneTolm, IOrvaneTolmSystem)
