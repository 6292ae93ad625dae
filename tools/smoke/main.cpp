// Smoke check of the platform layer: BSTR, VARIANT, the registry and the
// message-table formatter. Prints "platform ok" and exits 0 when all agree.
#include <cstdio>
#include <string>

#include "platform/com/Com.h"
#include "platform/win/MessageTable.h"
#include "platform/win/Registry.h"

namespace {
int g_failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "platform smoke: %s failed\n", what);
    ++g_failures;
  }
}
}  // namespace

int main() {
  // BSTR: Latin-1 round trip.
  CComBSTR text("Orvane \xE9");
  Check(text.Length() == 8 && text.ToNarrow() == "Orvane \xE9", "BSTR round trip");

  // VARIANT: number to text and back in the C locale.
  CComVariant level(12.5);
  CComVariant asText;
  Check(VariantChangeType(&asText, &level, 0, VT_BSTR) == S_OK && BstrToNarrow(asText.bstrVal) == "12.5",
        "VARIANT to text");
  CComVariant big(int32_t{70000});
  CComVariant small;
  Check(VariantChangeType(&small, &big, 0, VT_I2) == DISP_E_OVERFLOW, "VARIANT overflow");

  // SAFEARRAY: a vector of strings.
  CComSafeArrayPtr names(SafeArrayCreateVector(VT_BSTR, 0, 2));
  LONG index = 1;
  Check(names.get() && SafeArrayPutElement(names, &index, text.m_str) == S_OK, "SAFEARRAY put");

  // Registry: in memory only, so the smoke run leaves no file behind.
  CRegistry registry;
  Check(registry.SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", "IviStandardRootDir", "/opt/ivi") == ERROR_SUCCESS,
        "registry write");
  std::string root;
  Check(registry.GetString(HKEY_LOCAL_MACHINE, "software\\ivi", "ivistandardrootdir", &root) == ERROR_SUCCESS &&
            root == "/opt/ivi",
        "registry read");

  // Message table: inserts in one pass.
  static constexpr MessageEntry kEntries[] = {{42, "OrvaneTolm: I/O error: %1.\r\n"}};
  const CMessageTable table(kEntries);
  const std::string_view inserts[] = {"%1"};
  std::string message;
  Check(table.Format(42, inserts, message) == ERROR_SUCCESS && message == "OrvaneTolm: I/O error: %1.\r\n",
        "message table");

  if (g_failures) return 1;
  std::puts("platform ok");
  return 0;
}
