// The driver's enumeration keyword tables, one converter per property key,
// and the registry that turns an enumeration type name into a converter.
// Every converter is built on its first request and lives until unload;
// callers never own the pointers returned here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "formatted_io/EnumCommand.h"

// One factory per enumeration: the converter for the property key (an empty
// key selects the factory's first property), or null for a key the
// enumeration does not serve.
#define ORTOLM_ENUM_COMMAND_FACTORIES(X) \
  X(IviDCPwrMeasurementType)             \
  X(IviDCPwrTriggerSource)               \
  X(ExternalAdvance)                     \
  X(ExternalLogic)                       \
  X(ExternalSource)                      \
  X(Klock)                               \
  X(MeasurementType)                     \
  X(OffTimerCvcc)                        \
  X(PonState)                            \
  X(Rlstate)                             \
  X(StartupPriority)                     \
  X(StatusPolarity)                      \
  X(TriggerSource)

// One keyword table of a converter: the key it is filed under ("" for all
// models, a model or a model family of the driver's model table) and its
// rows, value and keyword.
struct EnumKeywordRow {
  int32_t value;
  std::string_view keyword;
};
struct EnumKeywordTable {
  std::string_view modelKey;
  std::span<const EnumKeywordRow> rows;
};

// A converter over the tables, built as the driver's own are: the tables
// are filed by the driver's model table (a model key serves its model, a
// family key every model of the family).
template <class T>
std::unique_ptr<CEnumCommandConverter<T>> BuildEnumCommandConverter(std::span<const EnumKeywordTable> tables);

#define ORTOLM_DECLARE_ENUM_FACTORY(Name) \
  IEnumCommandConverter* Get##Name##CommandConverter(std::string_view propertyKey);
ORTOLM_ENUM_COMMAND_FACTORIES(ORTOLM_DECLARE_ENUM_FACTORY)
#undef ORTOLM_DECLARE_ENUM_FACTORY

// The boolean converter of the property key: one of its own for each of the
// thirteen boolean properties, one shared catch-all for every other key.
// Never null. Rows: 1 -> "1", -1 -> "1", 0 -> "0"; "1" reads as -1.
CEnumCommandConverter<int16_t>* GetVariantBoolCommandConverter(std::string_view propertyKey);

// The converter for an enumeration type name (any letter case) and the
// current call's property key "Interface.Property"; null when there is none.
IEnumCommandConverter* GetEnumCommandConverter(std::string_view typeName, std::string_view propertyKey);
