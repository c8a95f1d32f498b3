// The engine behind one HTML view: it shows pages inside a host window of the
// window layer and reports what happens on the UI thread, through the host's
// IEngineEvents. Which engine a view gets follows the display backend: the one
// a backend registered for itself (WebKit under GTK), else the headless engine
// (text and links drawn by the layer, no script).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/types.h"
#include "platform/com/dispatch.h"
#include "platform/ui/window.h"

namespace plat::web {

// The document's ready state, numbered as the view reports it.
enum ReadyState : int { kUninitialized = 0, kLoading = 1, kLoaded = 2, kInteractive = 3, kComplete = 4 };

// What the engine asks before it loads a URL.
struct Navigation {
  std::wstring url;
  bool first = false;      // the first page the view opens with
  bool html = false;       // text the program loads itself (LoadHtml)
  bool newWindow = false;  // the page asks for a window of its own
};

// Back/forward command numbers of CommandStateChange.
inline constexpr int kCommandForward = 1;
inline constexpr int kCommandBack = 2;

// Everything comes on the UI thread, never inside a toolkit callback's stack
// that could re-enter the engine badly.
class IEngineEvents {
 public:
  virtual ~IEngineEvents() = default;
  // True lets the navigation go on; false cancels it (the page stays).
  virtual bool BeforeNavigate(const Navigation& navigation) = 0;
  virtual void NavigateComplete(const std::wstring& url) = 0;
  virtual void DocumentComplete(const std::wstring& url) = 0;
  // A load failed (code: an HTTP status, or a negative transport error); true shows the engine's error page.
  virtual bool NavigateError(const std::wstring& url, int code) = 0;
  virtual void CommandStateChange(int command, bool enabled) = 0;
  virtual void ReadyStateChanged(int state) = 0;
  // A right click in the page (screen coordinates); the engine shows no menu of its own.
  virtual void ContextMenu(POINT screen) = 0;
  // A key-down (WM_KEYDOWN or WM_SYSKEYDOWN aimed at the host) before the engine acts on it; true: the
  // program took it and the engine ignores it.
  virtual bool KeyDown(const MSG& msg) = 0;
  // A left press in the page (host client coordinates).
  virtual void LeftPress(POINT client) = 0;
  // A list of URIs dropped on the page (the bytes of a text/uri-list) at a point of the host's client area,
  // with the keys held (MK_*) and the effects the source allows (DROPEFFECT_*); the effect taken,
  // DROPEFFECT_NONE when the drop was refused.
  virtual DWORD DropUriList(const std::string& uriList, POINT client, DWORD keys, DWORD allowed) = 0;
};

inline constexpr int kEvaluateLimitMs = 2000;
inline constexpr HRESULT kEvaluateTimeout = HRESULT_FROM_WIN32(1460);  // ERROR_TIMEOUT
inline constexpr HRESULT kEvaluateBusy = HRESULT_FROM_WIN32(170);      // ERROR_BUSY

class IEngine {
 public:
  virtual ~IEngine() = default;
  virtual const char* Kind() const = 0;  // "headless", "webkit"
  // Shows the engine inside host's client area (a parentless host: the engine stays unattached and shows
  // nothing). events must outlive the engine. Once only.
  virtual bool Attach(HWND host, IEngineEvents* events) = 0;
  // host's client area changed size (engines that follow it by themselves ignore it).
  virtual void Resize(int width, int height) = 0;
  // Loads a URL; first marks the page the view opens with.
  virtual void Navigate(const std::wstring& url, bool first = false) = 0;
  // Shows program-written text as a document of its own ("about:blank").
  virtual void LoadHtml(const std::wstring& html) = 0;
  virtual void Stop() = 0;
  virtual void Reload() = 0;
  // False when there is nowhere to go.
  virtual bool GoBack() = 0;
  virtual bool GoForward() = 0;
  virtual int GetReadyState() const = 0;
  // The document's URL (the target of a history move at once); empty before any.
  virtual std::wstring GetUrl() const = 0;
  virtual std::wstring GetTitle() const = 0;
  // The keyboard focus into the page; false when the engine cannot take it.
  virtual bool Focus() = 0;
  virtual void SetSilent(bool silent) = 0;
  virtual bool IsSilent() const = 0;

  // The object scripts reach as window.external (one reference held; null: none).
  virtual void SetExternal(IDispatch* external) = 0;
  virtual IDispatch* GetExternal() const = 0;
  // An http(s) origin ("http://host:port") whose documents may reach it besides res:// and LoadHtml text.
  virtual void AdmitExternalOrigin(const std::wstring& origin) = 0;
  // What the current document's scripts would get as window.external: the object, or null when the
  // document may not have it.
  virtual IDispatch* ExternalForDocument() const = 0;

  // ---- The document. An engine that cannot do one answers as without a document.
  // The body's outer HTML; false without a document or body.
  virtual bool GetBodyHtml(std::wstring& /*html*/) { return false; }
  // Writes the text into the current document when it has no body yet; false without a document.
  virtual bool WriteEmptyDocument(const std::wstring& /*html*/) { return false; }
  virtual bool SetDesignMode(bool /*on*/) { return false; }
  // An editing command by its script name ("bold", "formatBlock"), with a value or none; out (when given)
  // receives the command's value afterwards (the engine's queryCommandValue as VT_BSTR, or VT_EMPTY).
  virtual HRESULT ExecEditCommand(const std::wstring& /*name*/, const std::optional<std::wstring>& /*value*/,
                                  VARIANT* /*out*/) {
    return E_FAIL;
  }
  virtual bool QueryCommandState(const std::wstring& /*name*/) { return false; }
  virtual bool QueryCommandEnabled(const std::wstring& /*name*/) { return false; }
  // False when the engine has no text value for it.
  virtual bool QueryCommandValue(const std::wstring& /*name*/, std::wstring& /*value*/) { return false; }
  // Pastes the HTML over the selection, removing the selection's content first when asked.
  virtual HRESULT PasteHtml(const std::wstring& /*html*/, bool /*clearFirst*/) { return E_FAIL; }
  // The print dialog (preview: its preview), for the current document.
  virtual HRESULT Print(bool /*preview*/) { return E_FAIL; }
  // Runs script in the page and waits for it, serving the UI thread's loop, at most kEvaluateLimitMs; result
  // (when given) is its completion value as text. E_FAIL when it failed, kEvaluateTimeout when it took longer,
  // kEvaluateBusy when asked for while another evaluation waits (never nested).
  virtual HRESULT Evaluate(const std::wstring& /*script*/, std::wstring* /*result*/) { return E_FAIL; }
};

// What the headless engine did with the document, and what it answers: tests read and fill it. It runs no
// script and edits nothing: commands, pastes and evaluations are recorded and answered from the tables.
struct HeadlessDocument {
  std::vector<std::string> loads;  // each program-text load's bytes, as the engine received them (UTF-8)
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> commands;  // name, value
  std::vector<std::pair<std::wstring, bool>> pastes;                             // html, clear first
  std::vector<std::wstring> evaluations;
  std::vector<bool> prints;  // preview or not
  bool designMode = false;
  std::optional<std::wstring> writtenBody;  // WriteEmptyDocument's text; replaces the loaded text as the body
  std::map<std::wstring, bool> states;
  std::map<std::wstring, bool> enabled;
  std::map<std::wstring, std::wstring> values;  // QueryCommandValue
  std::map<std::wstring, CComVariant> outputs;  // ExecEditCommand's out
  std::map<std::wstring, HRESULT> results;      // ExecEditCommand's result (S_OK when absent)
  std::map<std::wstring, std::wstring> answers; // Evaluate's result by script (absent: the evaluation fails)
};
// The table of a headless engine; null for any other engine.
HeadlessDocument* HeadlessDocumentOf(IEngine* engine);

// The engine for a new view under the installed display backend.
std::unique_ptr<IEngine> CreateEngine();
std::unique_ptr<IEngine> MakeHeadlessEngine();
// A display backend's engine, chosen while the backend of that name (plat::ui::IBackend::Name) is installed.
using EngineFactory = std::function<std::unique_ptr<IEngine>()>;
void RegisterEngineFactory(const std::string& backendName, EngineFactory factory);

}  // namespace plat::web
