// CVrnHTML: the framework control that shows a web page inside a window of the
// framework (the start page, the configuration page, the credits, the
// recording summaries). It hosts the engine the display backend gives
// (plat::web), guards what may load inside it (OnBeforeNavigate: a navigation
// no handler allows is cancelled; the first page and program-written text
// always open; a page that asks for a window of its own never does), raises
// the framework's navigation events, and holds the object scripts reach as
// window.external: only documents from res://, program-written text and the
// origins the owner admits get it. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/app/event.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/com/data_object.h"
#include "platform/com/dispatch.h"
#include "platform/web/engine.h"

class CVrnHTML : public CVrnWindowImpl<CVrnHTML, CVrnWindow>, private plat::web::IEngineEvents {
 public:
  using ImplBase = CVrnWindowImpl<CVrnHTML, CVrnWindow>;
  DECLARE_WND_CLASS_EX(L"VrnHTML", CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, COLOR_WINDOW)

  // Open a URL outside the view: posted by the view to itself, lParam a CNavigateArgs it made.
  static constexpr UINT kMsgNavigateNewWindow = WM_APP + 25;

  // The arguments of the navigation events and of a posted request to open a URL outside.
  struct CNavigateArgs : CWin32Args {
    std::wstring Url;
    bool Cancel = true;  // a navigation no handler allows is cancelled, an error page suppressed

    CNavigateArgs() = default;
    CNavigateArgs(IVrnWindow* from, std::wstring url) : CWin32Args{from, true}, Url(std::move(url)) {}
    // The URL's scheme is "res" (any case).
    bool IsResourceUrl() const;
    // The URL holds "://" and is no resource URL.
    bool IsExternalLink() const;
    // Asks the sending view to open the URL outside itself, after the current event (posted); false when
    // the sender is no CVrnHTML or the post failed.
    bool NavigateInView();
  };

  // WM_PRINT reached the view.
  struct CPrintArgs : CWin32Args {
    HWND host = nullptr;
    HDC dc = nullptr;
    std::uint32_t flags = 0;
  };

  // The URL the view opens with, and that Set navigates to.
  class CLocation {
   public:
    explicit CLocation(CVrnHTML* view) : m_view(view) {}
    CLocation(const CLocation&) = delete;
    CLocation& operator=(const CLocation&) = delete;
    // A URL other than the stored one (exact comparison) is stored and navigated to.
    CLocation& Set(const std::wstring& url);
    // Set; whether the URL differed.
    bool Assign(const std::wstring& url);
    // "res://" + the program's module path + "/" + the name (or the id in decimal).
    CLocation& SetResource(const std::wstring& name);
    CLocation& SetResource(int id);
    void Back();
    void Forward();
    const std::wstring& GetUrl() const { return m_url; }

   private:
    friend class CVrnHTML;
    std::wstring m_url = L"about:blank";
    CVrnHTML* m_view;
  };

  // How a URL goes to the desktop (NavigateNewWindow); the default starts the desktop's opener on a thread
  // of its own. Returns the one replaced.
  using DesktopOpener = std::function<void(const std::string& url)>;
  static DesktopOpener SetDesktopOpener(DesktopOpener opener);

  vrn::CEvent<CNavigateArgs> OnBeforeNavigate;
  vrn::CEvent<CNavigateArgs> OnNavigateComplete;
  vrn::CEvent<CNavigateArgs> OnNavigateError;
  vrn::CEvent<CNavigateArgs> OnDocumentComplete;
  vrn::CEvent<CWin32Args> OnCommandStateChange;  // wParam 1 forward / 0 back, lParam 1 enabled / 0
  vrn::CEvent<CPrintArgs> OnPrint;

  CVrnHTML();
  ~CVrnHTML() override;

  BEGIN_MSG_MAP(CVrnHTML)
    MESSAGE_HANDLER(WM_PARENTNOTIFY, OnParentNotifyMessage)
    MESSAGE_HANDLER(WM_PRINT, OnPrintMessage)
    MESSAGE_HANDLER(kMsgNavigateNewWindow, OnNavigateNewWindowMessage)
    MESSAGE_HANDLER(WM_CREATE, OnCreateMessage)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroyMessage)
    MESSAGE_HANDLER(WM_SIZE, OnSizeMessage)
    CHAIN_MSG_MAP(ImplBase)
  END_MSG_MAP()

  // IVrnWindow and the window base.
  void GetTypeName(std::string& name) override { name = "CVrnHTML"; }
  HWND SetFocus() override;
  HWND CreateWindowHandle(HWND parent) override;
  HWND CreateAndInit(HWND parent) override;
  bool TranslateAcceleratorUp(MSG* msg, bool walk) override;
  virtual void SetForwardAccelerators(bool forward) { m_forwardAccelerators = forward; }
  virtual void SetBlockRefreshKey(bool block) { m_blockRefreshKey = block; }
  bool GetForwardAccelerators() const { return m_forwardAccelerators; }
  bool GetBlockRefreshKey() const { return m_blockRefreshKey; }

  CLocation& GetLocation() { return m_location; }
  // Each does nothing before the window (and its engine) exists.
  void Navigate(const std::wstring& url);
  // Opens the URL outside the view (the desktop's browser or mail program): http, https and mailto only.
  void NavigateNewWindow(const std::wstring& url);
  void Stop();
  void Refresh();
  // When it moved and update is given, update receives the new URL.
  void GoBack(std::wstring* update = nullptr);
  void GoForward(std::wstring* update = nullptr);
  bool IsReady() const;
  void SetSilent(bool silent);
  bool IsSilent() const;

  void SetExternal(IDispatch* external);
  IDispatch* GetExternal() const { return m_external; }
  // Documents of this http(s) origin ("http://host:port") may reach the external object too.
  void AdmitExternalOrigin(const std::wstring& origin);
  // What the current document's scripts get as window.external (null: none, or the document may not).
  IDispatch* GetDocumentExternal() const;
  bool IsEditMode() const { return m_editMode; }

  // ---- The document (vrn_html_document.cpp). Each does nothing, or answers false, empty or E_FAIL,
  // without a document.
  // Shows the text as the document: now when ready, else when the document becomes ready (the last text
  // wins). Without a window the text is dropped.
  void SetHtml(const std::wstring& html);
  // Loads the text (UTF-8, up to a first zero) into the current document; the view stays disabled until
  // the document reports ready. True when the engine took it.
  bool LoadHtml(const std::wstring& html);
  // The pending text, else the body's HTML, with unquoted class values put in double quotes.
  void QuoteClassAttributes(std::wstring& out);
  // The body's outer HTML; an empty document gets a body first.
  HRESULT GetBody(std::wstring& outerHtml);
  // Calls the page's global function of that name without arguments; a name that is no identifier calls
  // nothing.
  void CallScript(const wchar_t* name);
  // Script run in the page, waited for at most 2 s (plat::web::IEngine::Evaluate); a wait given up or a
  // call refused is logged.
  HRESULT Evaluate(const std::wstring& script, std::wstring* result);

  void FindText(const std::wstring& text, int direction, bool wrap);
  void FindNext(const std::wstring& text) { FindText(text, 1, true); }
  void FindPrevious(const std::wstring& text) { FindText(text, -1, true); }
  void HighlightText(const std::wstring& text);
  void ClearHighlights();

  void SetEditMode(bool edit);
  void PasteHtml(const std::wstring& html, bool clearFirst);
  void InsertPicture(const std::wstring& path);
  // Where drops on the page go: dropped files become pictures in edit mode, anything else goes to the
  // forwarding target (one reference held; null: none).
  void SetDropTarget(IDropTarget* target);
  IDropTarget* GetDropTarget() { return &m_dropHandler; }

  HRESULT SelectAll();
  HRESULT Cut();
  HRESULT Copy();
  HRESULT Paste();
  // Delete and SetBackColor of the window base are another thing: these two carry the text's name.
  HRESULT DeleteText();
  HRESULT Undo();
  HRESULT Redo();
  HRESULT Bold();
  HRESULT Italic();
  HRESULT Superscript();
  HRESULT Subscript();
  HRESULT Indent();
  HRESULT Outdent();
  HRESULT InsertOrderedList();
  HRESULT InsertUnorderedList();
  HRESULT RemoveFormat();
  HRESULT InsertHorizontalLine();
  HRESULT ToggleOverwrite();
  HRESULT SetFontSize(int size);
  HRESULT SetFontSize(const std::wstring& size);
  HRESULT SetTextBackColor(COLORREF color);
  HRESULT SetForeColor(COLORREF color);
  HRESULT SetBlockFormat(const std::wstring& format);
  // 0 left, 1 right, 2 centre; any other value sends nothing (S_FALSE).
  HRESULT Justify(int how);
  HRESULT Print();
  HRESULT PrintPreview();

  std::wstring GetBlockFormat();
  bool GetBlockFormats(std::vector<std::wstring>& formats);
  // The query name of a command id ("Bold"); empty for an id without one.
  static std::wstring GetCommandName(DWORD id);
  bool QueryCommandState(DWORD id);
  bool QueryCommandEnabled(DWORD id);
  std::wstring QueryCommandValue(DWORD id);
  bool IsBold();
  bool IsItalic();
  bool IsOrderedList();
  bool IsUnorderedList();
  bool IsJustifyLeft();
  bool IsJustifyCenter();
  bool IsJustifyRight();
  bool CanCut();
  bool CanCopy();
  bool CanPaste();
  bool CanUndo();
  bool CanRedo();

  // A command of a group (null: the standard commands) with its option and values, as the document's
  // command target takes it.
  HRESULT ExecCommand(const GUID* group, DWORD id, DWORD option, VARIANT* in, VARIANT* out);
  HRESULT ExecHtmlCommand(DWORD id, DWORD option, VARIANT* in, VARIANT* out);
  HRESULT ExecWithString(DWORD id, const std::wstring& value, DWORD option = 0);
  HRESULT ExecWithBool(DWORD id, bool value, DWORD option = 0);
  HRESULT ExecWithShort(DWORD id, short value, DWORD option = 0);
  HRESULT ExecWithInt(DWORD id, int value, DWORD option = 0);
  HRESULT ExecGetString(DWORD id, std::wstring& value, DWORD option = 0);
  HRESULT ExecGetBool(DWORD id, bool& value, DWORD option = 0);
  HRESULT ExecGetInt(DWORD id, int& value, DWORD option = 0);
  HRESULT ExecGetShort(DWORD id, short& value, DWORD option = 0);

  // The engine while the window exists (tests drive it; null otherwise).
  plat::web::IEngine* GetEngine() const { return m_engine.get(); }
  // Requests posted by NavigateInView and not yet processed.
  std::size_t PendingNewWindowRequests() const { return m_posted.size(); }

 protected:
  // Runs when the document became ready; re-enables a view disabled for a text load when asked.
  void OnDocumentReady(bool reenable);
  // The find script's function called with the arguments (script literals); its result as text.
  bool CallFindScript(const char* function, const std::string& args, std::wstring* result = nullptr);
  HRESULT ExecSimple(DWORD id) { return ExecHtmlCommand(id, 0, nullptr, nullptr); }

  bool m_disabledForLoad = false;
  bool m_editMode = false;
  std::optional<std::wstring> m_pendingHtml;
  std::wstring m_searchText;
  bool m_searchBookmark = false;  // the page's script holds the last match

 private:
  bool PostNewWindowRequest(const std::wstring& url);

  // The engine's events.
  bool BeforeNavigate(const plat::web::Navigation& navigation) override;
  void NavigateComplete(const std::wstring& url) override;
  void DocumentComplete(const std::wstring& url) override;
  bool NavigateError(const std::wstring& url, int code) override;
  void CommandStateChange(int command, bool enabled) override;
  void ReadyStateChanged(int state) override;
  void ContextMenu(POINT screen) override;
  bool KeyDown(const MSG& msg) override;
  void LeftPress(POINT client) override;
  // Its local files go to the page's drop target as a CF_HDROP entry, its other entries are refused and
  // logged.
  DWORD DropUriList(const std::string& uriList, POINT client, DWORD keys, DWORD allowed) override;

  LRESULT OnParentNotifyMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnPrintMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnNavigateNewWindowMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnCreateMessage(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  LRESULT OnDestroyMessage(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnSizeMessage(UINT, WPARAM, LPARAM lParam, BOOL& handled);

  // The page's drop target (the engine's drops arrive here).
  class CDropHandler final : public IDropTarget {
   public:
    explicit CDropHandler(CVrnHTML* view) : m_view(view) {}
    ~CDropHandler();
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return 2; }  // lives in the view
    ULONG Release() override { return 1; }
    HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL at, DWORD* effect) override;
    HRESULT DragOver(DWORD keys, POINTL at, DWORD* effect) override;
    HRESULT DragLeave() override;
    HRESULT Drop(IDataObject* data, DWORD keys, POINTL at, DWORD* effect) override;
    void SetForward(IDropTarget* target);

   private:
    CVrnHTML* m_view;
    IDropTarget* m_forward = nullptr;
    bool m_files = false;  // the drag under way carries files the view takes
  };

  CDropHandler m_dropHandler{this};
  CLocation m_location{this};
  bool m_forwardAccelerators = true;
  bool m_blockRefreshKey = false;
  IDispatch* m_external = nullptr;
  std::vector<std::wstring> m_admittedOrigins;
  bool m_silent = false;
  std::unique_ptr<plat::web::IEngine> m_engine;
  std::set<CNavigateArgs*> m_posted;  // what this view posted as kMsgNavigateNewWindow and still owns
};

namespace vrn::ui::rich {
// res:// documents from the program's resources of type "HTML" (the language pack's first).
void InstallHtmlResourceResolver();
}  // namespace vrn::ui::rich
