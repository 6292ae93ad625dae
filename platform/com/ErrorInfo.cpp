/*
 * Keeps at most one error object per thread in t_errorInfo. SetErrorRecord builds a filled
 * CErrorObject and stores it there, while SetErrorInfo stores an object the caller supplies.
 * GetErrorInfo takes the object out of the slot; the Peek functions leave it in place.
 * ReadErrorRecord copies the fields of an IErrorInfo into plain strings.
 */
#include "platform/com/ErrorInfo.h"

namespace {

// The error object: built through ICreateErrorInfo, read through IErrorInfo.
class CErrorObject final : public CComObjectImpl<CErrorObject, IErrorInfo, ICreateErrorInfo> {
 public:
  static constexpr bool kAggregatable = false;

  HRESULT GetGUID(GUID* pguid) override {
    if (!pguid) return E_INVALIDARG;
    *pguid = m_rec.iid;
    return S_OK;
  }
  HRESULT GetSource(BSTR* out) override { return Give(m_rec.source, out); }
  HRESULT GetDescription(BSTR* out) override { return Give(m_rec.description, out); }
  HRESULT GetHelpFile(BSTR* out) override { return Give(m_rec.helpFile, out); }
  HRESULT GetHelpContext(DWORD* out) override {
    if (!out) return E_INVALIDARG;
    *out = m_rec.helpContext;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID g) override {
    m_rec.iid = g;
    return S_OK;
  }
  HRESULT SetSource(LPCOLESTR s) override { return Take(m_rec.source, s); }
  HRESULT SetDescription(LPCOLESTR s) override { return Take(m_rec.description, s); }
  HRESULT SetHelpFile(LPCOLESTR s) override { return Take(m_rec.helpFile, s); }
  HRESULT SetHelpContext(DWORD c) override {
    m_rec.helpContext = c;
    return S_OK;
  }

  // Fills every field at once (no allocation can fail half way through).
  void Assign(ErrorRecord&& rec) noexcept { m_rec = std::move(rec); }

 private:
  // The caller owns the BSTR written to *out and frees it with SysFreeString.
  static HRESULT Give(const std::u16string& s, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = SysAllocStringView(s);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  // A null text clears the field. An allocation failure comes back as an HRESULT, not as an
  // exception.
  static HRESULT Take(std::u16string& field, LPCOLESTR s) {
    return HrFromException([&] { field = s ? std::u16string(s) : std::u16string(); });
  }

  ErrorRecord m_rec;
};

// Being thread_local, the slot needs no lock, and an error set on one thread is not seen on
// another.
thread_local CComPtr<IErrorInfo> t_errorInfo;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  return CreateComObject<CErrorObject>(nullptr, IID_ICreateErrorInfo, reinterpret_cast<void**>(pperrinfo));
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
  if (dwReserved != 0) return E_INVALIDARG;
  t_errorInfo = perrinfo;
  return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_POINTER;
  *pperrinfo = nullptr;
  // Tested before Detach, so a call with a bad reserved value does not consume the record.
  if (dwReserved != 0) return E_INVALIDARG;
  *pperrinfo = t_errorInfo.Detach();
  // Detach hands the slot's reference to the caller and empties the slot, so a second call in a
  // row returns S_FALSE.
  return *pperrinfo ? S_OK : S_FALSE;
}

HRESULT SetErrorRecord(std::u16string_view description, std::u16string_view source, REFGUID iid,
                       std::u16string_view helpFile, DWORD helpContext) noexcept {
  CComPtr<CErrorObject> obj;
  HRESULT hr = CreateComObject(obj);
  if (FAILED(hr)) return hr;
  // Copying the strings can throw, and this function is noexcept, so the copies are made inside
  // the wrapper.
  hr = HrFromException([&] {
    obj->Assign(ErrorRecord{std::u16string(description), std::u16string(source), iid, std::u16string(helpFile),
                            helpContext});
  });
  if (FAILED(hr)) return hr;
  // The slot changes only after everything that can fail has succeeded. The cast picks one of the
  // object's two interfaces.
  t_errorInfo = static_cast<IErrorInfo*>(obj.p);
  return S_OK;
}

HRESULT SetErrorRecord(std::string_view description, std::string_view source, REFGUID iid,
                       std::string_view helpFile, DWORD helpContext) noexcept {
  // The widening allocates as well, so it also has to run inside the wrapper.
  return HrFromException([&] {
    return SetErrorRecord(NarrowToWide(description), NarrowToWide(source), iid, NarrowToWide(helpFile),
                          helpContext);
  });
}

void ClearErrorInfo() noexcept { t_errorInfo.Release(); }

CComPtr<IErrorInfo> PeekErrorInfo() noexcept { return t_errorInfo; }

ErrorRecord ReadErrorRecord(IErrorInfo* info) {
  ErrorRecord rec;
  if (!info) return rec;
  // Takes the getter as a member pointer so that the three text fields share one path. A failed
  // getter leaves its field empty.
  auto read = [](HRESULT (IErrorInfo::*get)(BSTR*), IErrorInfo* i, std::u16string& field) {
    CComBSTR b;
    if (SUCCEEDED((i->*get)(&b))) field.assign(b.View());
  };
  read(&IErrorInfo::GetDescription, info, rec.description);
  read(&IErrorInfo::GetSource, info, rec.source);
  read(&IErrorInfo::GetHelpFile, info, rec.helpFile);
  // Resets the field in case the failed getter wrote to it.
  if (FAILED(info->GetGUID(&rec.iid))) rec.iid = GUID_NULL;
  if (FAILED(info->GetHelpContext(&rec.helpContext))) rec.helpContext = 0;
  return rec;
}

std::optional<ErrorRecord> PeekErrorRecord() {
  // This extra reference keeps the object alive while its fields are read.
  CComPtr<IErrorInfo> info = PeekErrorInfo();
  if (!info) return std::nullopt;
  return ReadErrorRecord(info);
}
