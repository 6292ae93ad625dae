// The attribute space of the C API: for each of the 100 attribute ids its
// name, value type, level and the callbacks that read and write it through
// the COM driver. The table is built once, on first use, by whichever thread
// comes first (the others wait), and is only read afterwards; a lookup takes
// no lock and allocates nothing.
#pragma once

#include <string_view>

#include "ortolm/ortolm.h"

namespace ortolm::ivic {

// The code of an attribute's value type.
enum class AttributeType : ViInt32 {
  kInt32 = 1,
  kInt64 = 2,
  kReal64 = 3,
  kBoolean = 4,
  kSession = 5,
  kString = 6,
};

enum class AttributeLevel { kDriver, kChannel, kNone };

template <class T>
using AttributeGetter = ViStatus (*)(ViSession vi, ViConstString channelName, T* value);
using StringAttributeGetter = ViStatus (*)(ViSession vi, ViConstString channelName, ViInt32 bufferSize, ViChar value[]);
template <class T>
using AttributeSetter = ViStatus (*)(ViSession vi, ViConstString channelName, T value);

// A callback of any signature; it is called only as the signature its row's
// type gives (AttributeGetter<ViInt32> for kInt32, ...).
using AnyCallback = void (*)();

struct AttributeEntry {
  ViAttr id;
  std::string_view name;
  AttributeType type;
  AttributeLevel level;
  AnyCallback getter;  // null: write-only
  AnyCallback setter;  // null: read-only
};

// The row of an id, or null.
const AttributeEntry* FindAttribute(ViAttr id);
// The number of rows (100 once built).
std::size_t AttributeCount();
// Calls f(entry) for every row, in id order.
template <class F>
void ForEachAttribute(F&& f);

// Records `status` with its fixed text (placeholders left as they are) for
// the session and returns it.
ViStatus ReportAttributeError(ViSession vi, ViStatus status) noexcept;

// The rows in id order; used by ForEachAttribute.
const AttributeEntry* AttributeRows(std::size_t& count);

template <class F>
void ForEachAttribute(F&& f) {
  std::size_t count = 0;
  const AttributeEntry* rows = AttributeRows(count);
  for (std::size_t i = 0; i < count; ++i) f(rows[i]);
}

}  // namespace ortolm::ivic
