// Stand-ins for the two COM classes: the real COM roots and adapters, with
// bodies that record which body ran and with which arguments.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "core/adapters/ComRoots.h"

namespace fake {

struct BodyCall {
  std::string body;
  std::vector<std::string> args;
};

// The last body call on this thread and the result bodies return.
inline thread_local BodyCall g_lastCall;
inline thread_local HRESULT g_bodyResult = S_OK;

template <class T>
std::string Show(T value) {
  std::ostringstream out;
  if constexpr (std::is_pointer_v<T>)
    out << "ptr:" << reinterpret_cast<std::uintptr_t>(value);
  else if constexpr (std::is_enum_v<T>)
    out << static_cast<long long>(value);
  else
    out << value;
  return out.str();
}

template <class... A>
HRESULT Record(const char* body, A... args) {
  g_lastCall = BodyCall{body, {Show(args)...}};
  return g_bodyResult;
}

class Driver : public OrvaneTolmComRoot<Driver> {
 public:
  ORTOLM_DECLARE_BODIES(OrvaneTolm)
};

class Channel : public OrvaneTolmOutputChannelComRoot<Channel> {
 public:
  ORTOLM_DECLARE_BODIES(OrvaneTolmOutputChannel)
};

}  // namespace fake
