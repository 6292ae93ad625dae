// CNode: the base of every object of the driver's tree, the driver root
// (CDriver) and each repeated-capability instance (CRepCap).
//
// A node has
// - links to the root of its tree and to its parent. The links never count
//   references: the driver holds its children (the child arrays count one
//   reference each), a child only points back. So a client that drops the
//   driver without Close does not leave the driver and its channels keeping
//   each other alive; the driver detaches its children (clears their links)
//   before it goes.
// - the driver's one lock. Every member body of the driver and of its
//   channels holds it for the whole call (GetDriverLock); a channel shares
//   the lock object of the driver it was attached to and keeps it alive, so
//   a channel kept after its driver is gone still locks something valid.
// - the child map (repeated-capability name -> instances in creation order),
// - the two pending-text stacks through which a member body hands its
//   formatted command text and its reply format to the member's hook,
// - the node's simulation value store,
// - the forwarders to the driver state (implemented by CDriver, forwarded by
//   CRepCap), the model checks, the typed error reports and the facade over
//   the driver's instrument session.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/CallContext.h"
#include "errors/IErrorReporter.h"
#include "core/RepCapDescriptor.h"
#include "core/services/CacheEntry.h"
#include "formatted_io/ArgCursor.h"
#include "io/IInstrErrorPoller.h"
#include "io/IIoSession.h"
#include "platform/com/Com.h"
#include "platform/win/Lock.h"

class CDriver;
class CCoercionQueue;
class IDriverTrace;

class CNode : public IInstrErrorPoller, public ICallContextProvider {
 public:
  CNode();
  ~CNode() override;
  CNode(const CNode&) = delete;
  CNode& operator=(const CNode&) = delete;

  // --- COM identity -----------------------------------------------------------

  // The controlling unknown of the concrete COM object.
  virtual IUnknown* GetNodeUnknown() = 0;
  // One of the object's own interfaces, AddRef'd (the object's interface
  // map, not an outer object's): E_NOINTERFACE and null when it has none.
  virtual HRESULT QueryOwnInterface(REFIID riid, void** ppv) = 0;

  // --- lifecycle and links ------------------------------------------------------

  // Initialize runs it after the driver identified the instrument, and for
  // every child (InitializeChildren).
  virtual HRESULT OnInitialize() = 0;
  // Close runs it (driver) and CloseChildren for every child after its own children.
  virtual HRESULT OnClose() = 0;
  // The driver of the node: the driver itself, or a channel's driver; null
  // for a channel that is not attached to a driver.
  virtual CDriver* GetDriver() = 0;
  virtual CNode* GetRootNode() = 0;
  // Run by Attach after linking and by ResetChildren.
  virtual void OnReset() {}

  // The links (never counted; see above).
  void SetRoot(CNode* root) { m_root = root; }
  void SetParent(CNode* parent) { m_parent = parent; }
  bool IsRoot() const { return m_root == this; }
  CNode* GetRoot() const { return m_root; }
  CNode* GetParent() const { return m_parent; }

  // The driver's one recursive lock (see above).
  CCriticalSection& GetDriverLock() const { return *m_lock; }
  // The same lock, shared: for what must serialise on it and may outlive the node.
  const std::shared_ptr<CCriticalSection>& SharedDriverLock() const { return m_lock; }

  // --- forwarders to the driver state (CDriver answers, a channel forwards) ----

  virtual IDriverTrace* GetTraceFile() = 0;
  // The driver's instrument session object, open or not.
  virtual IIoSession* GetIoSession() = 0;
  // Whether the driver's session is open (a simulated Initialize opens none).
  virtual bool IsSessionOpen() = 0;
  // The driver's session while it is open, else null.
  IIoSession* OpenSession() { return IsSessionOpen() ? GetIoSession() : nullptr; }
  // Error 12 ("A connection to the instrument has not been established."),
  // with error information when the node reaches a reporter.
  HRESULT NotConnected();
  virtual IErrorReporter* GetErrorReporter() = 0;
  virtual const std::string& GetClassName() const = 0;
  virtual std::string GetModel() = 0;
  virtual std::string GetResourceDescriptor() = 0;
  virtual std::string GetInitOption(std::string_view name) = 0;
  virtual std::string GetDriverSetupOption(std::string_view key) = 0;
  virtual bool GetConfigBool(std::string_view name, bool& out) = 0;
  virtual bool GetConfigDouble(std::string_view name, double& out) = 0;
  virtual bool GetConfigLong(std::string_view name, int32_t& out) = 0;
  virtual bool GetConfigString(std::string_view name, std::string& out) = 0;
  // Copies the setting into *out (VariantCopy); false when there is none.
  virtual bool GetConfigVariant(std::string_view name, VARIANT* out) = 0;
  virtual std::string GetPhysicalName(std::string_view name) = 0;
  virtual std::string GetVirtualName(std::string_view name) = 0;
  virtual std::string MapNestedRepCapName(std::string_view repCapName, std::string_view name) = 0;
  virtual bool IsInitialized() = 0;
  virtual bool GetCacheFlag() = 0;
  virtual bool GetInterchangeCheckFlag() = 0;
  virtual bool GetQueryInstrumentStatusFlag() = 0;
  virtual bool GetRangeCheckFlag() = 0;
  virtual bool GetRecordCoercionsFlag() = 0;
  virtual bool GetSimulateFlag() = 0;
  virtual CCoercionQueue* GetCoercionQueue() = 0;

  // --- model checks (exact, case-sensitive names) ---------------------------

  // False when not initialized; else whether the model is one of the table's.
  bool IsModelSupported();
  // False when not initialized; else ModelInFamily(current model, family).
  bool IsModelInFamily(std::string_view family);
  // False when not initialized; else current model == model.
  bool IsModel(std::string_view model);
  static bool ModelInFamily(std::string_view model, std::string_view family);

  // --- repeated capabilities ---------------------------------------------------

  // The instance names found at run time for a repeated capability; none here.
  virtual HRESULT GetDynamicRepCapNames(std::string_view repCapName, std::vector<std::string>& names);
  virtual RepCapDescriptorTable GetRepCapDescriptors() = 0;

  // Links the node (root, parent, lock), resets it and creates its children.
  HRESULT Attach(CNode* root, CNode* parent);
  // Creates, names and attaches one instance per name (static, then dynamic).
  // Either every instance is attached and the array stored (replacing and
  // releasing an earlier one), or none is kept.
  HRESULT CreateRepCapChildren(const CRepCapDescriptor& descriptor);
  // OnInitialize, then InitializeChildren, of every child; first failure ends.
  HRESULT InitializeChildren();
  // CloseChildren, then OnClose, of every child; every child is closed, the
  // first failure is returned.
  HRESULT CloseChildren();
  // OnReset of the node, then ResetChildren of every child.
  void ResetChildren();
  // Detaches and releases every child (all of them, whatever one returns),
  // empties the child map and clears the node's own links; first failure.
  HRESULT ReleaseChildren();
  // Invalidates every cache entry of the node and of all its descendants.
  void InvalidateCacheTree();
  // The instances of a repeated capability in creation order, or null.
  const std::vector<CNode*>* FindChildren(std::string_view repCapName) const;

  // "" for the driver; a channel answers "OrvaneTolmOutputChannel[<name>]".
  virtual std::string GetQualifiedName();

  // --- pending texts ----------------------------------------------------------

  // The tops of the two stacks; "" when a stack is empty. A reply format is
  // pushed as text or as a format parsed once (a member row's, which lives
  // as long as the program). A command popped leaves its storage for the
  // next one pushed at that depth, so that a member formatting its command
  // into the new top (PushEmptyPendingCommand) allocates nothing once warm.
  const std::string& TopPendingCommand() const;
  std::string_view TopPendingReplyFormat() const;
  void PushPendingCommand(std::string text) { PushEmptyPendingCommand() = std::move(text); }
  // The new top, empty; valid until the next push.
  std::string& PushEmptyPendingCommand() {
    if (m_commandDepth == m_commands.size()) m_commands.emplace_back();
    std::string& top = m_commands[m_commandDepth++];
    top.clear();
    return top;
  }
  void PushPendingReplyFormat(std::string text) { m_replyFormats.push_back({std::move(text), nullptr}); }
  void PushPendingReplyFormat(const CFormat& parsed) { m_replyFormats.push_back({std::string(), &parsed}); }
  void PopPendingCommand() noexcept {
    if (m_commandDepth > 0) --m_commandDepth;
  }
  void PopPendingReplyFormat() noexcept {
    if (!m_replyFormats.empty()) m_replyFormats.pop_back();
  }
  size_t PendingCommandDepth() const { return m_commandDepth; }
  size_t PendingReplyFormatDepth() const { return m_replyFormats.size(); }

  // --- execute operations (the default hooks run these) ----------------------

  // The top command, unchanged, as one message with END; then the status poll.
  HRESULT SendCommand();
  HRESULT SendCommandNoPoll();
  // Discards an unread earlier reply, writes the top command literally with
  // END, then reads the reply with the top reply format into the targets
  // (in order), discards the rest of the reply and polls the status. A reply
  // that ends before every target got its value is error 23. Number targets
  // are written only when the whole reply was read: a failed or short reply
  // leaves no partly read value behind.
  template <class... Targets>
  HRESULT QueryCommand(int timeout, Targets... targets) {
    if constexpr (sizeof...(Targets) > 0 && (std::is_arithmetic_v<std::remove_pointer_t<Targets>> && ...)) {
      std::tuple<std::remove_pointer_t<Targets>...> values{};
      const HRESULT hr = std::apply(
          [&](auto&... value) {
            auto pack = MakeArgs(&value...);
            CArgCursor cursor = pack.Cursor();
            return QueryCommandV(timeout, cursor);
          },
          values);
      if (SUCCEEDED(hr)) {
        std::apply([&](const auto&... value) { ((targets ? void(*targets = value) : void()), ...); }, values);
      }
      return hr;
    } else {
      auto pack = MakeArgs(targets...);
      CArgCursor cursor = pack.Cursor();
      return QueryCommandV(timeout, cursor);
    }
  }
  HRESULT QueryCommandV(int timeout, CArgCursor& targets);
  // The result of an exchange that read a reply: a reply the reply format
  // could not read (the readers' bare E_UNEXPECTED) becomes error 23 with its
  // error information; anything else is returned unchanged.
  HRESULT CheckedReply(HRESULT hr);

  // --- simulation store -------------------------------------------------------

  template <class T>
  CCacheEntry<T>* GetCacheEntry(std::string_view key) {
    return m_cache.GetCacheEntry<T>(key);
  }
  CCacheMap& GetCacheMap() { return m_cache; }

  // --- error reports (through the driver's reporter) -------------------------

  HRESULT ReportError(ErrorId id, MessageInserts inserts = {});
  HRESULT ReportErrorWithText(ErrorId id, std::string_view extra, MessageInserts inserts = {});
  HRESULT ReportInvalidValueByte(std::string_view method, std::string_view parameter, uint8_t value);
  HRESULT ReportInvalidValueShort(std::string_view method, std::string_view parameter, int16_t value);
  HRESULT ReportInvalidValueLong(std::string_view method, std::string_view parameter, int32_t value);
  HRESULT ReportInvalidValueFloat(std::string_view method, std::string_view parameter, float value);
  HRESULT ReportInvalidValueDouble(std::string_view method, std::string_view parameter, double value);
  HRESULT ReportInvalidValueString(std::string_view method, std::string_view parameter, std::string_view value);
  HRESULT ReportInvalidValueBstr(std::string_view method, std::string_view parameter, BSTR value);
  // Errors 42 and 43 with the description of the thread's current error
  // information (which they take) as %1.
  HRESULT ReportIoError();
  HRESULT ReportIoTimeoutError();

  // --- session facade -----------------------------------------------------------
  // Each takes the open session (error 12 when there is none) and runs the
  // session operation named; timeouts in ms, -2 keeps the session's.

  HRESULT Clear();
  HRESULT ReadStatusByte(int32_t* status);
  HRESULT SetTimeout(int ms);
  HRESULT GetTimeout(int* ms);
  // The top command with END, then the whole reply.
  HRESULT QueryPendingBstr(BSTR* out, int timeout);
  HRESULT QueryPendingString(std::string* out, int maxLength, int timeout);
  HRESULT QueryPendingByte(BYTE* out, int timeout);
  HRESULT QueryPendingShort(int16_t* out, int timeout);
  HRESULT QueryPendingLong(int32_t* out, int timeout);
  HRESULT QueryPendingFloat(float* out, int timeout);
  HRESULT QueryPendingDouble(double* out, int timeout);
  // E_POINTER for a null out; else *out = VARIANT_FALSE, then the boolean
  // reply converted with the VARIANT_BOOL table of the current property.
  HRESULT QueryPendingBool(VARIANT_BOOL* out, int timeout);
  HRESULT QueryPendingBoolReply(VARIANT_BOOL* out, int timeout);
  // Formatted write with END (Printf: then the status poll).
  template <class... A>
  HRESULT Printf(std::string_view format, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor cursor = pack.Cursor();
    return PrintfV(format, cursor, true);
  }
  template <class... A>
  HRESULT PrintfNoPoll(std::string_view format, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor cursor = pack.Cursor();
    return PrintfV(format, cursor, false);
  }
  HRESULT PrintfV(std::string_view format, CArgCursor& args, bool poll);
  // Writes `command` literally, then reads one token of the reply into the
  // char buffer, never more than `size` bytes with its terminating NUL
  // (size < 1 is refused with E_INVALIDARG before any I/O).
  HRESULT QueryIntoBuffer(const std::string& command, char* buffer, int size, int timeout);
  HRESULT QueryNumberByte(const std::string& command, BYTE* out, int timeout);
  HRESULT QueryNumberShort(const std::string& command, int16_t* out, int timeout);
  HRESULT QueryNumberLong(const std::string& command, int32_t* out, int timeout);
  HRESULT QueryNumberFloat(const std::string& command, float* out, int timeout);
  HRESULT QueryNumberDouble(const std::string& command, double* out, int timeout);
  // Formatted write with END, then the reply read into out.
  template <class Out, class... A>
  HRESULT PrintfQuery(std::string_view format, Out* out, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor cursor = pack.Cursor();
    return PrintfQueryV(format, out, cursor);
  }
  HRESULT PrintfQueryV(std::string_view format, std::string* out, CArgCursor& args);
  HRESULT PrintfQueryV(std::string_view format, BYTE* out, CArgCursor& args);
  HRESULT PrintfQueryV(std::string_view format, int16_t* out, CArgCursor& args);
  HRESULT PrintfQueryV(std::string_view format, int32_t* out, CArgCursor& args);
  HRESULT PrintfQueryV(std::string_view format, float* out, CArgCursor& args);
  HRESULT PrintfQueryV(std::string_view format, double* out, CArgCursor& args);
  HRESULT ReadBytesSafeArray(SAFEARRAY** out, int count, int timeout);
  // The reply up to the end of the message; with keepTerminator false the
  // read terminator is not removed from it.
  HRESULT ReadStringUntil(std::string* out, int maxLength, int timeout, bool keepTerminator);
  HRESULT ReadBytes(BYTE* buffer, int count, int* actual, int timeout);
  HRESULT WriteBytesSafeArray(SAFEARRAY* data, int count, int timeout);
  HRESULT WriteString(const std::string& text, int timeout);
  HRESULT WriteBytes(const BYTE* data, int count, int* actual, int timeout);
  HRESULT WriteBytesSafeArrayNoPoll(SAFEARRAY* data, int count, int timeout);
  HRESULT WriteStringNoPoll(const std::string& text, int timeout);
  HRESULT WriteBytesNoPoll(const BYTE* data, int count, int* actual, int timeout);
  HRESULT WriteStringEnd(const std::string& text, bool sendEnd, int timeout);
  // VT_UI1, VT_I2, VT_I4, VT_R4, VT_R8; any other type E_INVALIDARG, nothing written.
  HRESULT WriteNumberVariant(const VARIANT& value, int unused, bool sendEnd, int timeout);
  HRESULT WriteNumberByte(BYTE value, bool sendEnd, int timeout);
  HRESULT WriteNumberLong(int32_t value, bool sendEnd, int timeout);
  HRESULT WriteNumberDouble(double value, bool sendEnd, int timeout);
  HRESULT WriteListVariant(const VARIANT& values, int unused, const std::string& separator, bool flush, int timeout);
  HRESULT WriteListSafeArray(SAFEARRAY* values, int unused, const std::string& separator, bool flush, int timeout);
  HRESULT WriteListByte(const BYTE* values, int count, const std::string& separator, bool flush, int timeout);
  HRESULT WriteListLong(const int32_t* values, int count, const std::string& separator, bool flush, int timeout);
  HRESULT WriteListDouble(const double* values, int count, const std::string& separator, bool flush, int timeout);
  HRESULT WriteCommandBinaryBlockSafeArray(const std::string& command, SAFEARRAY* values, bool sendEnd, int timeout);
  HRESULT WriteCommandBinaryBlockVariant(const std::string& command, const VARIANT& values, bool sendEnd,
                                         int timeout);
  HRESULT WriteCommandBinaryBlockByte(const std::string& command, const BYTE* values, int count, bool sendEnd,
                                      int timeout);
  HRESULT WriteCommandBinaryBlockShort(const std::string& command, const int16_t* values, int count, bool sendEnd,
                                       int timeout);
  HRESULT WriteCommandBinaryBlockLong(const std::string& command, const int32_t* values, int count, bool sendEnd,
                                      int timeout);
  HRESULT WriteCommandBinaryBlockDouble(const std::string& command, const double* values, int count, bool sendEnd,
                                        int timeout);
  HRESULT ReadStringBstr(BSTR* out, int timeout);
  HRESULT ReadString(std::string* out, int timeout);
  // A double read into a VT_R8 VARIANT (E_POINTER for a null out, after the read).
  HRESULT ReadNumberVariant(VARIANT* out, bool flush, int timeout);
  HRESULT ReadNumberByte(BYTE* out, bool flush, int timeout);
  HRESULT ReadNumberLong(int32_t* out, bool flush, int timeout);
  HRESULT ReadNumberDouble(double* out, bool flush, int timeout);
  // Element type by VARTYPE: VT_UI1, VT_I2, VT_I4, VT_R4, VT_R8, VT_BSTR;
  // any other E_INVALIDARG before any I/O.
  HRESULT ReadListSafeArray(VARTYPE type, const std::string& separators, SAFEARRAY** out, int timeout);
  HRESULT ReadListVariant(VARTYPE type, const std::string& separators, VARIANT* out, int timeout);
  HRESULT ReadListBstr(BSTR* values, int count, int* actual, const std::string& separators, int timeout);
  HRESULT ReadListByte(BYTE* values, int count, int* actual, const std::string& separators, int timeout);
  HRESULT ReadListLong(int32_t* values, int count, int* actual, const std::string& separators, int timeout);
  HRESULT ReadListDouble(double* values, int count, int* actual, const std::string& separators, int timeout);
  // The list mapping without VT_BSTR.
  HRESULT ReadBinaryBlockSafeArray(VARTYPE type, SAFEARRAY** out, bool seekHeader, bool discardRest, int timeout);
  HRESULT ReadBinaryBlockVariant(VARTYPE type, VARIANT* out, bool seekHeader, bool discardRest, int timeout);
  HRESULT ReadBinaryBlockByte(BYTE* values, int count, int* actual, bool seekHeader, bool discardRest,
                              int timeout);
  HRESULT ReadBinaryBlockLong(int32_t* values, int count, int* actual, bool seekHeader, bool discardRest,
                              int timeout);
  HRESULT ReadBinaryBlockDouble(double* values, int count, int* actual, bool seekHeader, bool discardRest,
                                int timeout);
  HRESULT FlushWrite(bool sendEnd, int timeout);
  HRESULT FlushRead(int timeout);
  // Mask 16 (read buffer), 32 (write buffer), 48 (both); any other E_INVALIDARG.
  HRESULT SetBufferSize(int mask, int size);

 protected:
  // The call-context provider a reply conversion reports through.
  IErrorReporter& ReporterOrThrow();

 private:
  // `text` as a printf-style format that writes it unchanged.
  static std::string LiteralFormat(std::string_view text);
  // The top reply format, for the session (copied when it is text: the
  // status poll pushes texts of its own while the reference is held).
  CFormatRef TopPendingReply(std::string& storage) const;
  void ReleaseArray(std::vector<CNode*>& array);

  CNode* m_root = nullptr;
  CNode* m_parent = nullptr;
  std::map<std::string, std::vector<CNode*>, std::less<>> m_children;
  std::vector<std::string> m_commands;      // the first m_commandDepth are the stack; the rest keep their storage
  size_t m_commandDepth = 0;
  struct CPendingReply {
    std::string text;
    const CFormat* parsed;  // when set, the format (and its text)
  };
  std::vector<CPendingReply> m_replyFormats;  // top = back
  CCacheMap m_cache;
  std::shared_ptr<CCriticalSection> m_lock;
};

// Pushes a command (and a reply format) on a node's pending stacks and pops
// them on every way out.
class CPendingTextScope {
 public:
  // An empty command on top, to be written through Command() before anything
  // else is pushed.
  explicit CPendingTextScope(CNode& node) : m_node(node), m_command(&node.PushEmptyPendingCommand()) {}
  CPendingTextScope(CNode& node, const CFormat& replyFormat) : CPendingTextScope(node) {
    m_node.PushPendingReplyFormat(replyFormat);
    m_hasReply = true;
  }
  CPendingTextScope(CNode& node, std::string command) : CPendingTextScope(node) { *m_command = std::move(command); }
  CPendingTextScope(CNode& node, std::string command, std::string replyFormat) : CPendingTextScope(node, std::move(command)) {
    m_node.PushPendingReplyFormat(std::move(replyFormat));
    m_hasReply = true;
  }
  CPendingTextScope(CNode& node, std::string command, const CFormat& replyFormat)
      : CPendingTextScope(node, std::move(command)) {
    m_node.PushPendingReplyFormat(replyFormat);
    m_hasReply = true;
  }
  ~CPendingTextScope() {
    m_node.PopPendingCommand();
    if (m_hasReply) m_node.PopPendingReplyFormat();
  }
  CPendingTextScope(const CPendingTextScope&) = delete;
  CPendingTextScope& operator=(const CPendingTextScope&) = delete;

  // The command pushed (valid until the next push).
  std::string& Command() { return *m_command; }

 private:
  CNode& m_node;
  std::string* m_command;
  bool m_hasReply = false;
};
