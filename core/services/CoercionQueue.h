// The driver's queue of coercion records, oldest first, read by
// IIviDriverOperation::GetNextCoercionRecord.  Nothing in the driver adds
// records today; Add exists for completeness and keeps at most the maximum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

class CCoercionQueue {
 public:
  explicit CCoercionQueue(int32_t maximum) : m_maximum(maximum < 0 ? 0 : maximum) {}

  // Appends a record; false (and nothing added) when the queue is full.
  bool Add(std::string record);
  // Removes and returns the oldest record; "" when the queue is empty.
  std::string TakeNext();
  std::size_t Count() const { return m_records.size(); }
  int32_t Maximum() const { return m_maximum; }

 private:
  std::deque<std::string> m_records;
  int32_t m_maximum;
};
