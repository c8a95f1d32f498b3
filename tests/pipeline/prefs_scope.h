// The server's preferences for a test: the registered defaults over the registry in the test's temporary
// home, installed as the application's preference manager for the scope's lifetime.
#pragma once

#include "common/app/qm_prefs_mgr.h"

namespace q7::testing {

class CPrefsScope {
 public:
  CPrefsScope();
  ~CPrefsScope();
  CPrefsScope(const CPrefsScope&) = delete;
  CPrefsScope& operator=(const CPrefsScope&) = delete;
  CQMPrefsMgr* operator->() { return m_prefs; }

 private:
  CQMPrefsMgr* m_prefs = nullptr;
};

}  // namespace q7::testing
