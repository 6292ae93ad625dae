// A session of the C API over a scripted instrument with two outputs, or the
// outputs `catalog` lists (no configuration store, so that the names the
// tests use are the instrument's own): what the C tests send and what the
// instrument saw since Mark().
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ortolm/ortolm.h"
#include "platform/ivi/ConfigStore.h"
#include "tests/core/DriverTestSupport.h"
#include "tests/ivic/Statuses.h"

namespace ivictest {

using Messages = std::vector<std::string>;
using coretest::OnOutput;

// The error the C API recorded for `vi` (VI_NULL: the thread's), with its text.
inline Recorded TakeError(ViSession vi) {
  Recorded r;
  char text[1024] = "";
  ortolm_GetError(vi, &r.code, sizeof text, text);
  r.text = text;
  return r;
}

// A number as "%g" writes it.
inline std::string Show(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

class Session {
 public:
  explicit Session(const char* options = "", const char* catalog = "0,1") {
    m_instrument.Typical(catalog);
    std::string resource = coretest::kResource;
    m_status = ortolm_InitWithOptions(resource.data(), VI_TRUE, VI_FALSE, options, &m_vi);
    Mark();
  }
  ~Session() {
    if (m_vi != VI_NULL) ortolm_close(m_vi);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ViSession vi() const { return m_vi; }
  ViStatus status() const { return m_status; }
  coretest::ScriptedInstrument& Instrument() { return m_instrument; }
  void Mark() { m_mark = m_instrument.Commands().size(); }
  Messages Sent() const {
    const Messages all = m_instrument.Commands();
    return Messages(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_mark, all.size())), all.end());
  }

 private:
  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  coretest::ScriptedInstrument m_instrument;
  ViSession m_vi = VI_NULL;
  ViStatus m_status = VI_ERROR;
  std::size_t m_mark = 0;
};

}  // namespace ivictest
