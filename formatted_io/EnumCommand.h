// Enumeration command tables: value <-> SCPI keyword, one table per model,
// family or all models, and the converter that picks the table of the
// driver's current model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/win/Text.h"

namespace enum_detail {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
struct StringEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, StringEqual>;

}  // namespace enum_detail

// What the table store needs to know of the driver's model table: whether a
// key names a model, and which models a family has. The driver's model table
// implements it (formatted_io/ModelTable.h) and the driver's converters are
// built with it; NoModelKeys() knows no model and no family.
class IModelKeyLookup {
 public:
  virtual bool IsModel(std::string_view key) const = 0;
  // True and the family's models in *models when key names a family.
  virtual bool GetFamilyModels(std::string_view key, std::vector<std::string>* models) const = 0;

 protected:
  ~IModelKeyLookup() = default;
};

const IModelKeyLookup& NoModelKeys();

// Base of every model-keyed table. The key names one model, one family, or
// is empty (the table serves every model).
class CModelBasedType {
 public:
  explicit CModelBasedType(std::string key) : m_key(std::move(key)) {}
  virtual ~CModelBasedType() = default;
  CModelBasedType(const CModelBasedType&) = delete;
  CModelBasedType& operator=(const CModelBasedType&) = delete;

  const std::string& Key() const { return m_key; }

  // Asked of a family table when one of the family's models already has
  // a table: true keeps that table.
  virtual bool YieldsTo(const CModelBasedType* /*existing*/) const { return true; }

 private:
  std::string m_key;
};

// Construction record of one row: the value and its keywords; the first
// keyword is the one written, all of them are accepted on reading.
template <class T>
struct CEnumCommandEntry {
  T value{};
  std::vector<std::string> keywords;
};

// One value <-> keyword table.
template <class T>
class CEnumCommand : public CModelBasedType {
 public:
  CEnumCommand(std::string key, std::vector<CEnumCommandEntry<T>> entries) : CModelBasedType(std::move(key)) {
    for (auto& entry : entries) {
      // A later entry with the same value decides the keyword written;
      // the last entry listing a keyword decides the value read.
      m_toKeyword[entry.value] = entry.keywords.empty() ? std::string() : entry.keywords.front();
      for (auto& keyword : entry.keywords) m_toValue[keyword] = entry.value;
    }
    for (const auto& [keyword, value] : m_toValue) {
      (void)value;
      if (static_cast<int32_t>(keyword.size()) > m_maxLength) m_maxLength = static_cast<int32_t>(keyword.size());
    }
  }

  const std::string* KeywordOf(T value) const {
    auto it = m_toKeyword.find(value);
    return it == m_toKeyword.end() ? nullptr : &it->second;
  }
  const T* ValueOf(std::string_view keyword) const {
    auto it = m_toValue.find(keyword);
    return it == m_toValue.end() ? nullptr : &it->second;
  }
  // Length of the longest accepted keyword; 0 for an empty table.
  int32_t GetMaxCommandLength() const { return m_maxLength; }

 private:
  std::unordered_map<T, std::string> m_toKeyword;
  enum_detail::StringMap<T> m_toValue;
  int32_t m_maxLength = 0;
};

// Tables filed by model name (or the empty key, or another key). The map
// refers to tables; the owned list alone owns them, each once. A driver has
// a handful of models, so the keys are looked through in order: cheaper than
// hashing the model's name twice on every conversion.
template <class TTable>
class CModelBasedMap {
  static_assert(std::is_base_of_v<CModelBasedType, TTable>);

 public:
  void AddTables(const IModelKeyLookup& models, std::vector<std::unique_ptr<TTable>> tables) {
    for (auto& table : tables) {
      const std::string& key = table->Key();
      if (key.empty() || models.IsModel(key)) {
        File(key, table.get());
      } else {
        std::vector<std::string> familyModels;
        if (models.GetFamilyModels(key, &familyModels)) {
          for (const auto& model : familyModels) {
            const TTable** filed = Slot(model);
            if (filed == nullptr)
              File(model, table.get());
            else if (!table->YieldsTo(*filed))
              *filed = table.get();
          }
        }
        // A key that names neither a model nor a family is never
        // selected; the table is still owned and destroyed with us.
      }
      m_owned.push_back(std::move(table));
    }
  }

  const TTable* Find(std::string_view key) const {
    for (const auto& [filedKey, table] : m_byKey)
      if (filedKey == key) return table;
    return nullptr;
  }
  const std::vector<std::unique_ptr<TTable>>& Owned() const { return m_owned; }

 private:
  const TTable** Slot(std::string_view key) {
    for (auto& [filedKey, table] : m_byKey)
      if (filedKey == key) return &table;
    return nullptr;
  }
  // Files `table` under `key`, in place of a table filed there before.
  void File(std::string_view key, const TTable* table) {
    if (const TTable** filed = Slot(key)) *filed = table;
    else m_byKey.emplace_back(std::string(key), table);
  }

  std::vector<std::pair<std::string, const TTable*>> m_byKey;
  std::vector<std::unique_ptr<TTable>> m_owned;
};

// Converter interface: never deleted through it.
class IEnumCommandConverter {
 public:
  // The keyword of the value in the model's table; false (output
  // untouched) when the value has none.
  virtual bool CommandFromValue(std::string_view model, int32_t value, std::string* command) const = 0;
  // The value of the trimmed text in the model's table; false (output
  // untouched) when the text is no keyword.
  virtual bool ValueFromCommand(std::string_view model, std::string_view command, int32_t* value) const = 0;
  // Longest accepted keyword over all tables handed to the converter.
  virtual int32_t GetMaxCommandLength() const = 0;

 protected:
  ~IEnumCommandConverter() = default;
};

template <class T>
class CEnumCommandConverter final : public IEnumCommandConverter {
 public:
  using Table = CEnumCommand<T>;

  explicit CEnumCommandConverter(std::vector<std::unique_ptr<Table>> tables,
                                 const IModelKeyLookup& models = NoModelKeys()) {
    // Every table handed over counts, also one the map does not enter.
    for (const auto& table : tables)
      if (table && table->GetMaxCommandLength() >= m_maxLength) m_maxLength = table->GetMaxCommandLength();
    m_tables.AddTables(models, std::move(tables));
  }

  // The model's own table, else the all-models table, else null.
  const Table* FindCommandTable(std::string_view model) const {
    if (const Table* table = m_tables.Find(model)) return table;
    return m_tables.Find(std::string_view());
  }

  bool CommandFromValue(std::string_view model, int32_t value, std::string* command) const override {
    const Table* table = FindCommandTable(model);
    if (!table) return false;
    const std::string* keyword = table->KeywordOf(Narrow(value));
    if (!keyword) return false;
    if (command) *command = *keyword;
    return true;
  }

  bool ValueFromCommand(std::string_view model, std::string_view command, int32_t* value) const override {
    T found{};
    if (!Lookup(model, command, &found)) return false;
    if (value) *value = static_cast<int32_t>(found);
    return true;
  }

  int32_t GetMaxCommandLength() const override { return m_maxLength; }

  // The reply trimmed of white space, looked up exactly in the model's
  // table; the value is stored only when found. A null converter matches
  // nothing.
  static bool LookupValue(const CEnumCommandConverter* converter, std::string_view model, std::string_view reply,
                          T* value) {
    return converter && converter->Lookup(model, reply, value);
  }

 private:
  // The 16-bit instance narrows the value and sign-extends it, so 65535
  // and -1 are the same value; the others take the value unchanged.
  static T Narrow(int32_t value) { return static_cast<T>(value); }

  bool Lookup(std::string_view model, std::string_view text, T* value) const {
    const Table* table = FindCommandTable(model);
    if (!table) return false;
    const T* found = table->ValueOf(TrimView(text));
    if (!found) return false;
    if (value) *value = *found;
    return true;
  }

  int32_t m_maxLength = 0;
  CModelBasedMap<Table> m_tables;
};

extern template class CEnumCommand<int16_t>;
extern template class CEnumCommand<int32_t>;
extern template class CEnumCommandConverter<int16_t>;
extern template class CEnumCommandConverter<int32_t>;
