/*
 * A bounded first-in, first-out queue: Add appends at the back until the maximum is reached, and
 * TakeNext removes from the front.
 */
#include "core/services/CoercionQueue.h"

#include <utility>

bool CCoercionQueue::Add(std::string record) {
  // The maximum is never negative because the constructor raises it to 0, so the cast to an
  // unsigned type cannot wrap; a maximum of 0 refuses each record.
  if (m_records.size() >= static_cast<std::size_t>(m_maximum)) return false;
  m_records.push_back(std::move(record));
  return true;
}

std::string CCoercionQueue::TakeNext() {
  if (m_records.empty()) return {};
  std::string oldest = std::move(m_records.front());
  m_records.pop_front();
  return oldest;
}
