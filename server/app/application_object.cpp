/*
 * Serves automation calls by passing them to the process's main frame. A call that needs the frame
 * goes through WaitForMainFrame, which pumps the thread's messages until StartupEvent is set and
 * then returns the frame, or null, which becomes E_FAIL. SetMainFrame therefore has to run before
 * the event is set. Objects created while a frame exists register with it and unregister on their
 * final release. The recent files, configuration and options objects are made at first read and
 * cached until a reset.
 */
#include "server/app/application_object.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/path_utils.h"
#include "platform/com/com_error.h"
#include "platform/com/class_factory.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"
#include "server/app/com_answers.h"
#include "server/app/config_objects.h"
#include "server/app/main_frame.h"
#include "server/app/server_controller.h"

namespace {

q7::IMainFrame* g_frame = nullptr;

using q7::automation::GiveText;

// The frame once it is ready; null (and the caller answers E_FAIL) once it is gone.
#define Q7_WAIT_FOR_FRAME(frame)                                            \
  q7::IMainFrame* frame = CComQ7Application::WaitForMainFrame();            \
  if (!frame) return E_FAIL

}  // namespace

plat::FdEvent& StartupEvent() {
  // Made during static initialisation, before anything could wait on it.
  static plat::FdEvent* event = [] {
    // This runs during static initialisation, where an escaping exception would terminate the
    // process without this message.
    try {
      return new plat::FdEvent(true, false);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "q7: cannot make the start-up event (%s)\n", e.what());
      std::exit(1);
    }
  }();
  return *event;
}

namespace {
// Binding this reference calls StartupEvent during static initialisation, so the event does not
// wait for its first user to be made.
[[maybe_unused]] plat::FdEvent& g_startupEventMade = StartupEvent();
}  // namespace

// IVrnApplication and IDispatch are both answered with the IVrnQ7Application pointer. The null row
// ends the table.
const com::InterfaceEntry* CComQ7Application::GetEntries() {
  static const com::InterfaceEntry e[] = {
      {&uuidof<IVrnQ7Application>(), &com::CastTo<CComQ7Application, IVrnQ7Application>},
      {&uuidof<IVrnApplication>(), &com::CastTo<CComQ7Application, IVrnQ7Application>},
      {&uuidof<IDispatch>(), &com::CastTo<CComQ7Application, IVrnQ7Application>},
      {&uuidof<IConnectionPointContainer>(), &com::CastTo<CComQ7Application, IConnectionPointContainer>},
      {nullptr, nullptr}};
  return e;
}

const com::ConnectionPointEntry* CComQ7Application::GetConnectionPoints() {
  static const com::ConnectionPointEntry e[] = {
      {&_IVrnQ7ApplicationEvents::kIID, &com::PointOf<CComQ7Application, &_IVrnQ7ApplicationEvents::kIID>},
      {nullptr, nullptr}};
  return e;
}

HRESULT CComQ7Application::Create(IUnknown* outer, REFIID riid, void** ppv) {
  return com::CreateObject<CComQ7Application, com::Aggregation::kAllowed>(outer, riid, ppv);
}

HRESULT CComQ7Application::FinalConstruct() {
  // Each client's events through its own queue: a slow or stalled client holds back no other. Data events
  // of a client that is behind may go (the next one brings the same news); a configuration change always
  // arrives.
  Connections().SetQueued(true);
  Connections().SetDroppable(_IVrnQ7ApplicationEvents::kDispidOnItemDataArrived);
  // An object made before the frame exists is not registered. The flag records this, so
  // FinalRelease takes back only a registration that was made.
  if (g_frame) {
    g_frame->RegisterApplicationObject(this);
    m_registered = true;
  }
  return S_OK;
}

void CComQ7Application::FinalRelease() {
  if (g_frame && m_registered) g_frame->UnregisterApplicationObject(this);
  m_recent = nullptr;
  m_config = nullptr;
  m_options = nullptr;
}

void CComQ7Application::SetMainFrame(q7::IMainFrame* frame) { g_frame = frame; }
void CComQ7Application::ClearMainFrame() { g_frame = nullptr; }

q7::IMainFrame* CComQ7Application::WaitForMainFrame() {
  plat::FdEvent& ready = StartupEvent();
  // Once the event is set no message is pumped, and the result may still be null if the frame has
  // been cleared.
  if (ready.IsSet()) return g_frame;
  // The outermost wait watches the event and wakes the queue once it is set; nested waits (a call
  // served by an outer one) test it after every message as well.
  static int depth = 0;
  static bool woken = false;
  // Dispatching a message below can bring in another call that waits here too. Only the outermost
  // wait adds the watch and removes it; depth tells them apart.
  if (depth++ == 0) {
    woken = false;
    plat::ui::WatchFd(ready.Fd(), [] {
      // The event stays set, so woken limits the callback to one posted message per outermost
      // wait. The message does nothing itself; it gives WaitForInput something to return for.
      if (!std::exchange(woken, true)) PostMessageW(nullptr, WM_NULL, 0, 0);
    });
  }
  while (!ready.IsSet()) {
    if (!plat::ui::WaitForInput(0xFFFFFFFF)) continue;
    MSG msg;
    // The event is tested again before each message, since a dispatched one may have set it.
    // Messages still queued then are left for the caller's loop.
    while (!ready.IsSet() && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The loop that waits above us must see it too.
        PostQuitMessage(static_cast<int>(msg.wParam));
        // Both ways out must lower depth and drop the watch at zero; otherwise a later outermost
        // wait would take itself for a nested one and never be woken.
        --depth;
        if (depth == 0) plat::ui::UnwatchFd(ready.Fd());
        return ready.IsSet() ? g_frame : nullptr;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (--depth == 0) plat::ui::UnwatchFd(ready.Fd());
  return g_frame;
}

HRESULT CComQ7Application::FireOnItemDataArrived(const std::wstring& itemName, const std::wstring& outputName) {
  CComBSTR item(itemName.c_str());
  CComBSTR output(outputName.c_str());
  return CVrnQ7ApplicationEventsSource::FireOnItemDataArrived(item, output);
}

// Clients that already hold one of these objects keep it through their own reference; the reset
// releases the cached one.
void CComQ7Application::ResetRecentConfigs() {
  m_recent = nullptr;
  m_config = nullptr;
}
void CComQ7Application::ResetOptions() { m_options = nullptr; }

HRESULT CComQ7Application::get_Name(BSTR* name) {
  Q7_WAIT_FOR_FRAME(frame);
  return GiveText(frame->GetVersionInfo().GetFileDescription(), name);
}

HRESULT CComQ7Application::get_Version(BSTR* version) {
  Q7_WAIT_FOR_FRAME(frame);
  return GiveText(frame->GetVersionInfo().GetFileVersion(), version);
}

HRESULT CComQ7Application::get_PkgVersion(BSTR* version) {
  Q7_WAIT_FOR_FRAME(frame);
  std::wstring text;
  if (!frame->GetInstallerVersion(text)) return S_FALSE;
  return GiveText(text, version);
}

HRESULT CComQ7Application::ShowHelp() {
  Q7_WAIT_FOR_FRAME(frame);
  frame->ShowHelpTopics();
  return S_OK;
}

HRESULT CComQ7Application::ShowHelpAbout() {
  Q7_WAIT_FOR_FRAME(frame);
  // The frame is asked first, so a client gets E_NOTIMPL instead of a success with no dialog.
  // ConfigOpen, ShowOptions and CheckForUpdates do the same.
  if (!frame->CanShow(q7::IMainFrame::Dialog::kAbout)) return E_NOTIMPL;
  frame->OnAbout();
  return S_OK;
}

HRESULT CComQ7Application::HelpSendFeedback() {
  Q7_WAIT_FOR_FRAME(frame);
  frame->SendFeedback();
  return S_OK;
}

HRESULT CComQ7Application::get_Visible(VARIANT_BOOL* visible) {
  // Tested before the wait, so a call with a null pointer is answered without pumping messages.
  if (!visible) return E_POINTER;
  Q7_WAIT_FOR_FRAME(frame);
  *visible = frame->IsVisible() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CComQ7Application::put_Visible(VARIANT_BOOL visible) {
  Q7_WAIT_FOR_FRAME(frame);
  // Any nonzero value shows the frame, so a client passing 1 instead of VARIANT_TRUE (-1) is
  // understood.
  frame->Show(visible != 0);
  return S_OK;
}

HRESULT CComQ7Application::Exit() {
  Q7_WAIT_FOR_FRAME(frame);
  frame->Close();
  return S_OK;
}

HRESULT CComQ7Application::ConfigNew() {
  Q7_WAIT_FOR_FRAME(frame);
  frame->OnNew();
  return S_OK;
}

HRESULT CComQ7Application::ConfigOpen() {
  Q7_WAIT_FOR_FRAME(frame);
  if (!frame->CanShow(q7::IMainFrame::Dialog::kOpenFile)) return E_NOTIMPL;
  frame->OnOpen();
  return S_OK;
}

HRESULT CComQ7Application::ConfigLoad(BSTR file) {
  Q7_WAIT_FOR_FRAME(frame);
  std::wstring path(BstrView(file));
  // An empty path skips this step and goes to CheckConfigFile as it is.
  if (!path.empty()) CanonicalizePath(path);
  // Checked before anything is replaced: a file that is no configuration leaves the running one as it is,
  // and the caller hears why instead of a success.
  std::wstring why;
  const HRESULT checked = q7::CheckConfigFile(path, &why);
  if (FAILED(checked)) {
    com::SetErrorDescription(L"Q7", fmt::format(L"Configuration '{}' not loaded: {}", path, why));
    return checked;
  }
  // OpenConfig reports just success or failure, so the caller gets E_FAIL and a pointer to the
  // log, whereas a failed check above returns its own code and reason.
  if (!frame->OpenConfig(path)) {
    com::SetErrorDescription(L"Q7", fmt::format(L"Configuration '{}' could not be loaded; the log says why", path));
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CComQ7Application::get_RecentConfigs(IVrnRecentFiles** out) {
  if (!out) return E_POINTER;
  if (!m_recent) {
    Q7_WAIT_FOR_FRAME(frame);
    CComPtr<CComRecentFiles> recent;
    // Attach takes over the reference Create returns without adding one. The QueryInterface at the
    // end gives the client a reference of its own beside the cached one.
    recent.Attach(CComRecentFiles::Create(frame->GetRecentConfigs()));
    if (!recent) return E_OUTOFMEMORY;
    m_recent = std::move(recent);
  }
  return m_recent->QueryInterface(uuidof<IVrnRecentFiles>(), reinterpret_cast<void**>(out));
}

HRESULT CComQ7Application::get_Config(IVrnConfig** out) {
  if (!out) return E_POINTER;
  if (!m_config) {
    // No frame is needed here, so this property answers without waiting.
    com::CComObject<CComConfig>* config = com::CComObject<CComConfig>::CreateInstance();
    if (!config) return E_OUTOFMEMORY;
    config->SetApplication(this);
    m_config = config;
  }
  return m_config->QueryInterface(uuidof<IVrnConfig>(), reinterpret_cast<void**>(out));
}

HRESULT CComQ7Application::get_Options(IVrnProperties** out) {
  if (!out) return E_POINTER;
  if (!m_options) {
    CComPtr<CComProperties> options;
    options.Attach(CComProperties::Create());
    if (!options) return E_OUTOFMEMORY;
    // The collection is filled before the change callback is set, so values read from the frame
    // are not sent back to it as changes. Without a frame this step is skipped rather than waited
    // for.
    if (g_frame) g_frame->GetStartupProperties(static_cast<IVrnProperties*>(options.Get()));
    // The frame current when a client puts a value, not the one of the first read.
    options->SetChangeCallback([](CComProperty* changed) {
      if (!g_frame) return;
      const HRESULT hr = g_frame->SetStartupProperty(static_cast<IVrnProperty*>(changed));
      // The callback returns nothing, so a refused value leaves it as an exception carrying the
      // frame's HRESULT.
      if (FAILED(hr)) throw com::ComError(hr);
    });
    m_options = std::move(options);
  }
  return m_options->QueryInterface(uuidof<IVrnProperties>(), reinterpret_cast<void**>(out));
}

HRESULT CComQ7Application::ShowOptions() {
  Q7_WAIT_FOR_FRAME(frame);
  if (!frame->CanShow(q7::IMainFrame::Dialog::kOptions)) return E_NOTIMPL;
  frame->OnOptions();
  return S_OK;
}

HRESULT CComQ7Application::CheckForUpdates() {
  Q7_WAIT_FOR_FRAME(frame);
  if (!frame->CanShow(q7::IMainFrame::Dialog::kUpdateCheck)) return E_NOTIMPL;
  frame->OnCheckForUpdates();
  return S_OK;
}

HRESULT CComQ7Application::RegisterVirtualFolder(BSTR path, IVrnQ7VirtualFolderHandler* handler) {
  Q7_WAIT_FOR_FRAME(frame);
  frame->AddVirtualFolder(std::wstring(BstrView(path)), handler);
  return S_OK;
}

HRESULT CComQ7Application::RevokeVirtualFolder(BSTR path) {
  Q7_WAIT_FOR_FRAME(frame);
  frame->RemoveVirtualFolder(std::wstring(BstrView(path)));
  return S_OK;
}
