// A program outside the tree that uses the client helpers of the public
// headers: it compiles against the installed headers only and links against
// libortolm.so only, so a helper that is neither header-only nor exported
// fails here. Exit status 0 when every value is as expected.
#include <ortolm/OrvaneTolm.h>

#include <cstdio>

namespace {
int failures = 0;
void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}
}  // namespace

int main() {
  Expect(GuidToString(CLSID_OrvaneTolm) == "{21B8A548-1A14-4390-8014-0EE26D49B191}", "GuidToString");
  Expect(ParseGuid(GuidToWide(IID_IIviDCPwr)) == IID_IIviDCPwr, "GuidToWide, ParseGuid");

  CComBSTR text("caf\xE9");
  Expect(text.Length() == 4 && text.View()[3] == u'\u00E9' && BstrToNarrow(text) == "caf\xE9", "CComBSTR, BstrToNarrow");
  Expect(text.Append(u"\u0100") == S_OK && text.ToNarrow() == "caf\xE9?", "CComBSTR::Append, WideToNarrow");
  CComBSTR copy = text;
  Expect(copy.View() == text.View() && copy.m_str != text.m_str, "CComBSTR copy");

  CComVariant number(int32_t{42});
  CComVariant words(u"12.5");
  Expect(words.ChangeType(VT_R8) == S_OK && words.dblVal == 12.5, "CComVariant::ChangeType");
  CComVariant same(static_cast<const VARIANT&>(number));
  Expect(same.vt == VT_I4 && same.lVal == 42, "CComVariant copy");

  CComSafeArrayPtr array(SafeArrayCreateVector(VT_R8, 0, 3));
  {
    CSafeArrayAccess<double> data(array);
    Expect(data.hr() == S_OK, "CSafeArrayAccess");
    if (data.hr() == S_OK) data[2] = 1.5;
  }
  LONG index = 2;
  double value = 0;
  Expect(SafeArrayGetElement(array, &index, &value) == S_OK && value == 1.5, "SafeArrayGetElement");

  CComPtr<IIviDriver> driver;
  Expect(CoCreateInstance(CLSID_OrvaneTolm, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDriver,
                          reinterpret_cast<void**>(&driver.p)) == S_OK,
         "CoCreateInstance");
  CComPtr<IIviDCPwr> dcpwr = driver.As<IIviDCPwr>();
  Expect(dcpwr && dcpwr.IsEqualObject(driver) && IsSameObject(dcpwr, driver), "CComPtr::As, IsSameObject");

  // A failed call leaves its description in the thread's error information.
  Expect(FAILED(driver->Initialize(CComBSTR("ASRL1::INSTR"), VARIANT_FALSE, VARIANT_FALSE, CComBSTR(""))),
         "Initialize refuses a serial resource");
  CComPtr<IErrorInfo> info;
  CComBSTR description;
  Expect(GetErrorInfo(0, &info.p) == S_OK && info && info->GetDescription(&description.m_str) == S_OK &&
             description.Length() > 0,
         "GetErrorInfo");
  if (description.Length() > 0) std::printf("error information: %s\n", description.ToNarrow().c_str());
  return failures == 0 ? 0 : 1;
}
