// What the module's object map needs of the classes: the creation function
// of the creatable driver class, defined with the driver class.
#pragma once

#include "ortolm/ComTypes.h"

// Creates a driver object (class OrvaneTolm), alone when outer is null or as
// part of the aggregate of outer, and hands back its interface riid in *ppv
// (CreateComObject semantics).
HRESULT CreateOrvaneTolmInstance(IUnknown* outer, REFIID riid, void** ppv);
