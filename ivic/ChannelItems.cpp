/*
 * Cuts a channel list into names without touching the driver, and looks up one name at a time as a
 * COM channel object of the session's driver.
 */
#include "ivic/ChannelItems.h"

namespace ortolm::ivic::local {

bool SplitChannelList(const char* selector, std::vector<std::string>& names) {
  std::string_view rest = selector != nullptr ? selector : "";
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = TrimView(rest.substr(0, comma));
    // "a," leaves an empty rest after its comma, so it fails here on the second pass; names
    // already holds "a" by then, so its content counts only when the result is true.
    if (name.empty() || name.find_first_of("[]:-!") != std::string_view::npos) return false;
    names.emplace_back(name);
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

ViStatus ResolveChannelByName(ViSession vi, const std::string& name, CComPtr<IOrvaneTolmOutputChannel>& item) {
  CComPtr<IOrvaneTolmOutputs> outputs;
  ViStatus status = GetDriverInterface(vi, outputs);
  if (status != VI_SUCCESS) return status;
  CComBSTR text(std::string_view{name});
  if (!text) return SetErrorWithMessage(vi, IVI_ERROR_OUT_OF_MEMORY, "Could not allocate necessary memory.");
  return HResultToViStatus(vi, outputs->get_Item(text, &item.p));
}

}  // namespace ortolm::ivic::local
