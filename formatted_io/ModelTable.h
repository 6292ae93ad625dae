// The instrument models the driver supports, each with its model family.
// Built once per process on first use; read-only afterwards.  Model and family
// names compare exactly (byte for byte). It sits below the driver core because
// the enumeration command tables read it too.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formatted_io/EnumCommand.h"

struct ModelFamilyPair {
  std::string_view Model;
  std::string_view Family;  // empty: the model belongs to no family
};

// The enumeration command tables read it to file a table keyed by a model or
// a family (IModelKeyLookup).
class CModelTable final : public IModelKeyLookup {
 public:
  using ModelSet = std::unordered_map<std::string, std::string>;  // model -> family

  // Fills both maps from the pairs in order (a model met again takes the later family).
  explicit CModelTable(std::span<const ModelFamilyPair> pairs);

  bool IsModelSupported(std::string_view model) const;
  // false when the family is unknown.
  bool ModelInFamily(std::string_view model, std::string_view family) const;
  // The model's family, or null for an unknown model.
  const std::string* FamilyOf(std::string_view model) const;
  // The models of a family (no defined order), or null for an unknown family.
  const ModelSet* ModelsOf(std::string_view family) const;

  // IModelKeyLookup
  bool IsModel(std::string_view key) const override { return IsModelSupported(key); }
  bool GetFamilyModels(std::string_view key, std::vector<std::string>* models) const override;

  const std::unordered_map<std::string, ModelSet>& FamilyModels() const { return m_familyModels; }
  const std::unordered_map<std::string, std::string>& ModelFamilies() const { return m_modelFamilies; }

 private:
  std::unordered_map<std::string, ModelSet> m_familyModels;
  std::unordered_map<std::string, std::string> m_modelFamilies;
};

// The nine (model, family) pairs of the driver, in table order.
std::span<const ModelFamilyPair> DriverModelPairs();

// The one model table of the process (thread-safe first build).
const CModelTable& GetModelTable();
