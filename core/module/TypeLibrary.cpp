/*
 * Serves the library's type information from compile-time tables through ITypeLib and ITypeInfo.
 * The same macro lists build the TypeIndex values and the rows of kTypes, so one integer serves as
 * table row, type index and reference handle. CTypeInfo holds just that integer and reads its row
 * on each call; CTypeLib answers for the library as a whole. Imported interfaces follow the
 * library's own types in the table: they are reached through references or GetDriverTypeInfo, not
 * through a library index.
 */
#include "core/module/TypeLibrary.h"

#include <array>
#include <new>
#include <span>
#include <string_view>

#include "core/adapters/MemberTable.h"

namespace ortolm {
namespace {

struct LibraryAttributes {
  std::string_view name;
  std::string_view helpString;
  std::string_view helpFile;
  WORD major;
  WORD minor;
  LCID lcid;
};

// Filled by position, so the order of the macro's arguments has to match the order of the fields
// above.
constexpr LibraryAttributes kLibrary = {
#define ORTOLM_TYPELIB_ATTRIBUTES(name, help, helpFile, major, minor, lcid) name, help, helpFile, major, minor, lcid
#include "resources/TypeLibrary.def"
#undef ORTOLM_TYPELIB_ATTRIBUTES
};

// Positions of the types: the library's own in library order (enumerations,
// interfaces, classes), then the interfaces it imports.
#define ORTOLM_TYPE_INDEX_(T, ...) kType_##T,
enum TypeIndex : int {
  ORTOLM_ORVANETOLM_ENUMS(ORTOLM_TYPE_INDEX_)
  ORTOLM_ORVANETOLM_INTERFACES(ORTOLM_TYPE_INDEX_)
  ORTOLM_CLASSES(ORTOLM_TYPE_INDEX_)
  kOwnTypeCount,
  // Steps the numbering back by one, because kOwnTypeCount itself used up a number. With 32 own
  // types this is 31, so the first imported interface gets 32, the row right after the last class.
  kFirstImported = kOwnTypeCount - 1,
  ORTOLM_IVIDRIVER_INTERFACES(ORTOLM_TYPE_INDEX_)
  ORTOLM_IVIDCPWR_INTERFACES(ORTOLM_TYPE_INDEX_)
  kTypeCount,
  // Negative, so it cannot be mistaken for a row of kTypes.
  kType_IUnknown = -1,  // the base no table entry stands for
};
#undef ORTOLM_TYPE_INDEX_

struct EnumValue {
  std::string_view name;
  LONG value;
};

// Which spans are filled depends on the kind. The others stay empty, so the range checks in
// CTypeInfo refuse a question that does not fit the kind, without testing the kind itself.
struct TypeEntry {
  std::string_view name;
  GUID guid;
  TYPEKIND kind;
  std::string_view help;
  WORD flags;
  std::span<const MemberInfo* const> functions;  // interfaces
  std::span<const EnumValue> values;             // enumerations
  std::span<const int> refs;                     // classes: interfaces; interfaces: base
  std::span<const int> refFlags;                 // classes: IMPLTYPEFLAG_* per interface
};

// Member tables of the interfaces, value tables of the enumerations, interface
// lists of the classes.
#define ORTOLM_FUNCTION_(ctx, I, Mem, N, P) &members::I##_##Mem,
// The base is looked up as a TypeIndex name, so a base interface must be in one of the lists or be
// IUnknown; otherwise the build fails.
#define ORTOLM_INTERFACE_TABLES_(I, Base, ...)                                             \
  constexpr const MemberInfo* kFunctions_##I[] = {ORTOLM_MEMBERS_##I(ORTOLM_FUNCTION_, ~)}; \
  constexpr int kBase_##I[] = {kType_##Base};
ORTOLM_ORVANETOLM_INTERFACES(ORTOLM_INTERFACE_TABLES_)
ORTOLM_IVIDRIVER_INTERFACES(ORTOLM_INTERFACE_TABLES_)
ORTOLM_IVIDCPWR_INTERFACES(ORTOLM_INTERFACE_TABLES_)
#undef ORTOLM_INTERFACE_TABLES_
#undef ORTOLM_FUNCTION_

#define ORTOLM_ENUM_ROW_(Name, Value) {#Name, Value},
#define ORTOLM_ENUM_TABLE_(E, ...) constexpr EnumValue kValues_##E[] = {ORTOLM_ENUM_##E(ORTOLM_ENUM_ROW_)};
ORTOLM_ORVANETOLM_ENUMS(ORTOLM_ENUM_TABLE_)
#undef ORTOLM_ENUM_TABLE_
#undef ORTOLM_ENUM_ROW_

#define ORTOLM_CLASS_REF_(ctx, I) kType_##I,
#define ORTOLM_CLASS_REF_FLAG_(ctx, I) 0,
#define ORTOLM_CLASS_TABLES_(C, ...)                                                   \
  constexpr int kImpl_##C[] = {ORTOLM_CLASS_INTERFACES_##C(ORTOLM_CLASS_REF_, ~)};      \
  constexpr auto kImplFlags_##C = [] {                                                 \
    std::array<int, std::size(kImpl_##C)> flags{};                                     \
    flags[0] = IMPLTYPEFLAG_FDEFAULT; /* the default interface is the first */         \
    return flags;                                                                      \
  }();
ORTOLM_CLASSES(ORTOLM_CLASS_TABLES_)
#undef ORTOLM_CLASS_TABLES_
#undef ORTOLM_CLASS_REF_FLAG_
#undef ORTOLM_CLASS_REF_

// An interface's base is a reference only when it is not IUnknown.
constexpr std::span<const int> BaseRefs(const int (&base)[1]) {
  // The span points into the array passed in, which must live as long as kTypes. An interface
  // directly on IUnknown thus reports no base, and any other reports one.
  return base[0] == kType_IUnknown ? std::span<const int>() : std::span<const int>(base);
}

#define ORTOLM_ENUM_ENTRY_(E, guidText, help) \
  {#E, MakeGuid(guidText), TKIND_ENUM, help, 0, {}, kValues_##E, {}, {}},
#define ORTOLM_INTERFACE_ENTRY_(I, Base, iidText, help, ...) \
  {#I, IID_##I, TKIND_INTERFACE, help, kInterfaceFlags, kFunctions_##I, {}, BaseRefs(kBase_##I), {}},
#define ORTOLM_CLASS_ENTRY_(C, clsidText, progId, viProgId, description, help, creatableByFactory) \
  {#C, CLSID_##C, TKIND_COCLASS, help, TYPEFLAG_FCANCREATE, {}, {}, kImpl_##C, kImplFlags_##C},

// Can stand after the macro that uses it, because that macro is expanded only in the table below.
constexpr WORD kInterfaceFlags = TYPEFLAG_FOLEAUTOMATION;
// The lists must come in the same order as in TypeIndex, since a type's kType_ value is used as
// its row here. The assertion below compares only the counts, so two swapped lists would pass it
// and mix up the references.
constexpr TypeEntry kTypes[] = {
    ORTOLM_ORVANETOLM_ENUMS(ORTOLM_ENUM_ENTRY_)
    ORTOLM_ORVANETOLM_INTERFACES(ORTOLM_INTERFACE_ENTRY_)
    ORTOLM_CLASSES(ORTOLM_CLASS_ENTRY_)
    ORTOLM_IVIDRIVER_INTERFACES(ORTOLM_INTERFACE_ENTRY_)
    ORTOLM_IVIDCPWR_INTERFACES(ORTOLM_INTERFACE_ENTRY_)
};
#undef ORTOLM_CLASS_ENTRY_
#undef ORTOLM_INTERFACE_ENTRY_
#undef ORTOLM_ENUM_ENTRY_

static_assert(std::size(kTypes) == kTypeCount);
// Imported interfaces are not counted. Adding or removing an own type stops the build here until
// the number is brought up to date.
static_assert(kOwnTypeCount == 32, "13 enumerations, 17 interfaces and 2 classes");

// A BSTR out parameter that may be null; E_OUTOFMEMORY when the copy fails.
HRESULT PutText(BSTR* out, std::string_view text) {
  if (!out) return S_OK;
  *out = NarrowToBstr(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT PutDocumentation(std::string_view name, std::string_view doc, BSTR* pName, BSTR* pDoc, DWORD* pContext,
                         BSTR* pHelpFile) {
  // All outputs are cleared before the first copy, so that the cleanup below can tell a copied
  // string from one not reached yet.
  if (pName) *pName = nullptr;
  if (pDoc) *pDoc = nullptr;
  if (pHelpFile) *pHelpFile = nullptr;
  if (pContext) *pContext = 0;
  HRESULT hr = PutText(pName, name);
  if (SUCCEEDED(hr)) hr = PutText(pDoc, doc);
  if (SUCCEEDED(hr)) hr = PutText(pHelpFile, kLibrary.helpFile);
  // Gives all or nothing: if the help file's copy fails, the name and description already copied
  // are freed and set to null, and the caller has nothing to release.
  if (FAILED(hr)) {
    for (BSTR* p : {pName, pDoc, pHelpFile}) {
      if (p && *p) {
        SysFreeString(*p);
        *p = nullptr;
      }
    }
  }
  return hr;
}

class CTypeLib;

// The process-wide objects keep no count: they live as long as the module.
class CTypeInfo final : public ITypeInfo {
 public:
  CTypeInfo() = default;
  // The infos are default-constructed as an array, so each gets its row afterwards; until then it
  // would answer for row 0.
  void Bind(int index) noexcept { m_index = index; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_ITypeInfo) return E_NOINTERFACE;
    *ppv = static_cast<ITypeInfo*>(this);
    return S_OK;
  }
  // Fixed answers that match no real count. They let callers and smart pointers pair their calls
  // as usual without ending a static object.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  // Hands out a new record that the caller must give back through ReleaseTypeAttr. The counts come
  // from the spans, so an enumeration reports its values but no functions and no references.
  HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) override {
    if (!ppTypeAttr) return E_POINTER;
    const TypeEntry& t = Entry();
    *ppTypeAttr = new (std::nothrow) TYPEATTR{t.guid,
                                              kLibrary.lcid,
                                              t.kind,
                                              static_cast<WORD>(t.functions.size()),
                                              static_cast<WORD>(t.values.size()),
                                              static_cast<WORD>(t.refs.size()),
                                              t.flags,
                                              0,
                                              0};
    return *ppTypeAttr ? S_OK : E_OUTOFMEMORY;
  }
  void ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { delete pTypeAttr; }

  HRESULT GetDocumentation(MEMBERID memid, BSTR* pName, BSTR* pDoc, DWORD* pContext, BSTR* pHelpFile) override {
    const TypeEntry& t = Entry();
    // MEMBERID_NIL, which asks about the type itself, is -1, so it must be tested before negative
    // ids are refused.
    if (memid == MEMBERID_NIL) return PutDocumentation(t.name, t.help, pName, pDoc, pContext, pHelpFile);
    if (memid < 0) return TYPE_E_ELEMENTNOTFOUND;
    // A member id is the position in the type's table. No type fills both functions and values, so
    // trying one after the other is unambiguous; a class has neither and ends in not found.
    const auto i = static_cast<std::size_t>(memid);
    if (i < t.functions.size())
      return PutDocumentation(t.functions[i]->memberName, {}, pName, pDoc, pContext, pHelpFile);
    if (i < t.values.size()) return PutDocumentation(t.values[i].name, {}, pName, pDoc, pContext, pHelpFile);
    return TYPE_E_ELEMENTNOTFOUND;
  }

  // Takes the position of the enumerator in its table, not its numeric value. For other kinds the
  // table is empty and any index is refused.
  HRESULT GetEnumValue(UINT index, LONG* pValue) override {
    if (!pValue) return E_POINTER;
    const TypeEntry& t = Entry();
    if (index >= t.values.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pValue = t.values[index].value;
    return S_OK;
  }

  // A class gives the default flag for index 0 and zero for its other interfaces. An interface has
  // a base but no flag list, so its base gets zero rather than a read past the end.
  HRESULT GetImplTypeFlags(UINT index, INT* pFlags) override {
    if (!pFlags) return E_POINTER;
    const TypeEntry& t = Entry();
    if (index >= t.refs.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pFlags = index < t.refFlags.size() ? t.refFlags[index] : 0;
    return S_OK;
  }

  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override {
    if (!pRefType) return E_POINTER;
    const TypeEntry& t = Entry();
    // Having passed this check, the handle given out is the referenced type's row in kTypes, which
    // GetRefTypeInfo of any info object can turn back into an object.
    if (index >= t.refs.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pRefType = static_cast<HREFTYPE>(t.refs[index]);
    return S_OK;
  }

  HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
  HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;

 private:
  const TypeEntry& Entry() const noexcept { return kTypes[m_index]; }
  int m_index = 0;
};

// One info object per row, imported interfaces included, so that a reference to an imported base
// also finds its object.
struct Objects {
  std::array<CTypeInfo, kTypeCount> infos;
  Objects() {
    for (int i = 0; i < kTypeCount; ++i) infos[static_cast<std::size_t>(i)].Bind(i);
  }
};

Objects& TheObjects() {
  static Objects objects;
  return objects;
}

// Checks against the whole table, not just the own types; callers that must keep to the library's
// own types check that first.
HRESULT InfoAt(std::size_t index, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (index >= std::size(kTypes)) return TYPE_E_ELEMENTNOTFOUND;
  *out = &TheObjects().infos[index];
  return S_OK;
}

class CTypeLib final : public ITypeLib {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_ITypeLib) return E_NOINTERFACE;
    *ppv = static_cast<ITypeLib*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  // Counts the own types only, and the index checks in this class use the same limit, so a caller
  // looping up to this count does not meet imported interfaces.
  UINT GetTypeInfoCount() override { return kOwnTypeCount; }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    if (index >= kOwnTypeCount) return TYPE_E_ELEMENTNOTFOUND;
    return InfoAt(index, ppTInfo);
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
    if (!pTKind) return E_POINTER;
    if (index >= kOwnTypeCount) return TYPE_E_ELEMENTNOTFOUND;
    *pTKind = kTypes[index].kind;
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    // Stops before the imported interfaces: their GUIDs are not found here, though
    // GetDriverTypeInfo does find them.
    for (std::size_t i = 0; i < kOwnTypeCount; ++i)
      if (kTypes[i].guid == guid) return InfoAt(i, ppTInfo);
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) override {
    if (!ppTLibAttr) return E_POINTER;
    *ppTLibAttr = new (std::nothrow)
        TLIBATTR{LIBID_OrvaneTolmLib, kLibrary.lcid, SYS_WIN64, kLibrary.major, kLibrary.minor, 0};
    return *ppTLibAttr ? S_OK : E_OUTOFMEMORY;
  }
  void ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { delete pTLibAttr; }
  HRESULT GetDocumentation(INT index, BSTR* pName, BSTR* pDoc, DWORD* pContext, BSTR* pHelpFile) override {
    // By the ITypeLib convention, -1 asks about the library itself, so it is handled before the
    // range check.
    if (index == -1) return PutDocumentation(kLibrary.name, kLibrary.helpString, pName, pDoc, pContext, pHelpFile);
    if (index < 0 || index >= kOwnTypeCount) return TYPE_E_ELEMENTNOTFOUND;
    const TypeEntry& t = kTypes[static_cast<std::size_t>(index)];
    return PutDocumentation(t.name, t.help, pName, pDoc, pContext, pHelpFile);
  }
};

CTypeLib& TheLibrary() {
  static CTypeLib library;
  return library;
}

HRESULT CTypeInfo::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) {
  // The handle is used as a row number; one outside the table, including a negative value that
  // becomes huge in the cast, fails the range check in InfoAt.
  return InfoAt(static_cast<std::size_t>(hRefType), ppTInfo);
}

HRESULT CTypeInfo::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
  if (!ppTLib) return E_POINTER;
  *ppTLib = nullptr;
  // An imported interface has no index in this library, so the call fails with a null library and
  // leaves pIndex untouched.
  if (m_index >= kOwnTypeCount) return E_FAIL;
  *ppTLib = &TheLibrary();
  if (pIndex) *pIndex = static_cast<UINT>(m_index);
  return S_OK;
}

}  // namespace

HRESULT GetDriverTypeLib(ITypeLib** out) {
  if (!out) return E_POINTER;
  *out = &TheLibrary();
  return S_OK;
}

HRESULT GetDriverTypeInfo(REFGUID guid, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Searches the whole table, so the bases of the driver's interfaces can be asked for as well.
  for (std::size_t i = 0; i < std::size(kTypes); ++i)
    if (kTypes[i].guid == guid) return InfoAt(i, out);
  return TYPE_E_ELEMENTNOTFOUND;
}

std::size_t DriverTypeCount() { return kOwnTypeCount; }

}  // namespace ortolm

namespace ortolm {

HRESULT GetClassTypeInfo(REFCLSID clsid, ITypeInfo** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Holds the object until the checks are done, so the early returns need no cleanup and leave the
  // output null.
  CComPtr<ITypeInfo> info;
  HRESULT hr = GetDriverTypeInfo(clsid, &info);
  if (FAILED(hr)) return hr;
  TYPEATTR* attr = nullptr;
  hr = info->GetTypeAttr(&attr);
  if (FAILED(hr)) return hr;
  // The kind is copied out first, because ReleaseTypeAttr deletes the record. The GUID of an
  // interface or enumeration is in the table too, so it is turned down here with the same code as
  // an unknown one.
  const bool isClass = attr->typekind == TKIND_COCLASS;
  info->ReleaseTypeAttr(attr);
  if (!isClass) return TYPE_E_ELEMENTNOTFOUND;
  *out = info.Detach();
  return S_OK;
}

}  // namespace ortolm
