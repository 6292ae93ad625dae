/*
 * Holds the same model and family pairs in two indexes, model to family and family to its models,
 * and answers lookups from them. The constructor fills both and the queries only read, each making
 * a std::string of its key to match the maps' key type. GetModelTable builds the shared instance
 * from DriverModelPairs.
 */
#include "formatted_io/ModelTable.h"

#include <array>

CModelTable::CModelTable(std::span<const ModelFamilyPair> pairs) {
  for (const ModelFamilyPair& pair : pairs) {
    std::string model(pair.Model);
    std::string family(pair.Family);
    // A model without a family stays out of this map but enters the next, so it is still
    // supported. This must come first: the line below moves both strings away.
    if (!family.empty()) m_familyModels[family].insert_or_assign(model, family);
    m_modelFamilies.insert_or_assign(std::move(model), std::move(family));
  }
}

bool CModelTable::IsModelSupported(std::string_view model) const {
  return m_modelFamilies.find(std::string(model)) != m_modelFamilies.end();
}

bool CModelTable::ModelInFamily(std::string_view model, std::string_view family) const {
  const ModelSet* models = ModelsOf(family);
  return models != nullptr && models->find(std::string(model)) != models->end();
}

const std::string* CModelTable::FamilyOf(std::string_view model) const {
  auto it = m_modelFamilies.find(std::string(model));
  return it == m_modelFamilies.end() ? nullptr : &it->second;
}

const CModelTable::ModelSet* CModelTable::ModelsOf(std::string_view family) const {
  auto it = m_familyModels.find(std::string(family));
  return it == m_familyModels.end() ? nullptr : &it->second;
}

bool CModelTable::GetFamilyModels(std::string_view key, std::vector<std::string>* models) const {
  const ModelSet* family = ModelsOf(key);
  if (family == nullptr) return false;
  // A null `models` only asks whether the family exists; otherwise names are appended to what the
  // vector holds.
  if (models != nullptr)
    for (const auto& [model, name] : *family) models->push_back(model);
  return true;
}

std::span<const ModelFamilyPair> DriverModelPairs() {
  // Static storage, because the returned span refers to this array after the call.
  static constexpr std::array<ModelFamilyPair, 9> kPairs{{
      {"TQV-A1", "DefaultFamily"},
      {"TQV-A2", "DefaultFamily"},
      {"TQV-B1", "DefaultFamily"},
      {"TQV-B2", "DefaultFamily"},
      {"TQV-C1", "DefaultFamily"},
      {"TQV-D1", "DefaultFamily"},
      {"TQV-E1", "DefaultFamily"},
      {"TQV-F1", "DefaultFamily"},
      {"TQV-G1", "DefaultFamily"},
  }};
  return kPairs;
}

const CModelTable& GetModelTable() {
  static const CModelTable table(DriverModelPairs());
  return table;
}
