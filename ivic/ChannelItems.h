// The output channels a channel name selects, as interface pointers: a
// comma-separated list of channel names, each turned into its channel by the
// driver's IOrvaneTolmOutputs::get_Item (the way any COM client reaches it)
// and asked for interface I. Every name is resolved before it returns, so a
// caller acting only on success never acts on part of a list. Ranges are not
// taken; a name that is empty (VI_NULL, "", "a,,b") is a badly formed
// selector. Failures are recorded against the session. It stands in for
// the full selector of the C API (ranges, nested names) until that is built,
// with the same shape.
#pragma once

#include <string>
#include <vector>

#include "ivic/DriverCall.h"
#include "ivic/StatusCodes.h"
#include "ortolm/OrvaneTolm.h"
#include "platform/win/Text.h"

namespace ortolm::ivic::local {

ViStatus ResolveChannelByName(ViSession vi, const std::string& name, CComPtr<IOrvaneTolmOutputChannel>& item);
// The names of a channel list; false when it is badly formed.
bool SplitChannelList(const char* selector, std::vector<std::string>& names);

template <class I>
ViStatus ResolveChannelItems(ViSession vi, const char* selector, bool /*allowRange*/, std::vector<CComPtr<I>>& items) {
  std::vector<std::string> names;
  if (!SplitChannelList(selector, names))
    return SetErrorWithMessage(vi, IVI_ERROR_BADLY_FORMED_SELECTOR, "The repeated capability selector is badly-formed.");
  for (const std::string& name : names) {
    CComPtr<IOrvaneTolmOutputChannel> channel;
    const ViStatus status = ResolveChannelByName(vi, name, channel);
    if (status != VI_SUCCESS) return status;
    CComPtr<I> item;
    if (!channel || FAILED(channel.QueryInterface(&item.p)) || !item) return VI_ERROR;
    items.push_back(std::move(item));
  }
  return VI_SUCCESS;
}

}  // namespace ortolm::ivic::local
