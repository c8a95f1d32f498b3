// q7 as the local server of its automation class: the class object offered to other processes once
// the frame is ready, and taken back after the message loop.
#pragma once

#include <string>

#include "platform/base/hresult.h"
#include "platform/base/types.h"

struct IClassFactory;

namespace q7 {

class CAutomationServer {
 public:
  CAutomationServer() = default;
  ~CAutomationServer();
  CAutomationServer(const CAutomationServer&) = delete;
  CAutomationServer& operator=(const CAutomationServer&) = delete;

  // Registers the class object suspended, then resumes it. Another q7 serving the class already is
  // CO_E_OBJISREG: q7 must end. Other failures (a socket folder refused) leave q7 without automation.
  // *why says what failed.
  HRESULT Start(std::wstring* why);
  // Revokes the class object; connections made go on until their clients let go.
  void Stop();
  bool IsServing() const { return m_cookie != 0; }
  // Start after COM's initialisation (its result), with the outcome logged; false only when another q7
  // serves the class (q7 must end), true also when automation is off.
  bool StartAndLog(HRESULT comResult);

 private:
  IClassFactory* m_factory = nullptr;
  DWORD m_cookie = 0;
  bool m_logging = false;
};

}  // namespace q7
