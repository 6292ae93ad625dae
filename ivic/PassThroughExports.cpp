// Raw instrument I/O for C callers: ortolm_viWrite sends the caller's bytes,
// ortolm_viRead reads one complete response, both through the driver's
// direct I/O (IOrvaneTolmSystem::WriteBytes / ReadBytes, byte SAFEARRAYs).
//
// Everything the caller hands in is checked before any I/O: a null
// ReturnCount, a null Buffer for bytes to be read or sent (null parameter
// status), a negative count or one a byte array cannot hold (invalid value).
// A write never sends bytes it could not copy: when the array cannot be made
// nothing is sent. A read copies at most `count` bytes of the response into
// the buffer and drops the rest; the response itself is bounded by the
// driver's direct-read cap.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "ivic/DriverCall.h"
#include "ortolm/OrvaneTolm.h"
#include "platform/com/SafeArray.h"

using namespace ortolm::ivic;

namespace {

ViStatus InvalidCount(ViSession vi, const char* function, long long count) noexcept {
  try {
    const std::string text = "Invalid value '" + std::to_string(count) + "' for function '" + function +
                             "', parameter 'Count'.";
    return SetErrorWithMessage(vi, IVI_ERROR_INVALID_VALUE, text.c_str());
  } catch (...) {
    return SetErrorWithMessage(vi, IVI_ERROR_INVALID_VALUE, nullptr);
  }
}

// Destroys the array on every path.
struct ArrayOwner {
  SAFEARRAY* array = nullptr;
  ~ArrayOwner() {
    if (array != nullptr) SafeArrayDestroy(array);
  }
};

}  // namespace

extern "C" ViStatus ortolm_viRead(ViSession vi, ViInt32 Count, ViByte Buffer[], ViInt64* ReturnCount) {
  if (const ViStatus status = CheckOutputs(vi, {{ReturnCount, "ReturnCount"}, {Buffer, "Buffer"}})) return status;
  if (Count < 0) return InvalidCount(vi, "viRead", Count);
  ArrayOwner response;
  return CallDriver<IOrvaneTolmSystem>(
      vi, [&](IOrvaneTolmSystem* system) { return system->ReadBytes(&response.array); },
      [&]() -> ViStatus {
        std::size_t size = 0;
        const void* data = nullptr;
        if (response.array != nullptr) {
          LONG upper = -1;
          void* access = nullptr;
          if (FAILED(SafeArrayGetUBound(response.array, 1, &upper)) ||
              FAILED(SafeArrayAccessData(response.array, &access)))
            return VI_ERROR;
          size = static_cast<std::size_t>(std::max<LONG>(upper + 1, 0));
          data = access;
        }
        const std::size_t n = std::min(size, static_cast<std::size_t>(Count));
        if (n > 0) std::memcpy(Buffer, data, n);
        if (response.array != nullptr && FAILED(SafeArrayUnaccessData(response.array))) return VI_ERROR;
        *ReturnCount = static_cast<ViInt64>(n);
        return VI_SUCCESS;
      });
}

extern "C" ViStatus ortolm_viWrite(ViSession vi, ViInt64 Count, ViByte Buffer[], ViInt64* ReturnCount) {
  if (const ViStatus status = CheckOutputs(vi, {{ReturnCount, "ReturnCount"}})) return status;
  if (Count < 0 || Count > std::numeric_limits<LONG>::max()) return InvalidCount(vi, "viWrite", Count);
  if (Buffer == nullptr && Count > 0) return CheckOutputs(vi, {{nullptr, "Buffer"}});
  return ExportBoundary(vi, [&]() -> ViStatus {
    // A null buffer with nothing to send goes out as no array: the driver decides.
    ArrayOwner bytes;
    if (Buffer != nullptr) {
      bytes.array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(Count));
      void* data = nullptr;
      if (bytes.array == nullptr || FAILED(SafeArrayAccessData(bytes.array, &data)))
        return SetErrorWithMessage(vi, IVI_ERROR_OUT_OF_MEMORY, "Could not allocate necessary memory.");
      if (Count > 0) std::memcpy(data, Buffer, static_cast<std::size_t>(Count));
      SafeArrayUnaccessData(bytes.array);
    }
    int64_t written = 0;
    return CallDriver<IOrvaneTolmSystem>(
        vi, [&](IOrvaneTolmSystem* system) { return system->WriteBytes(&bytes.array, &written); },
        [&] {
          *ReturnCount = written;
          return VI_SUCCESS;
        });
  });
}
