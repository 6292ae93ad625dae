/*
 * Builds, walks and tears down the driver's object tree, and gives each node its instrument
 * exchange and error reports. Attach links a node, resets it and creates its children, which
 * attach in turn, so one call on the root builds the whole tree. ReleaseChildren undoes this from
 * the top down. Commands and reply formats reach the session through the pending stacks: a caller
 * pushes the texts, then SendCommand or QueryCommandV reads the tops. Reports go to the driver's
 * reporter, and most fall back to a plain HRESULT when the node reaches none.
 */
#include "core/Node.h"

#include <utility>

#include "core/RepCap.h"
#include "errors/MessageTable.h"
#include "formatted_io/ModelTable.h"
#include "formatted_io/EnumFormatting.h"

namespace {

// The text of an empty pending stack.
const std::string& EmptyText() {
  // A static object, because TopPendingCommand returns a reference that must stay valid after the
  // call.
  static const std::string empty;
  return empty;
}

}  // namespace

// The node starts with a lock of its own, so GetDriverLock has something to return before Attach.
// A child swaps it for the root's; the root keeps it.
CNode::CNode() : m_lock(std::make_shared<CCriticalSection>()) {}

// The map holds raw pointers, so destruction drops none of the references counted there.
// ReleaseChildren has to run first.
CNode::~CNode() = default;

// --- model checks --------------------------------------------------------------

bool CNode::IsModelSupported() { return IsInitialized() && GetModelTable().IsModelSupported(GetModel()); }

bool CNode::IsModelInFamily(std::string_view family) { return IsInitialized() && ModelInFamily(GetModel(), family); }

// The initialized check comes first and short-circuits, so GetModel is not called on an
// uninitialized node.
bool CNode::IsModel(std::string_view model) { return IsInitialized() && GetModel() == model; }

bool CNode::ModelInFamily(std::string_view model, std::string_view family) {
  return GetModelTable().ModelInFamily(model, family);
}

// --- the tree --------------------------------------------------------------------

HRESULT CNode::GetDynamicRepCapNames(std::string_view, std::vector<std::string>&) { return S_OK; }

// The links must be set first, because CreateRepCapChildren hands GetRoot() on to each new
// instance. OnReset runs before the node has created its children, and each child resets itself in
// its own Attach. On failure the links and the arrays of earlier descriptors stay in place;
// ReleaseChildren clears them.
HRESULT CNode::Attach(CNode* root, CNode* parent) {
  SetRoot(root);
  SetParent(parent);
  // A child serialises on its driver's lock from now on.
  if (root != nullptr && root != this) m_lock = root->m_lock;
  OnReset();
  HRESULT hr = S_OK;
  for (const CRepCapDescriptor* descriptor : GetRepCapDescriptors()) {
    // A null entry ends the table, even when more entries follow it.
    if (descriptor == nullptr) break;
    hr = CreateRepCapChildren(*descriptor);
    if (FAILED(hr)) break;
  }
  return hr;
}

HRESULT CNode::CreateRepCapChildren(const CRepCapDescriptor& descriptor) {
  std::vector<std::string> names;
  if (descriptor.StaticNames != nullptr) {
    for (std::string& name : descriptor.StaticNames(*this, descriptor)) {
      // An empty name ends the static list: "A", "", "B" yields only "A". Dynamic names are still
      // appended afterwards.
      if (name.empty()) break;
      names.push_back(std::move(name));
    }
  }
  std::vector<std::string> dynamicNames;
  HRESULT hr = GetDynamicRepCapNames(descriptor.Name, dynamicNames);
  // Nothing has been created yet, so an array stored earlier under this name stays untouched.
  if (FAILED(hr)) return hr;
  for (std::string& name : dynamicNames) names.push_back(std::move(name));

  std::vector<CNode*> array;
  // With the room reserved, push_back cannot reallocate and throw between the factory call and the
  // storing of its reference, which would leak the instance.
  array.reserve(names.size());
  try {
    for (size_t k = 0; k < names.size() && SUCCEEDED(hr); ++k) {
      CRepCap* instance = descriptor.Factory != nullptr ? descriptor.Factory() : nullptr;
      if (instance == nullptr) {
        hr = E_OUTOFMEMORY;
        break;
      }
      array.push_back(instance);  // takes over the factory's reference
      // The index is zero-based and runs on across both lists: two static names and one dynamic
      // name get 0, 1 and 2.
      instance->SetInstance(names[k], static_cast<int32_t>(k));
      // A failure ends the loop through its condition. The failing instance is already in the
      // array, so it is released with the others.
      hr = instance->Attach(GetRoot(), this);
    }
  } catch (...) {
    ReleaseArray(array);
    throw;
  }
  if (FAILED(hr)) {
    // None of the instances is kept: nothing else would ever reach them.
    ReleaseArray(array);
    return hr;
  }
  auto it = m_children.find(descriptor.Name);
  if (it != m_children.end()) {
    // The new array is in the map before the old instances are released, so a lookup made during
    // their release does not meet a dying pointer. With no names at all an empty array is stored,
    // and FindChildren then returns an empty vector rather than null.
    std::vector<CNode*> old = std::exchange(it->second, std::move(array));
    ReleaseArray(old);
  } else {
    m_children.emplace(std::string(descriptor.Name), std::move(array));
  }
  return hr;
}

// Works from the top down: a child is initialized before its own children. Repeated capabilities
// come in the map's name order, not descriptor order. Children already initialized are left as
// they are when a later one fails.
HRESULT CNode::InitializeChildren() {
  for (auto& [name, array] : m_children) {
    for (CNode* child : array) {
      HRESULT hr = child->OnInitialize();
      if (SUCCEEDED(hr)) hr = child->InitializeChildren();
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT CNode::CloseChildren() {
  HRESULT first = S_OK;
  for (auto& [name, array] : m_children) {
    for (CNode* child : array) {
      HRESULT hr = child->CloseChildren();
      if (SUCCEEDED(hr)) hr = child->OnClose();
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
  }
  return first;
}

void CNode::ResetChildren() {
  OnReset();
  for (auto& [name, array] : m_children)
    for (CNode* child : array) child->ResetChildren();
}

// A client may still hold a child, so its links are cleared before the array's reference is
// dropped. The pointer must not be used after Release, which may destroy the child.
void CNode::ReleaseArray(std::vector<CNode*>& array) {
  for (CNode* child : array) {
    child->ReleaseChildren();
    child->GetNodeUnknown()->Release();
  }
  array.clear();
}

HRESULT CNode::ReleaseChildren() {
  HRESULT first = S_OK;
  // Moving the map out first means that a nested or repeated call finds no children and cannot
  // release one twice.
  auto children = std::exchange(m_children, {});
  for (auto& [name, array] : children) {
    for (CNode* child : array) {
      const HRESULT hr = child->ReleaseChildren();
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
      child->GetNodeUnknown()->Release();
    }
  }
  // Afterwards IsRoot is false even for the driver, until Attach runs again. The shared lock is
  // kept, so the node can still be locked.
  SetRoot(nullptr);
  SetParent(nullptr);
  return first;
}

void CNode::InvalidateCacheTree() {
  m_cache.InvalidateAll();
  for (auto& [name, array] : m_children)
    for (CNode* child : array) child->InvalidateCacheTree();
}

// The pointer leads into the map. It dangles after ReleaseChildren, while CreateRepCapChildren
// replaces the vector's contents behind it.
const std::vector<CNode*>* CNode::FindChildren(std::string_view repCapName) const {
  auto it = m_children.find(repCapName);
  return it == m_children.end() ? nullptr : &it->second;
}

std::string CNode::GetQualifiedName() { return {}; }

// --- pending texts and the execute operations --------------------------------

const std::string& CNode::TopPendingCommand() const {
  // The depth marks the top, not the vector's size: after two pushes and one pop the vector still
  // has two strings, and the top is index 0.
  return m_commandDepth == 0 ? EmptyText() : m_commands[m_commandDepth - 1];
}

std::string_view CNode::TopPendingReplyFormat() const {
  if (m_replyFormats.empty()) return {};
  const CPendingReply& top = m_replyFormats.back();
  // The view of a text entry points into the stack, so a later push or pop of a reply format can
  // invalidate it.
  return top.parsed ? top.parsed->Text() : std::string_view(top.text);
}

CFormatRef CNode::TopPendingReply(std::string& storage) const {
  if (!m_replyFormats.empty() && m_replyFormats.back().parsed) return *m_replyFormats.back().parsed;
  storage = TopPendingReplyFormat();
  return storage;
}

// The pending texts are used in place: nothing pushes on the stacks while the
// session runs (only a member's frame and hooks push, before they call it).
HRESULT CNode::SendCommand() {
  IIoSession* session = OpenSession();
  if (session == nullptr) return NotConnected();
  return session->WriteString(TopPendingCommand(), true, kKeepTimeout);
}

HRESULT CNode::SendCommandNoPoll() {
  IIoSession* session = OpenSession();
  if (session == nullptr) return NotConnected();
  return session->WriteStringNoPoll(TopPendingCommand(), true, kKeepTimeout);
}

// Doubles each percent sign, so "50%" becomes "50%%". The reserve leaves room for four of them
// before the string has to grow.
std::string CNode::LiteralFormat(std::string_view text) {
  std::string format;
  format.reserve(text.size() + 4);
  for (char c : text) {
    format += c;
    if (c == '%') format += '%';
  }
  return format;
}

HRESULT CNode::QueryCommandV(int timeout, CArgCursor& targets) {
  IIoSession* session = OpenSession();
  if (session == nullptr) return NotConnected();
  // The session's query discards a reply that came after an earlier exchange
  // gave up, writes the command (literally) with END, reads the reply into
  // the targets and polls the status.
  const CFormat commandFormat(CFormat::VerbatimText{}, TopPendingCommand());
  // Declared ahead of the format reference, which may refer to it, so that it lives through the
  // whole exchange.
  std::string replyText;
  const CFormatRef replyFormat = TopPendingReply(replyText);
  // The cursor is passed by reference and advances as values are read. Two targets and a one-value
  // reply leave one remaining, which turns a success into an error; a reply that already failed is
  // not reported a second time.
  HRESULT hr = CheckedReply(session->QueryV(commandFormat, replyFormat, targets, timeout));
  // The reply ended before every directive with a target ran.
  if (SUCCEEDED(hr) && targets.remaining() > 0) hr = ReporterOrThrow().ReportUnexpectedResponse();
  return hr;
}

HRESULT CNode::CheckedReply(HRESULT hr) {
  // The readers refuse a reply their directive cannot read with a bare
  // E_UNEXPECTED; a failure of the session itself comes with its own code.
  return hr == E_UNEXPECTED ? ReportError(kErrorUnexpectedResponse) : hr;
}

// --- error reports ------------------------------------------------------------------

IErrorReporter& CNode::ReporterOrThrow() {
  IErrorReporter* reporter = GetErrorReporter();
  // The result is a reference and cannot express a missing reporter, so this throws where the
  // Report methods return a code.
  if (reporter == nullptr) ThrowHr(kHrNotConnected);
  return *reporter;
}

HRESULT CNode::NotConnected() {
  IErrorReporter* reporter = GetErrorReporter();
  return reporter ? reporter->ReportNotConnected() : kHrNotConnected;
}

// Without a reporter the caller still gets the failure code that belongs to the id, only without
// error information or inserts.
HRESULT CNode::ReportError(ErrorId id, MessageInserts inserts) {
  IErrorReporter* reporter = GetErrorReporter();
  return reporter ? reporter->ReportErrorV(id, inserts) : ErrorIdHResult(id);
}

HRESULT CNode::ReportErrorWithText(ErrorId id, std::string_view extra, MessageInserts inserts) {
  IErrorReporter* reporter = GetErrorReporter();
  return reporter ? reporter->ReportErrorWithTextV(id, extra, inserts) : ErrorIdHResult(id);
}

// Widening keeps the unsigned value: 255 is reported as 255, not -1.
HRESULT CNode::ReportInvalidValueByte(std::string_view method, std::string_view parameter, uint8_t value) {
  return ReportInvalidValueLong(method, parameter, value);
}

HRESULT CNode::ReportInvalidValueShort(std::string_view method, std::string_view parameter, int16_t value) {
  return ReportInvalidValueLong(method, parameter, value);
}

HRESULT CNode::ReportInvalidValueLong(std::string_view method, std::string_view parameter, int32_t value) {
  IErrorReporter* reporter = GetErrorReporter();
  return reporter ? reporter->ReportInvalidNumber(method, parameter, value, "%d") : kHrInvalidValue;
}

// The widened value shows the float's real digits: 0.1f prints as 0.100000001490116 with "%.15g".
HRESULT CNode::ReportInvalidValueFloat(std::string_view method, std::string_view parameter, float value) {
  return ReportInvalidValueDouble(method, parameter, value);
}

HRESULT CNode::ReportInvalidValueDouble(std::string_view method, std::string_view parameter, double value) {
  IErrorReporter* reporter = GetErrorReporter();
  // Fifteen significant digits keep decimal input readable: 0.1 prints as 0.1, where seventeen
  // would give 0.10000000000000001.
  return reporter ? reporter->ReportInvalidReal(method, parameter, value, "%.15g") : kHrInvalidValue;
}

HRESULT CNode::ReportInvalidValueString(std::string_view method, std::string_view parameter,
                                        std::string_view value) {
  IErrorReporter* reporter = GetErrorReporter();
  return reporter ? reporter->ReportInvalidString(method, parameter, value) : kHrInvalidValue;
}

HRESULT CNode::ReportInvalidValueBstr(std::string_view method, std::string_view parameter, BSTR value) {
  IErrorReporter* reporter = GetErrorReporter();
  return reporter ? reporter->ReportInvalidWideString(method, parameter, value) : kHrInvalidValue;
}

// Call it before anything else replaces the thread's error information, which supplies the
// description.
HRESULT CNode::ReportIoError() {
  IErrorReporter* reporter = GetErrorReporter();
  return reporter ? reporter->ReportIoError() : kHrIoError;
}

HRESULT CNode::ReportIoTimeoutError() {
  IErrorReporter* reporter = GetErrorReporter();
  return reporter ? reporter->ReportIoTimeout() : ErrorIdHResult(kErrorIoTimeout);
}
