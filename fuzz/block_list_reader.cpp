// The session's definite-block and list readers, into a caller's array and
// into a new SAFEARRAY, over a reply that arrives in pieces. A reader never
// reports more elements than the array holds, never writes past it, and a
// SAFEARRAY it returns is a vector of the asked type.
//
// Input: one byte each for the reader, the element type, the count (0..255),
// the separators, the piece size and the block flags; the rest is the reply.
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/com/SafeArray.h"

namespace {

using namespace fuzzing;

const char* const kSeparators[] = {",", " ", ";", ",;", "\t ,", ""};
const IoElementType kTypes[] = {IoElementByte, IoElementShort, IoElementLong, IoElementFloat, IoElementDouble,
                                IoElementText};
const VARTYPE kVarTypes[] = {VT_UI1, VT_I2, VT_I4, VT_R4, VT_R8, VT_BSTR};

template <class T, class Read>
void IntoArray(int count, Read read) {
  std::vector<T> values(static_cast<size_t>(count));  // exactly count elements
  int actual = -1;
  HRESULT hr = read(values.data(), count, &actual);
  if (SUCCEEDED(hr)) FUZZ_CHECK(actual >= 0 && actual <= count);
  if constexpr (std::is_same_v<T, BSTR>)
    for (BSTR b : values) SysFreeString(b);
}

void CheckArray(SAFEARRAY* array, VARTYPE vt) {
  if (!array) return;
  VARTYPE got = VT_EMPTY;
  FUZZ_CHECK(SUCCEEDED(SafeArrayGetVartype(array, &got)) && got == vt);
  FUZZ_CHECK(SafeArrayGetDim(array) == 1);
  SafeArrayDestroy(array);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return -1;
  const int reader = data[0] % 4;
  const int typeIndex = data[1] % 6;
  const int count = data[2];
  const std::string separators = kSeparators[data[3] % std::size(kSeparators)];
  const size_t piece = data[4] % 10;
  const bool seekHeader = data[5] & 1, discardRest = data[5] & 2, swap = data[5] & 4;
  const std::string_view reply(reinterpret_cast<const char*>(data) + 6, size - 6);

  ScriptedSession s;
  CVisaComSession& io = s.session;
  io.SetBinaryBlockLimit(1 << 20);
  io.SetSwapBytes(swap);
  s.QueueReply(reply, piece);
  const IoElementType type = kTypes[typeIndex];
  switch (reader) {
    case 0: {  // a list into an array
      auto list = [&](auto tag) {
        using T = decltype(tag);
        IntoArray<T>(count, [&](T* v, int n, int* actual) {
          if constexpr (std::is_same_v<T, BYTE>) return io.ReadListByte(v, n, actual, separators, kKeepTimeout);
          else if constexpr (std::is_same_v<T, int16_t>) return io.ReadListShort(v, n, actual, separators, kKeepTimeout);
          else if constexpr (std::is_same_v<T, int32_t>) return io.ReadListLong(v, n, actual, separators, kKeepTimeout);
          else if constexpr (std::is_same_v<T, float>) return io.ReadListFloat(v, n, actual, separators, kKeepTimeout);
          else if constexpr (std::is_same_v<T, double>) return io.ReadListDouble(v, n, actual, separators, kKeepTimeout);
          else return io.ReadListBstr(v, n, actual, separators, kKeepTimeout);
        });
      };
      switch (typeIndex) {
        case 0: list(BYTE{}); break;
        case 1: list(int16_t{}); break;
        case 2: list(int32_t{}); break;
        case 3: list(float{}); break;
        case 4: list(double{}); break;
        default: list(BSTR{}); break;
      }
      break;
    }
    case 1: {  // a list into a SAFEARRAY
      SAFEARRAY* array = nullptr;
      HRESULT hr = io.ReadListSafeArray(&array, type, separators, kKeepTimeout);
      if (FAILED(hr)) FUZZ_CHECK(array == nullptr);
      CheckArray(array, kVarTypes[typeIndex]);
      break;
    }
    case 2: {  // a block into an array
      auto block = [&](auto tag) {
        using T = decltype(tag);
        IntoArray<T>(count, [&](T* v, int n, int* actual) {
          if constexpr (std::is_same_v<T, BYTE>)
            return io.ReadBinaryBlockByte(v, n, actual, seekHeader, discardRest, kKeepTimeout);
          else if constexpr (std::is_same_v<T, int16_t>)
            return io.ReadBinaryBlockShort(v, n, actual, seekHeader, discardRest, kKeepTimeout);
          else if constexpr (std::is_same_v<T, int32_t>)
            return io.ReadBinaryBlockLong(v, n, actual, seekHeader, discardRest, kKeepTimeout);
          else if constexpr (std::is_same_v<T, float>)
            return io.ReadBinaryBlockFloat(v, n, actual, seekHeader, discardRest, kKeepTimeout);
          else
            return io.ReadBinaryBlockDouble(v, n, actual, seekHeader, discardRest, kKeepTimeout);
        });
      };
      switch (typeIndex) {
        case 0: block(BYTE{}); break;
        case 1: block(int16_t{}); break;
        case 2: block(int32_t{}); break;
        case 3: block(float{}); break;
        default: block(double{}); break;
      }
      break;
    }
    default: {  // a block into a SAFEARRAY
      if (type == IoElementText) break;
      SAFEARRAY* array = nullptr;
      HRESULT hr = io.ReadBinaryBlockSafeArray(&array, type, seekHeader, discardRest, kKeepTimeout);
      if (FAILED(hr)) FUZZ_CHECK(array == nullptr);
      CheckArray(array, kVarTypes[typeIndex]);
      break;
    }
  }
  return 0;
}
