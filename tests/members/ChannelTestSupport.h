// The five instrument-specific interfaces of one output channel, for the
// channel member tables, and the call shapes those tables use.
#pragma once

#include "tests/members/MembersTestSupport.h"

namespace memberstest {

struct ChannelInterfaces {
  CComPtr<IOrvaneTolmOutputChannel> channel;
  CComPtr<IOrvaneTolmOutputChannelFunction> function;
  CComPtr<IOrvaneTolmOutputChannelLimit> limit;
  CComPtr<IOrvaneTolmOutputChannelOffTimer> offTimer;
  CComPtr<IOrvaneTolmOutputChannelProtection> protection;

  explicit ChannelInterfaces(IUnknown* output)
      : channel(As<IOrvaneTolmOutputChannel>(output)),
        function(As<IOrvaneTolmOutputChannelFunction>(output)),
        limit(As<IOrvaneTolmOutputChannelLimit>(output)),
        offTimer(As<IOrvaneTolmOutputChannelOffTimer>(output)),
        protection(As<IOrvaneTolmOutputChannelProtection>(output)) {}
};

using ChannelCall = std::function<Outcome(ChannelInterfaces&)>;

// A two-value query (MinMax, MeasureAll) with both caller values preset to
// -1 and -2: shows "first;second" as the call left them.
template <class F>
Outcome Pair(F&& call) {
  double first = -1;
  double second = -2;
  const HRESULT hr = call(&first, &second);
  return {hr, Show(first) + ";" + Show(second)};
}

}  // namespace memberstest

// A get of `T` through interface `ptr`, a put or method call, a two-value query.
#define CH_GET(ptr, Member, T) [](ChannelInterfaces& c) { return Out<T>([&](T* v) { return c.ptr->Member(v); }); }
#define CH_CALL(ptr, Member, ...) [](ChannelInterfaces& c) { return Do([&] { return c.ptr->Member(__VA_ARGS__); }); }
#define CH_PAIR(ptr, Member) \
  [](ChannelInterfaces& c) { return Pair([&](double* a, double* b) { return c.ptr->Member(a, b); }); }
#define CH_MEASURE(type) \
  [](ChannelInterfaces& c) { return Out<double>([&](double* v) { return c.channel->Measure(type, v); }); }
