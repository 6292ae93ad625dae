// Type information of the driver's classes, interfaces and enumerations: a
// reduced form of the OLE Automation type-information interfaces that serves
// the compiled-in type library, and the class-information interfaces of the
// driver class.
//
// ITypeInfo here keeps what a client asks of a type: its attributes, names and
// help strings, its implemented or inherited interfaces and its enumeration
// values. Member ids are 0-based positions: the n-th function an interface
// declares (vtable order after its base's), or the n-th value of an enumeration;
// MEMBERID_NIL names the type itself.
#pragma once

#include "ortolm/detail/RequireCxx20.h"
#ifndef ORTOLM_WITHOUT_CXX20

#include "ortolm/ComTypes.h"

enum TYPEKIND : int32_t {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};

enum SYSKIND : int32_t { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

using MEMBERID = LONG;
using HREFTYPE = DWORD;
inline constexpr MEMBERID MEMBERID_NIL = -1;

// Type flags (TYPEATTR::wTypeFlags).
inline constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
inline constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
// Implemented-interface flags of a class (GetImplTypeFlags).
inline constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  TYPEKIND typekind;
  WORD cFuncs;      // functions an interface declares itself
  WORD cVars;       // values of an enumeration
  WORD cImplTypes;  // interfaces of a class; 1 for an interface with a base other than IUnknown
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
};

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

struct ITypeLib;

inline constexpr IID IID_ITypeInfo = MakeGuid("{00020401-0000-0000-C000-000000000046}");
inline constexpr IID IID_ITypeLib = MakeGuid("{00020402-0000-0000-C000-000000000046}");
inline constexpr IID IID_IProvideClassInfo = MakeGuid("{B196B283-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IProvideClassInfo2 = MakeGuid("{A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}");

struct ITypeInfo : IUnknown {
  // *ppTypeAttr is freed with ReleaseTypeAttr. E_POINTER for a null out.
  virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
  // Name, help string, help context and help file of the type (MEMBERID_NIL) or
  // of a member; each out pointer may be null. TYPE_E_ELEMENTNOTFOUND for a
  // member id out of range.
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                   BSTR* pBstrHelpFile) = 0;
  // The value of the index-th value of an enumeration.
  virtual HRESULT GetEnumValue(UINT index, LONG* pValue) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
  // A class's index-th interface, or an interface's base (index 0).
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
  // The library of the type and the type's index in it; E_FAIL for a type the
  // library only imports.
  virtual HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;

 protected:
  ~ITypeInfo() = default;
};
ORTOLM_INTERFACE_IID(ITypeInfo, IUnknown, IID_ITypeInfo)

struct ITypeLib : IUnknown {
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
  // TYPE_E_ELEMENTNOTFOUND when the library holds no type of that id.
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTInfo) = 0;
  // *ppTLibAttr is freed with ReleaseTLibAttr.
  virtual HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;
  // index -1: the library itself.
  virtual HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                   BSTR* pBstrHelpFile) = 0;

 protected:
  ~ITypeLib() = default;
};
ORTOLM_INTERFACE_IID(ITypeLib, IUnknown, IID_ITypeLib)

struct IProvideClassInfo : IUnknown {
  // The type information of the object's class.
  virtual HRESULT GetClassInfo(ITypeInfo** ppTI) = 0;

 protected:
  ~IProvideClassInfo() = default;
};
ORTOLM_INTERFACE_IID(IProvideClassInfo, IUnknown, IID_IProvideClassInfo)

inline constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

struct IProvideClassInfo2 : IProvideClassInfo {
  // GUIDKIND_DEFAULT_SOURCE_DISP_IID: the class's default event source
  // interface; other kinds are E_INVALIDARG.
  virtual HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};
ORTOLM_INTERFACE_IID(IProvideClassInfo2, IProvideClassInfo, IID_IProvideClassInfo2)

inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHr(0x8002802Bu);

#endif  // ORTOLM_WITHOUT_CXX20
