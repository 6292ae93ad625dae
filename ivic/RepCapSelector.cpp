/*
 * Parses a selector once, recording a failure against the session, and turns one name into a
 * channel object by fetching the driver's outputs collection and asking it for that item.
 */
#include "ivic/RepCapSelector.h"

#include "platform/ivi/IviSession.h"

namespace ortolm::ivic {

ViStatus RecordSelectorError(ViSession vi, ViStatus status, const char* message) noexcept {
  const ViStatus recorded = IviSession_SetError(vi, status, message);
  return recorded != VI_SUCCESS ? recorded : status;
}

ViStatus RecordNoChannelSelected(ViSession vi) noexcept {
  return RecordSelectorError(vi, IVI_ERROR_BADLY_FORMED_SELECTOR, "The repeated capability selector is badly-formed.");
}

ViStatus CRepCapSelector::Parse(ViSession vi, bool allowRange) {
  if (m_parsed) return VI_SUCCESS;
  m_parsed = true;
  const SelectorResult result = ParseSelector(m_text, allowRange, m_names);
  if (result.status == VI_SUCCESS) return VI_SUCCESS;
  return RecordSelectorError(vi, result.status, result.message);
}

ViStatus ResolveChannelItem(ViSession vi, const std::string& name, CComPtr<IOrvaneTolmOutputChannel>& item) {
  CComPtr<IOrvaneTolmOutputs> outputs;
  ViStatus status = GetDriverInterface(vi, outputs);
  if (status != VI_SUCCESS) return status;
  const CComBSTR text{std::string_view(name)};
  // The pointer is stored straight into item.p, so item must arrive empty or its old reference
  // would leak; ResolveChannelItems passes a fresh CComPtr for each name.
  status = HResultToViStatus(vi, outputs->get_Item(text, &item.p));
  if (status == VI_SUCCESS && !item) return VI_ERROR;
  return status;
}

}  // namespace ortolm::ivic
