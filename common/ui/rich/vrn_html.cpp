/*
 * Hosts a web engine in a framework window and passes control between the two. Creating the window
 * makes the engine, hands it the settings stored so far and opens the stored location; destroying
 * the window lets the engine go. The engine calls back into the view, which turns the calls into
 * framework events and, for navigations, returns the handlers' verdict. A URL meant for outside
 * travels as a heap object in a message posted to the view's own window, and m_posted records
 * those not yet taken.
 */
#include "common/ui/rich/vrn_html.h"

#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/app/app_context.h"
#include "common/app/language.h"
#include "common/app/log_mgr.h"
#include "common/app/path_utils.h"
#include "platform/base/unicode.h"
#include "platform/res/resource.h"
#include "platform/shell/launcher.h"
#include "platform/ui/input.h"
#include "platform/web/url.h"

namespace {

constexpr UINT kVkF5 = VK_F1 + 4;

// Guards the function object behind Opener(), which is held to copy or replace it.
std::mutex gOpenerLock;

// Allocated once and never deleted, so the destruction of statics at exit cannot take it from a
// late caller.
CVrnHTML::DesktopOpener& Opener() {
  static CVrnHTML::DesktopOpener* opener = new CVrnHTML::DesktopOpener([](const std::string& url) {
    // xdg-open may take its time: never on the UI thread.
    std::thread([url] { plat::shell::OpenWithDesktop(url); }).detach();
  });
  return *opener;
}

void LogWarning(const std::wstring& text) {
  if (ILogMgr* log = GetAppContext()->GetLogMgr()) log->Log(kLogWarning, text, 0);
}

}  // namespace

namespace vrn::ui::rich {

void InstallHtmlResourceResolver() {
  plat::web::InstallResourceResolver(GetModulePath(), [](const std::string& name) -> std::optional<std::string> {
    std::span<const unsigned char> bytes;
    if (auto pack = GetLanguageModule()) bytes = pack->FindData("HTML", name);
    if (bytes.empty()) bytes = GetResourceModule().FindData("HTML", name);
    // A resource of zero length counts as not found, in the language pack as well as in the
    // program.
    if (bytes.empty()) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
}

}  // namespace vrn::ui::rich

// ---- CNavigateArgs

bool CVrnHTML::CNavigateArgs::IsResourceUrl() const { return plat::web::SchemeOf(Url) == L"res"; }

bool CVrnHTML::CNavigateArgs::IsExternalLink() const {
  return Url.find(L"://") != std::wstring::npos && !IsResourceUrl();
}

bool CVrnHTML::CNavigateArgs::NavigateInView() {
  // A null sender, or one of another type, fails the cast and gives false.
  auto* view = dynamic_cast<CVrnHTML*>(sender);
  return view && view->PostNewWindowRequest(Url);
}

// ---- CLocation

CVrnHTML::CLocation& CVrnHTML::CLocation::Set(const std::wstring& url) {
  Assign(url);
  return *this;
}

bool CVrnHTML::CLocation::Assign(const std::wstring& url) {
  if (url == m_url) return false;
  // Stored before navigating: without an engine Navigate does nothing, and CreateAndInit opens the
  // stored URL later.
  m_url = url;
  m_view->Navigate(url);
  return true;
}

CVrnHTML::CLocation& CVrnHTML::CLocation::SetResource(const std::wstring& name) {
  return Set(L"res://" + GetModulePath() + L"/" + name);
}

CVrnHTML::CLocation& CVrnHTML::CLocation::SetResource(int id) { return SetResource(std::to_wstring(id)); }

// The engine's new URL is written straight into m_url, so the stored location follows the move
// without a second navigation.
void CVrnHTML::CLocation::Back() { m_view->GoBack(&m_url); }
void CVrnHTML::CLocation::Forward() { m_view->GoForward(&m_url); }

// ---- the view

CVrnHTML::DesktopOpener CVrnHTML::SetDesktopOpener(DesktopOpener opener) {
  std::lock_guard<std::mutex> lock(gOpenerLock);
  return std::exchange(Opener(), std::move(opener));
}

CVrnHTML::CVrnHTML() {
  m_alignX = m_alignY = 3;
  m_weightX = m_weightY = 1;
  SetCachedStyle(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  if (!plat::web::HasResourceResolver()) vrn::ui::rich::InstallHtmlResourceResolver();
}

CVrnHTML::~CVrnHTML() {
  // The window goes while the view is whole, so that WM_DESTROY lets the engine go here.
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  // Messages still queued die with the window and never reach the handler that would free their
  // requests, so these are freed here.
  for (CNavigateArgs* args : m_posted) delete args;
  m_posted.clear();
  m_engine.reset();
  if (m_external) m_external->Release();
  m_external = nullptr;
}

HWND CVrnHTML::CreateWindowHandle(HWND parent) {
  // The window's title is the location URL.
  return ActionBase::Create(parent, nullptr, m_location.GetUrl().c_str(), GetStyle(), GetExStyle());
}

HWND CVrnHTML::CreateAndInit(HWND parent) {
  HWND hwnd = ImplBase::CreateAndInit(parent);
  if (!hwnd) return hwnd;
  m_engine = plat::web::CreateEngine();
  // The settings go in before Attach and the first Navigate, so that they already hold for the
  // first document.
  m_engine->SetExternal(m_external);
  for (const std::wstring& origin : m_admittedOrigins) m_engine->AdmitExternalOrigin(origin);
  m_engine->SetSilent(m_silent);
  // A failed attach still returns the window. The view then has no engine, and calls such as
  // Navigate and Stop do nothing.
  if (!m_engine->Attach(hwnd, this)) {
    m_engine.reset();
    return hwnd;
  }
  // The location set before creation always opens.
  m_engine->Navigate(m_location.GetUrl(), true);
  return hwnd;
}

HWND CVrnHTML::SetFocus() {
  if (m_engine && m_engine->Focus()) return ::GetFocus();
  if (m_hWnd && ::IsWindow(m_hWnd)) return ::SetFocus(m_hWnd);
  return nullptr;
}

bool CVrnHTML::TranslateAcceleratorUp(MSG* msg, bool walk) {
  bool handled = false;
  if (!msg) return false;
  // Handlers of OnKeyDown see the key first. The base class gets it only if they left it
  // unhandled, the view is not in edit mode and forwarding is on. An lParam of 0x003F0001 splits
  // into repeat count 1 and key flags 0x003F.
  if (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) {
    CWin32KeyArgs args;
    args.sender = this;
    args.handled = false;
    args.keyCode = LOWORD(msg->wParam);
    args.repeatCount = LOWORD(static_cast<std::uintptr_t>(msg->lParam));
    args.keyFlags = HIWORD(static_cast<std::uintptr_t>(msg->lParam));
    OnKeyDown.Fire(&args);
    handled = args.handled;
  }
  if (!handled && !m_editMode && m_forwardAccelerators) handled = ImplBase::TranslateAcceleratorUp(msg, walk);
  return handled;
}

void CVrnHTML::Navigate(const std::wstring& url) {
  if (m_engine) m_engine->Navigate(url, false);
}

void CVrnHTML::NavigateNewWindow(const std::wstring& url) {
  const std::wstring scheme = plat::web::SchemeOf(url);
  // Any other scheme, "file" for one, is logged and goes no further.
  if (scheme != L"http" && scheme != L"https" && scheme != L"mailto") {
    LogWarning(L"A link to \"" + url + L"\" was not opened: only http, https and mailto links open outside.");
    return;
  }
  DesktopOpener opener;
  {
    // The opener is copied under the lock and called after its release, so one that calls
    // SetDesktopOpener does not block on a mutex its own thread holds.
    std::lock_guard<std::mutex> lock(gOpenerLock);
    opener = Opener();
  }
  if (opener) opener(plat::WideToUtf8String(url));
}

void CVrnHTML::Stop() {
  if (m_engine) m_engine->Stop();
}

void CVrnHTML::Refresh() {
  if (m_engine) m_engine->Reload();
}

void CVrnHTML::GoBack(std::wstring* update) {
  if (m_engine && m_engine->GoBack() && update) *update = m_engine->GetUrl();
}

void CVrnHTML::GoForward(std::wstring* update) {
  if (m_engine && m_engine->GoForward() && update) *update = m_engine->GetUrl();
}

bool CVrnHTML::IsReady() const { return m_engine && m_engine->GetReadyState() == plat::web::kComplete; }

void CVrnHTML::SetSilent(bool silent) {
  m_silent = silent;
  if (m_engine) m_engine->SetSilent(silent);
}

bool CVrnHTML::IsSilent() const { return m_engine ? m_engine->IsSilent() : false; }

void CVrnHTML::SetExternal(IDispatch* external) {
  // The new reference is taken before the old one is released, so setting the same object again
  // cannot destroy it in between.
  if (external) external->AddRef();
  if (m_external) m_external->Release();
  m_external = external;
  if (m_engine) m_engine->SetExternal(external);
}

void CVrnHTML::AdmitExternalOrigin(const std::wstring& origin) {
  // Kept as well as passed on, because CreateAndInit gives the list to each engine it makes.
  m_admittedOrigins.push_back(origin);
  if (m_engine) m_engine->AdmitExternalOrigin(origin);
}

IDispatch* CVrnHTML::GetDocumentExternal() const { return m_engine ? m_engine->ExternalForDocument() : nullptr; }

// Several engine events lead here, so it can run more than once for one document.
void CVrnHTML::OnDocumentReady(bool reenable) {
  if (m_pendingHtml) {
    // The text is taken out before it is loaded; a ready event raised by that load then finds
    // nothing pending and does not load it again.
    std::optional<std::wstring> text = std::exchange(m_pendingHtml, std::nullopt);
    LoadHtml(*text);
  }
  // NavigateComplete passes false, so a view disabled for a text load stays disabled until the
  // document is complete.
  if (reenable && m_disabledForLoad) {
    SetEnabled(true);
    m_disabledForLoad = false;
  }
  // A new document: the stored search is found again (not highlighted).
  if (!m_searchText.empty() && IsReady()) {
    // The last match belonged to the previous page, so the search starts afresh.
    m_searchBookmark = false;
    FindText(m_searchText, 1, true);
  }
}

bool CVrnHTML::PostNewWindowRequest(const std::wstring& url) {
  if (!m_hWnd || !::IsWindow(m_hWnd)) return false;
  auto* args = new CNavigateArgs(nullptr, url);
  // From here the set owns the request, until the message handler takes it, the post fails or the
  // view is destroyed.
  m_posted.insert(args);
  if (!::PostMessageW(m_hWnd, kMsgNavigateNewWindow, 0, reinterpret_cast<LPARAM>(args))) {
    m_posted.erase(args);
    delete args;
    return false;
  }
  return true;
}

// ---- engine events

bool CVrnHTML::BeforeNavigate(const plat::web::Navigation& navigation) {
  if (navigation.newWindow) return false;  // never inside the view, and no event
  // These pass without an event. Cancel starts as true, so a view without handlers would otherwise
  // never show anything.
  if (navigation.first || navigation.html) return true;
  CNavigateArgs args(this, navigation.url);
  OnBeforeNavigate.Fire(&args);
  return !args.Cancel;
}

void CVrnHTML::NavigateComplete(const std::wstring& url) {
  // Runs before the check for handlers, because pending text has to load even when nobody listens.
  OnDocumentReady(false);
  if (!OnNavigateComplete.HasHandlers()) return;
  CNavigateArgs args(this, url);
  OnNavigateComplete.Fire(&args);
}

void CVrnHTML::DocumentComplete(const std::wstring& url) {
  OnDocumentReady(true);
  if (!OnDocumentComplete.HasHandlers()) return;
  CNavigateArgs args(this, url);
  OnDocumentComplete.Fire(&args);
}

bool CVrnHTML::NavigateError(const std::wstring& url, int) {
  CNavigateArgs args(this, url);
  OnNavigateError.Fire(&args);
  // Cancel starts as true here too: unless a handler clears it, the answer is false and the error
  // page is suppressed.
  return !args.Cancel;
}

void CVrnHTML::CommandStateChange(int command, bool enabled) {
  CWin32Args args;
  args.sender = this;
  args.wParam = command == plat::web::kCommandForward ? 1 : 0;
  args.lParam = enabled ? 1 : 0;
  OnCommandStateChange.Fire(&args);
}

void CVrnHTML::ReadyStateChanged(int state) {
  if (state == plat::web::kComplete) OnDocumentReady(true);
}

void CVrnHTML::ContextMenu(POINT screen) {
  // Coordinates can be negative on a monitor left of or above the primary one, and the masks keep
  // their sign bits out of the other half: (-5, 20) becomes 0x0014FFFB.
  if (!m_hWnd) return;
  ::PostMessageW(m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_hWnd),
                 static_cast<LPARAM>((screen.x & 0xFFFF) | (static_cast<std::uint32_t>(screen.y & 0xFFFF) << 16)));
}

bool CVrnHTML::KeyDown(const MSG& msg) {
  MSG copy = msg;
  // The key is offered to handlers and accelerators even when F5 is blocked; the block only keeps
  // it from the engine.
  const bool handled = TranslateAcceleratorUp(&copy, true);
  // With the refresh key blocked, F5 never reaches the engine.
  const bool blocked = m_blockRefreshKey && msg.message == WM_KEYDOWN && msg.wParam == kVkF5;
  return handled || blocked;
}

void CVrnHTML::LeftPress(POINT client) {
  // Sent in the form a child window's press is reported to its parent, so OnParentNotifyMessage
  // raises OnLButtonDown for it.
  if (m_hWnd)
    ::SendMessageW(m_hWnd, WM_PARENTNOTIFY, MAKEWPARAM(WM_LBUTTONDOWN, 0),
                   static_cast<LPARAM>((client.x & 0xFFFF) | (static_cast<std::uint32_t>(client.y & 0xFFFF) << 16)));
}

// ---- messages

LRESULT CVrnHTML::OnParentNotifyMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  if (LOWORD(wParam) == WM_LBUTTONDOWN && OnLButtonDown.HasHandlers()) {
    POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    CWin32PosArgs args(this, at, 0);
    OnLButtonDown.Fire(&args);
  }
  handled = FALSE;
  return 0;
}

LRESULT CVrnHTML::OnPrintMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  if (!OnPrint.HasHandlers()) {
    handled = FALSE;
    return 0;
  }
  CPrintArgs args;
  // The sender is null, so handlers identify the view by host. Their handled flag decides whether
  // the message goes on to the base class.
  args.sender = nullptr;
  args.handled = false;
  args.host = m_hWnd;
  args.dc = reinterpret_cast<HDC>(wParam);
  args.flags = static_cast<std::uint32_t>(lParam);
  OnPrint.Fire(&args);
  handled = args.handled ? TRUE : FALSE;
  return 0;
}

LRESULT CVrnHTML::OnNavigateNewWindowMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  auto* args = reinterpret_cast<CNavigateArgs*>(lParam);
  // Only what this view posted is its to take: anything else passes untouched.
  if (wParam != 0 || !m_posted.erase(args)) {
    handled = FALSE;
    return 0;
  }
  std::unique_ptr<CNavigateArgs> owned(args);
  NavigateNewWindow(owned->Url);
  return 0;
}

LRESULT CVrnHTML::OnDestroyMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The engine goes while its host window still exists. The message stays unhandled so that the
  // base class does its own part.
  m_engine.reset();
  handled = FALSE;
  return 0;
}

LRESULT CVrnHTML::OnSizeMessage(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  if (m_engine) m_engine->Resize(LOWORD(static_cast<std::uintptr_t>(lParam)), HIWORD(static_cast<std::uintptr_t>(lParam)));
  handled = FALSE;
  return 0;
}
