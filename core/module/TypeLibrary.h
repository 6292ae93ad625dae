// The compiled-in type library of the driver (library OrvaneTolmLib): the 13
// enumerations, 17 interfaces and 2 classes of the type library in library
// order, and the IVI interfaces it imports, all built from the interface
// member lists. The objects are process-wide and immortal: AddRef and Release
// keep no count, so a client may hold them as long as it likes.
#pragma once

#include <cstddef>

#include "ortolm/OrvaneTolm.h"
#include "ortolm/TypeInfo.h"

namespace ortolm {

// The library (AddRef'd into *out). E_POINTER for a null out.
HRESULT GetDriverTypeLib(ITypeLib** out);
// The type information of a type of the library or of an imported interface,
// by its id; TYPE_E_ELEMENTNOTFOUND for any other id, E_POINTER for a null out.
HRESULT GetDriverTypeInfo(REFGUID guid, ITypeInfo** out);

// The type information of a class of the library (the class information of
// IProvideClassInfo); TYPE_E_ELEMENTNOTFOUND for an id that names no class.
HRESULT GetClassTypeInfo(REFCLSID clsid, ITypeInfo** out) noexcept;

// Number of types the library itself holds (32).
std::size_t DriverTypeCount();

}  // namespace ortolm
