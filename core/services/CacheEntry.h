// The simulation value store: one entry per property key on each node, typed
// by the property's value type, with a valid flag that tree-wide invalidation
// clears.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "platform/com/HResult.h"

class CCacheEntryBase {
 public:
  CCacheEntryBase() = default;
  virtual ~CCacheEntryBase() = default;
  CCacheEntryBase(const CCacheEntryBase&) = delete;
  CCacheEntryBase& operator=(const CCacheEntryBase&) = delete;

  // Clears the valid flag and returns its previous value.
  virtual bool Invalidate() {
    const bool was = m_valid;
    m_valid = false;
    return was;
  }
  virtual void SetValid() { m_valid = true; }
  virtual bool IsValid() const { return m_valid; }

 private:
  bool m_valid = false;
};

template <class T>
class CCacheEntry : public CCacheEntryBase {
  static_assert(std::is_trivially_copyable_v<T>, "simulated values are plain values");

 public:
  T value{};  // meaningful only while the entry is valid

  // Copies the value to *out and returns true when valid; otherwise leaves
  // *out untouched and returns false.
  bool GetValue(T* out) const {
    if (!IsValid() || out == nullptr) return false;
    *out = value;
    return true;
  }
  // Stores the value and makes the entry valid.
  void Store(const T& v) {
    value = v;
    SetValid();
  }
};

// A node's store: property key (exact, case-sensitive) -> owned entry.
class CCacheMap {
 public:
  // The entry under the key, created invalid when missing; never null.  A key
  // already holding an entry of another value type is a programming error:
  // CHrException(E_UNEXPECTED).
  template <class T>
  CCacheEntry<T>* GetCacheEntry(std::string_view key) {
    auto it = m_entries.find(key);
    if (it == m_entries.end())
      it = m_entries.emplace(std::string(key), std::make_unique<CCacheEntry<T>>()).first;
    auto* entry = dynamic_cast<CCacheEntry<T>*>(it->second.get());
    if (entry == nullptr) ThrowHr(E_UNEXPECTED);
    return entry;
  }
  // The entry under the key, or null (nothing is created).
  CCacheEntryBase* Find(std::string_view key) const {
    auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : it->second.get();
  }
  // Clears every entry's valid flag; the entries stay.
  void InvalidateAll() {
    for (auto& [key, entry] : m_entries) entry->Invalidate();
  }
  // Deletes every entry.
  void Clear() { m_entries.clear(); }
  std::size_t Size() const { return m_entries.size(); }

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::unique_ptr<CCacheEntryBase>, KeyHash, std::equal_to<>> m_entries;
};
