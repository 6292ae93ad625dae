// OrvaneTolmOutputChannel: one output of the instrument, an instance of the
// repeated capability "OutputChannel". Only the driver creates it (at
// Initialize, one per discovered output); clients reach it through the
// Outputs collections. Everything but its name, index and simulation store
// is its driver's (CRepCap forwards).
#pragma once

#include <string>

#include "core/classes/ClassTemplates.h"
#include "core/classes/HookMacros.h"

class CVisaComSession;
class OrvaneTolmOutputChannel;

// The hooks with their default bodies (the channel class overrides the custom ones).
class OrvaneTolmOutputChannelHooks : public _RepCap<OrvaneTolmOutputChannel> {
 public:
  ORTOLM_DECLARE_DEFAULT_HOOKS(OrvaneTolmOutputChannel)
};

class OrvaneTolmOutputChannel : public OrvaneTolmOutputChannelHooks {
 public:
  OrvaneTolmOutputChannel() = default;

  static const CLSID& GetObjectCLSID() { return CLSID_OrvaneTolmOutputChannel; }

  ORTOLM_DECLARE_BODIES(OrvaneTolmOutputChannel)

  const std::string& GetClassName() const override;
  // A channel has no nested repeated capabilities.
  RepCapDescriptorTable GetRepCapDescriptors() override { return {}; }
  // The driver's embedded session; null when the channel is detached.
  virtual CVisaComSession* GetVisaComSession();
};

// "OrvaneTolmOutputChannel": the channel class's name, the child-map key of the channels.
const std::string& GetOutputChannelClassName();

// The factory of the output-channel repeated capability: a new channel with
// one reference, or null when it cannot be created.
CRepCap* CreateOutputChannel();
