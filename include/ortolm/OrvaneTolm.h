// The OrvaneTolm type library in header form: the 17 instrument-specific
// interfaces, the 13 enumerations, the two classes with their ids and ProgIDs,
// and the library's class-object and self-registration exports. Includes the
// IVI interfaces the driver implements, the VISA-COM interfaces it hands out
// (IOrvaneTolmSystem::get_DirectIO) and the client runtime: this one
// include is enough to create the driver with
//     CoCreateInstance(CLSID_OrvaneTolm, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDCPwr, ...)
#pragma once

#include "ortolm/detail/RequireCxx20.h"
#ifndef ORTOLM_WITHOUT_CXX20

#include <string_view>

#include "ortolm/IviDCPwr.h"
#include "ortolm/IviDriver.h"
#include "ortolm/VisaCom.h"
#include "ortolm/detail/OrvaneTolmList.h"

ORTOLM_ORVANETOLM_ENUMS(ORTOLM_DECLARE_ENUM)

// The interfaces in library order: X(Interface, Base, "{IID}", "help string").
#define ORTOLM_ORVANETOLM_INTERFACES(X)                                                          \
  X(IOrvaneTolm, IIviDriver, "{4DE17831-8BB8-4BE8-8081-56CEBC6C9133}", "IOrvaneTolm interface.") \
  X(IOrvaneTolmOutputs, IUnknown, "{E301459E-8D1C-4BB9-A052-5B41FC54D034}", "")                  \
  X(IOrvaneTolmOutputChannel, IUnknown, "{51771265-8534-4274-9914-B918590D8B56}", "")            \
  X(IOrvaneTolmOutputChannelFunction, IUnknown, "{B90530E2-B800-4506-B8E0-EE9F22671B81}",        \
    "IOrvaneTolmOutputChannelFunction interface.")                                               \
  X(IOrvaneTolmOutputChannelProtection, IUnknown, "{AE6CDF95-6E54-4561-9AB8-1E6C8C868F99}",      \
    "IOrvaneTolmOutputChannelProtection interface.")                                             \
  X(IOrvaneTolmOutputChannelLimit, IUnknown, "{0AFAC0A4-0DD9-4424-B7A2-EF2DE8B156DB}",           \
    "IOrvaneTolmOutputChannelLimit interface.")                                                  \
  X(IOrvaneTolmOutputChannelOffTimer, IUnknown, "{7F458A34-750F-46B9-9FBD-04AF1E239164}",        \
    "IOrvaneTolmOutputChannelOffTimer interface.")                                               \
  X(IOrvaneTolmSystem, IUnknown, "{AD5B7C50-0A33-4271-80AC-BBFC5304A768}",                       \
    "IOrvaneTolmSystem interface.")                                                              \
  X(IOrvaneTolmSystemExternal, IUnknown, "{763D1B0C-9AE4-46B9-9B6D-FB67C2B57A3C}",               \
    "IOrvaneTolmSystemExternal interface.")                                                      \
  X(IOrvaneTolmMemory, IUnknown, "{9D1AAE36-EB2E-4A18-B944-3F3EAE2FA393}",                       \
    "IOrvaneTolmMemory interface.")                                                              \
  X(IOrvaneTolmMemoryFunction, IUnknown, "{599F20CD-3FD2-4E07-95C4-A688097D7315}",               \
    "IOrvaneTolmMemoryFunction interface.")                                                      \
  X(IOrvaneTolmTrigger, IUnknown, "{F08CCFAB-D533-4235-AE19-E9A0B7AF0624}",                      \
    "IOrvaneTolmTrigger interface.")                                                             \
  X(IOrvaneTolmStatus, IUnknown, "{C7DFAAED-91E3-4E95-9A16-1833C059D4B9}",                       \
    "IOrvaneTolmStatus interface.")                                                              \
  X(IOrvaneTolmStatusOperation, IUnknown, "{84CCB41A-82FA-4D8C-AC54-BE59633C3FD3}",              \
    "IOrvaneTolmStatusOperation interface.")                                                     \
  X(IOrvaneTolmStatusQuestionable, IUnknown, "{BF6F9FCE-8BA8-41E0-8C17-D97E170A86F1}",           \
    "IOrvaneTolmStatusQuestionable interface.")                                                  \
  X(IOrvaneTolmStatusStatusByte, IUnknown, "{53AA376E-C9C5-4446-AA78-612B51053495}",             \
    "IOrvaneTolmStatusStatusByte interface.")                                                    \
  X(IOrvaneTolmStatusStandardEvent, IUnknown, "{A34F8BE5-236D-4517-950B-2C0A40AE8A6C}",          \
    "IOrvaneTolmStatusStandardEvent interface.")

ORTOLM_ORVANETOLM_INTERFACES(ORTOLM_FORWARD_INTERFACE)
ORTOLM_ORVANETOLM_INTERFACES(ORTOLM_DEFINE_IID)
ORTOLM_ORVANETOLM_INTERFACES(ORTOLM_DECLARE_INTERFACE)

// The interfaces each class implements, default interface first (library
// order of the class's interface list): X(ctx, Interface), ctx passed through.
#define ORTOLM_CLASS_INTERFACES_OrvaneTolm(X, ctx)                                              \
  X(ctx, IOrvaneTolm) X(ctx, IIviDriver) X(ctx, IIviDriverOperation) X(ctx, IIviDriverIdentity) \
  X(ctx, IIviComponentIdentity) X(ctx, IIviDriverUtility) X(ctx, IOrvaneTolmOutputs)            \
  X(ctx, IIviDCPwr) X(ctx, IIviDCPwrOutputs) X(ctx, IIviDCPwrTrigger) X(ctx, IOrvaneTolmSystem) \
  X(ctx, IOrvaneTolmSystemExternal) X(ctx, IOrvaneTolmMemory) X(ctx, IOrvaneTolmTrigger)        \
  X(ctx, IOrvaneTolmStatus) X(ctx, IOrvaneTolmStatusOperation)                                  \
  X(ctx, IOrvaneTolmStatusQuestionable) X(ctx, IOrvaneTolmMemoryFunction)                       \
  X(ctx, IOrvaneTolmStatusStatusByte) X(ctx, IOrvaneTolmStatusStandardEvent)

#define ORTOLM_CLASS_INTERFACES_OrvaneTolmOutputChannel(X, ctx)                                \
  X(ctx, IOrvaneTolmOutputChannel) X(ctx, IIviDCPwrOutput) X(ctx, IOrvaneTolmOutputChannelFunction) \
  X(ctx, IOrvaneTolmOutputChannelProtection) X(ctx, IOrvaneTolmOutputChannelLimit)             \
  X(ctx, IOrvaneTolmOutputChannelOffTimer)

// The classes: C(Class, "{CLSID}", "ProgID", "version-independent ProgID",
// "description", "help string", creatable through a class factory).
#define ORTOLM_CLASSES(C)                                                                   \
  C(OrvaneTolm, "{21B8A548-1A14-4390-8014-0EE26D49B191}", "OrvaneTolm.OrvaneTolm.1",        \
    "OrvaneTolm.OrvaneTolm", "OrvaneTolm Class", "", true)                                  \
  C(OrvaneTolmOutputChannel, "{6FB2E9DB-53A5-4354-B78F-CAAF75D3B82F}",                      \
    "OrvaneTolm.OutputChannel.1", "OrvaneTolm.OutputChannel", "OrvaneTolmOutputChannel Class", \
    "IviDCPwrOutputChannel repeated capability class.", false)

#define ORTOLM_DEFINE_CLASS_IDS(Class, clsidText, progId, viProgId, ...)   \
  inline constexpr CLSID CLSID_##Class = MakeGuid(clsidText);             \
  inline constexpr std::string_view kProgId_##Class = progId;             \
  inline constexpr std::string_view kVersionIndependentProgId_##Class = viProgId;
ORTOLM_CLASSES(ORTOLM_DEFINE_CLASS_IDS)
#undef ORTOLM_DEFINE_CLASS_IDS

// The type library "IVI OrvaneTolm 1.0 Type Library" (library OrvaneTolmLib).
inline constexpr GUID LIBID_OrvaneTolmLib = MakeGuid("{6021CCDA-F26B-4C81-BD38-A48F989CCE9A}");

// The library's exports. CoCreateInstance reaches DllGetClassObject by itself;
// a program may also ask it for the class factory directly.
ORTOLM_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
ORTOLM_API HRESULT DllCanUnloadNow();
ORTOLM_API HRESULT DllRegisterServer();
ORTOLM_API HRESULT DllUnregisterServer();
ORTOLM_API HRESULT DllInstall(BOOL bInstall, const OLECHAR* pszCmdLine);

#endif  // ORTOLM_WITHOUT_CXX20
