// The object behind the class Q7: every automation client's entry point. Its members wait until
// the main frame is ready and then call it; its connection point reports started configurations and
// exported data to the clients' sinks. Apartment-threaded: everything runs on the UI thread.
#pragma once

#include <string>

#include "common/app/automation_objects.h"
#include "platform/base/fd_event.h"
#include "platform/com/connection_point.h"
#include "platform/com/unknown.h"
#include "typelib/q7.h"

namespace q7 {
class IMainFrame;
}

// Set once, when the frame is ready; never reset. Made before main runs anything else.
plat::FdEvent& StartupEvent();

class CComQ7Application : public com::CComObjectRootEx<com::SingleThreadModel>,
                          public com::IDispatchImpl<IVrnQ7Application>,
                          public com::IConnectionPointContainerImpl<CComQ7Application>,
                          public CVrnQ7ApplicationEventsSource<CComQ7Application> {
 public:
  static const com::InterfaceEntry* GetEntries();
  static const com::ConnectionPointEntry* GetConnectionPoints();
  // A new object with one reference for the caller; aggregatable.
  static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

  HRESULT FinalConstruct();
  void FinalRelease();

  // The process's frame; not counted.
  static void SetMainFrame(q7::IMainFrame* frame);
  static void ClearMainFrame();
  // Serves the thread's messages (and with them incoming calls) until StartupEvent is set; then the
  // frame, null once it is gone.
  static q7::IMainFrame* WaitForMainFrame();

  HRESULT FireOnConfigChanged() { return CVrnQ7ApplicationEventsSource::FireOnConfigChanged(); }
  HRESULT FireOnItemDataArrived(const std::wstring& itemName, const std::wstring& outputName);
  // The next reads of RecentConfigs and Config make new objects; of Options, a new collection.
  void ResetRecentConfigs();
  void ResetOptions();
  // The object's counted identity (the outer object's when aggregated).
  IUnknown* Identity() { return static_cast<IVrnQ7Application*>(this); }

  // IVrnApplication
  HRESULT get_Name(BSTR* name) override;
  HRESULT get_Version(BSTR* version) override;
  HRESULT get_PkgVersion(BSTR* version) override;
  HRESULT ShowHelp() override;
  HRESULT ShowHelpAbout() override;
  HRESULT HelpSendFeedback() override;
  HRESULT get_Visible(VARIANT_BOOL* visible) override;
  HRESULT put_Visible(VARIANT_BOOL visible) override;
  HRESULT Exit() override;
  // IVrnQ7Application
  HRESULT ConfigNew() override;
  HRESULT ConfigOpen() override;
  HRESULT ConfigLoad(BSTR file) override;
  HRESULT get_RecentConfigs(IVrnRecentFiles** out) override;
  HRESULT get_Config(IVrnConfig** out) override;
  HRESULT get_Options(IVrnProperties** out) override;
  HRESULT ShowOptions() override;
  HRESULT CheckForUpdates() override;
  HRESULT RegisterVirtualFolder(BSTR path, IVrnQ7VirtualFolderHandler* handler) override;
  HRESULT RevokeVirtualFolder(BSTR path) override;

 private:
  CComPtr<CComRecentFiles> m_recent;
  CComPtr<IVrnConfig> m_config;
  CComPtr<CComProperties> m_options;
  bool m_registered = false;
};
