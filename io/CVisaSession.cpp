/*
 * Once a session is open, chooses how its messages end from the interface type, resource class and
 * name the session reports.
 */
#include "io/CVisaSession.h"

#include <algorithm>

HRESULT CVisaSession::OnOpened() {
  VisaInterfaceType type = VisaInterfaceOther;
  HRESULT hr = GetInterfaceType(&type);
  if (FAILED(hr)) return hr;
  m_fencesLateReplies = type != VisaInterfaceAsrl;
  std::string cls;
  // A failed class or name query is not fatal; only the interface type is required.
  if (FAILED(GetResourceClass(cls))) cls = "OTHER";
  std::string name;
  if (FAILED(GetResourceName(name))) name = "UNKNOWN";
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
  // The upper-cased name overrides the reported class, so a TCPIP name ending in "::5025::socket"
  // counts as SOCKET.
  if (type == VisaInterfaceTcpip && name.find("::SOCKET") != std::string::npos) cls = "SOCKET";
  if (type == VisaInterfaceAsrl || (type == VisaInterfaceTcpip && cls == "SOCKET")) {
    // The character is set before it is enabled, and the first failure skips the remaining steps.
    hr = SetTerminationCharacter('\n');
    if (SUCCEEDED(hr)) hr = static_cast<IIoSession*>(this)->SetTerminationCharacterEnabled(true);
    if (SUCCEEDED(hr)) hr = static_cast<ILowLevelIo*>(this)->SetSendEndEnabled(true);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
