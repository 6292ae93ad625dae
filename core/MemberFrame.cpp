#include "core/MemberFrame.h"

#include "core/services/ErrorReporter.h"

namespace {

// The call context of a call that has no driver: the member itself.
class CSingleCallContext final : public ICallContextProvider {
 public:
  explicit CSingleCallContext(const CMethodDescriptor& descriptor) : m_descriptor(descriptor) {}
  const CMethodDescriptor* GetCurrentCallContext() override { return &m_descriptor; }

 private:
  const CMethodDescriptor& m_descriptor;
};

}  // namespace

HRESULT ReportWithoutDriver(const CMethodDescriptor& descriptor, ErrorId id, MessageInserts inserts) {
  CSingleCallContext context(descriptor);
  COrvaneTolmErrorReporter reporter(CLSID_OrvaneTolm, &context);
  return reporter.ReportErrorV(id, inserts);
}
