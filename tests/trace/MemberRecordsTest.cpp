// Every member of every interface of the driver can be traced from its own
// argument types: one "Method" per member, one "Parameter" per parameter,
// named as the member table names them.
#include <gtest/gtest.h>

#include <tuple>

#include "TraceTestSupport.h"
#include "core/adapters/MemberTable.h"

namespace {

using namespace tracetest;

// A value of the argument type: zero for values, a null BSTR, and for
// pointers the address of a zero (or null) variable.
template <class T>
struct Arg {
  T value{};
  T get() { return value; }
};
template <class T>
struct Arg<T*> {
  T target{};
  T* get() { return &target; }
};
template <>
struct Arg<BSTR> {
  BSTR get() { return nullptr; }
};

template <class... T>
size_t TraceMember(CTraceFile& file, const ortolm::MemberInfo& info) {
  std::tuple<Arg<T>...> args;
  HRESULT result = S_OK;
  std::apply(
      [&](auto&... arg) {
        CMethodTrace trace(&file, info.interfaceName, info.memberName, result, CTraceSignature{info.Params()},
                           arg.get()...);
      },
      args);
  return sizeof...(T);
}

size_t Count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MemberRecordsTest, EveryMemberIsTracedFromItsArgumentTypes) {
  TempDir dir;
  EnvScope iviRoot("IVI_STANDARD_ROOT_DIR", dir.path().c_str());
  CTraceFile trace;
  StartTracing(trace, dir);
  size_t members = 0;
  size_t parameters = 0;
#define ORTOLM_TRACE_MEMBER_(ctx, I, Mem, N, P)                                                 \
  ++members;                                                                                    \
  parameters += TraceMember<ORTOLM_PTYPES_##N P>(trace, ortolm::members::I##_##Mem);
#define ORTOLM_TRACE_INTERFACE_(I, ...) ORTOLM_MEMBERS_##I(ORTOLM_TRACE_MEMBER_, ~)
  ORTOLM_IVIDRIVER_INTERFACES(ORTOLM_TRACE_INTERFACE_)
  ORTOLM_IVIDCPWR_INTERFACES(ORTOLM_TRACE_INTERFACE_)
  ORTOLM_ORVANETOLM_INTERFACES(ORTOLM_TRACE_INTERFACE_)
#undef ORTOLM_TRACE_INTERFACE_
#undef ORTOLM_TRACE_MEMBER_
  trace.CloseFile();
  const std::string text = ReadFile(dir / "run.xml");
  EXPECT_EQ(members, std::size(ortolm::kAllMembers));
  EXPECT_EQ(Count(text, "<Method "), members);
  EXPECT_EQ(Count(text, "<Parameter "), parameters);
  EXPECT_EQ(Count(text, "<HRESULT Value=\"0x00000000\"/>"), members);
  // A few kinds, as the member lists declare them.
  EXPECT_NE(text.find("<Method Name=\"WriteBytes\" Interface=\"IOrvaneTolmSystem\""), std::string::npos);
  EXPECT_NE(text.find("<Parameter Name=\"*Buffer\" Direction=\"In\" NumDims=\"0\"/>"), std::string::npos);
  EXPECT_NE(text.find("<Parameter Name=\"val\" Direction=\"Out\" Value=\"0\" DataType=\"Int64\"/>"), std::string::npos);
  EXPECT_NE(text.find("<Parameter Name=\"val\" Direction=\"Out\" Value=\"(interface)\" DataType=\"IUnknown\"/>"),
            std::string::npos);
  EXPECT_NE(text.find("<Parameter Name=\"Min\" Direction=\"Out\" Value=\"0\" DataType=\"Double\"/>"),
            std::string::npos);
  EXPECT_NE(text.find("<Parameter Name=\"MemoryNo\" Direction=\"In\" Value=\"0\" DataType=\"Int32\"/>"),
            std::string::npos);
}

}  // namespace
