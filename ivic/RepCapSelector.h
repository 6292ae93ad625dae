// Channel selectors of the C functions: the text parsed once into fully
// qualified names (CRepCapSelector, grammar in SelectorParser.h), and the
// names turned into interface pointers of output-channel objects
// (ResolveChannelItems) the way any COM client reaches them, through the
// driver's IOrvaneTolmOutputs::get_Item.
//
// ResolveChannelItems resolves every name before it returns, so a caller that
// acts only after it succeeded never acts on part of a selector: a selector
// with an unknown name changes no channel. Only level 0 of a name is looked
// up. A selector that names nothing (' ', ',', '[]') succeeds with no item.
// A selector failure is recorded against the session with its fixed message;
// a get_Item failure goes through HResultToViStatus (an unknown name is
// IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER with the driver's description); an
// item without the interface asked for is VI_ERROR with nothing recorded.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "ivic/DriverCall.h"
#include "ivic/SelectorParser.h"
#include "ortolm/OrvaneTolm.h"

namespace ortolm::ivic {

class CRepCapSelector {
 public:
  explicit CRepCapSelector(const char* selector) : m_text(selector != nullptr ? selector : "") {}

  // Parses on the first call (a failure recorded against vi); later calls
  // return VI_SUCCESS and change nothing.
  ViStatus Parse(ViSession vi, bool allowRange);
  const std::vector<SelectorName>& Names() const { return m_names; }

 private:
  std::string m_text;
  bool m_parsed = false;
  std::vector<SelectorName> m_names;
};

// Records `message` with `status` against vi; the session's own status when
// the record cannot be made (an invalid handle), else `status`.
ViStatus RecordSelectorError(ViSession vi, ViStatus status, const char* message) noexcept;
// A selector that named no channel (" ", ",", "[]") where one channel is read:
// recorded as a badly formed selector, as the parse records its own faults.
ViStatus RecordNoChannelSelected(ViSession vi) noexcept;

// The channel of one name, through a fresh driver fetch and get_Item.
ViStatus ResolveChannelItem(ViSession vi, const std::string& name, CComPtr<IOrvaneTolmOutputChannel>& item);

template <class I>
ViStatus ResolveChannelItems(ViSession vi, const char* selector, bool allowRange, std::vector<CComPtr<I>>& items) {
  CRepCapSelector parsed(selector);
  ViStatus status = parsed.Parse(vi, allowRange);
  if (status != VI_SUCCESS) return status;
  for (const SelectorName& name : parsed.Names()) {
    CComPtr<IOrvaneTolmOutputChannel> channel;
    status = ResolveChannelItem(vi, name.front(), channel);
    if (status != VI_SUCCESS) return status;
    CComPtr<I> item;
    if constexpr (std::is_same_v<I, IOrvaneTolmOutputChannel>) {
      item = channel;
    } else if (!channel || FAILED(channel.QueryInterface(&item.p)) || !item) {
      return VI_ERROR;
    }
    if (!item) return VI_ERROR;
    items.push_back(std::move(item));
  }
  return VI_SUCCESS;
}

}  // namespace ortolm::ivic
