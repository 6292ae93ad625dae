/*
 * Turns a member's names and C++ argument types into the constant attribute text of its trace
 * records. CTraceMember::Build runs once per member under a lock and calls CTraceMemberText::Of,
 * which settles each parameter's name, type and direction and has CTraceParameterText::Make escape
 * them. The result is published through an atomic pointer, so later calls read it without the
 * lock.
 */
#include "trace/TraceMember.h"

#include <algorithm>
#include <memory>

#include "trace/TraceText.h"

namespace {

// Indexed by TraceParameterDirection, so the order must match that enum's values 0, 1, 2.
constexpr std::string_view kDirections[] = {"In", "Out", "InOut"};

// The type names of the trace, by VARIANT type.
struct TypeNameRow {
  VARTYPE vt;
  std::string_view name;
};
constexpr TypeNameRow kTypeNames[] = {
    {VT_I2, "Int16"},           {VT_I4, "Int32"},     {VT_INT, "Int32"},
    {VT_R4, "Single"},          {VT_R8, "Double"},    {VT_BSTR, "String"},
    {VT_DISPATCH, "IDispatch"}, {VT_BOOL, "Boolean"}, {VT_VARIANT, "VARIANT"},
    {VT_UNKNOWN, "IUnknown"},   {VT_I1, "Char"},      {VT_UI1, "Byte"},
    {VT_UI2, "UInt16"},         {VT_UI4, "UInt32"},   {VT_I8, "Int64"},
    {VT_UI8, "UInt64"},
};

void AppendAttribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendEscapedAttribute(out, value);
  out += '"';
}

}  // namespace

std::string_view TraceTypeName(VARTYPE vt) noexcept {
  const VARTYPE base = vt & VT_TYPEMASK;
  for (const TypeNameRow& row : kTypeNames)
    if (row.vt == base) return row.name;
  return "(unknown)";
}

CTraceParameterText CTraceParameterText::Make(std::string_view name, TraceParameterDirection direction, VARTYPE vt,
                                              bool isArray) {
  CTraceParameterText text;
  AppendAttribute(text.Head, "Name", name);
  AppendAttribute(text.Head, "Direction", kDirections[direction]);
  if (!isArray) {
    // A value's record is split around the value: Head stops inside the open quote and Tail starts
    // by closing it, so the caller adds only escaped value text. For a double, Tail is `"
    // DataType="Double"`.
    text.Head += " Value=\"";
    text.Tail += "\" DataType=\"";
    text.Tail += TraceTypeName(vt);
    text.Tail += '"';
  }
  text.Direction = direction;
  text.Vt = vt;
  text.IsArray = isArray;
  return text;
}

std::string CTraceMemberText::MakeMethodAttributes(std::string_view interfaceName, std::string_view methodName) {
  std::string text;
  AppendAttribute(text, "Name", methodName);
  AppendAttribute(text, "Interface", interfaceName);
  return text;
}

CTraceMemberText CTraceMemberText::Of(std::string_view interfaceName, std::string_view methodName,
                                      CTraceSignature signature, std::span<const CTraceArgType> types) {
  CTraceMemberText text;
  text.MethodAttributes = MakeMethodAttributes(interfaceName, methodName);
  const size_t count = std::min(types.size(), kTraceMaxParameters);
  text.Parameters.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    const CTraceArgType& type = types[k];
    // A parameter beyond the supplied names gets an empty name, not an out-of-range read.
    std::string name(k < signature.Names.size() ? signature.Names[k] : std::string_view());
    auto vt = static_cast<VARTYPE>(type.Vt);
    // Only the base type is replaced, so VT_BYREF survives: a flagged SHORT* goes from
    // VT_BOOL|VT_BYREF to VT_I2|VT_BYREF and is still read at exit.
    if (type.Short && k < 32 && ((signature.Int16Params >> k) & 1u) != 0)
      vt = static_cast<VARTYPE>((vt & ~VT_TYPEMASK) | VT_I2);
    if (type.ArrayRef && name != "val") {
      // The array a pointer hands in (WriteBytes' Buffer): an In record of the array itself.
      name.insert(0, 1, '*');
      vt = VT_ARRAY;
    }
    // Must follow the array case above, which drops VT_BYREF and thereby makes the record "In".
    const TraceParameterDirection direction = (vt & VT_BYREF) ? TraceParameterOut : TraceParameterIn;
    text.Parameters.push_back(CTraceParameterText::Make(name, direction, vt, (vt & VT_ARRAY) != 0));
  }
  return text;
}

const CTraceMemberText& CTraceMember::Build() const {
  std::lock_guard<std::mutex> guard(m_building);
  // Another thread may have built the text while this one waited; the mutex already orders that
  // store, so a relaxed load is enough.
  if (const CTraceMemberText* text = m_text.load(std::memory_order_relaxed)) return *text;
  auto text = std::make_unique<const CTraceMemberText>(
      CTraceMemberText::Of(m_interfaceName, m_methodName, m_signature, m_types));
  // Release pairs with the acquire load in Text(), so a reader that sees the pointer also sees the
  // finished strings.
  m_text.store(text.get(), std::memory_order_release);
  return *text.release();  // kept for the life of the process
}
