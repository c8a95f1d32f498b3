/*
 * Loads preferences with defaults registered and the root name set beforehand, installs them
 * application-wide, and uninstalls them before releasing its reference.
 */
#include "tests/pipeline/prefs_scope.h"

#include "common/app/app_context.h"

namespace q7::testing {

CPrefsScope::CPrefsScope() {
  m_prefs = com::CComObject<CQMPrefsMgr>::CreateInstance();
  m_prefs->AddRef();
  m_prefs->RegisterDefaults();
  m_prefs->SetRootName("Voren.QM");
  m_prefs->LoadAll();
  GetAppContext()->SetPrefsMgr(m_prefs);
}

CPrefsScope::~CPrefsScope() {
  GetAppContext()->SetPrefsMgr(nullptr);
  m_prefs->Release();
}

}  // namespace q7::testing
