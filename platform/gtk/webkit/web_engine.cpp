// The WebKit engine of the HTML view under the GTK backend (the module
// libq7webkit.so): a WebKitWebView kept over the host window's client area as
// its native child. It reaches the layer only through the backend's table. Everything
// WebKit reports arrives inside GLib's dispatch, where no window procedure
// may run: the engine answers WebKit at once where it must (claiming failed
// loads and context menus, holding policy decisions, swallowing keys) and
// hands the host its events after the dispatch, answering held decisions
// and replaying untaken keys then.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/data_object.h"
#include "platform/gtk/webkit_host.h"
#include "platform/ui/input.h"

namespace plat::gtk {
namespace {

using plat::web::IEngineEvents;
using plat::web::Navigation;

// Keeps a web view for one host window and translates between WebKit and the layer's engine
// interface. Calls from the layer go straight to the view, while WebKit's signals queue their host
// events through a work item that first checks whether the engine still exists. Navigate,
// LoadHtml, Reload and Move leave flags behind that the policy and load handlers later consume.
// Document queries become script run by Evaluate, which serves messages while it waits, so other
// events can run in the middle of a query. The table stored here must be set before the first
// engine is made, which the factory at the end does.
const WebKitHost* gHost = nullptr;

// The engines alive: a picture of the display waits for the finished pages of theirs that have not reached
// the screen yet (q7_webkit_views_painting).
class WebKitEngine;
// The constructor adds an engine and the destructor removes it. The pointers are raw and own
// nothing, so a missed removal would leave CountPainting reading freed memory.
std::vector<WebKitEngine*>& Engines() {
  static std::vector<WebKitEngine*> engines;  // UI thread only
  return engines;
}

// wchar_t holds one code point here: GLib's UCS-4 conversions serve.
std::wstring Wide(const char* utf8) {
  // WebKit gives null for an address or title it does not have yet, and that becomes an empty
  // string.
  if (!utf8) return {};
  glong n = 0;
  // The fast conversion does not validate, so the input must be proper UTF-8. The length comes
  // back in code points, not bytes: an accented letter stored in two bytes counts as 1.
  gunichar* ucs4 = g_utf8_to_ucs4_fast(utf8, -1, &n);
  std::wstring out(reinterpret_cast<const wchar_t*>(ucs4), static_cast<std::size_t>(n));
  g_free(ucs4);
  return out;
}
std::string Utf8(const std::wstring& s) {
  // The conversion returns null when a character is outside Unicode's range. The whole text then
  // becomes empty rather than partly converted.
  gchar* utf8 = g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(s.data()), static_cast<glong>(s.size()), nullptr,
                               nullptr, nullptr);
  std::string out = utf8 ? utf8 : "";
  g_free(utf8);
  return out;
}

void AfterGlibDispatch(std::function<void()> work) { gHost->afterGlibDispatch(std::move(work)); }

// res:// documents from the program's resources; anything else of the scheme is not found.
void ServeResource(WebKitURISchemeRequest* request, gpointer) {
  const std::wstring uri = Wide(webkit_uri_scheme_request_get_uri(request));
  std::optional<plat::web::Resource> r = gHost->resolveResourceUrl(uri);
  if (!r) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No resource %s", Utf8(uri).c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The byte block is a copy, so the resource may go when this function returns. The stream holds
  // its own reference to the block and the request its own to the stream, which is why both are
  // released here while WebKit may still be reading.
  const gsize size = r->bytes.size();
  GBytes* bytes = g_bytes_new(r->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), r->contentType.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The folder of the web process's extension: beside this module.
std::string ExtensionFolder() {
  // Any address inside this module would do for the lookup; this function merely serves as one.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ServeResource), &info) || !info.dli_fname) return {};
  const std::string module = info.dli_fname;
  // For a module at /usr/lib/x/m.so the part kept is /usr/lib/x/ and the folder name follows it.
  // Without a slash rfind gives npos, adding 1 wraps to 0, and the folder name stands alone as a
  // relative path.
  return module.substr(0, module.rfind('/') + 1) + plat::gtk::kWebExtensionFolder;
}

WebKitWebContext* Context() {
  // Set up once and shared by all views, because a scheme is registered for the whole context and
  // not for a view.
  static WebKitWebContext* context = [] {
    WebKitWebContext* c = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(c, "res", ServeResource, nullptr, nullptr);
    // Before the first web process starts: it loads the extension that gives pages window.external.
    if (const std::string folder = ExtensionFolder(); !folder.empty())
      webkit_web_context_set_web_extensions_directory(c, folder.c_str());
    return c;
  }();
  return context;
}

// A page's argument or result between the user message's "(iv)" and the web layer's value.
plat::web::ScriptValue ScriptValueOf(GVariant* pair) {
  // The number names the kind: 1 null, 2 boolean, 3 number, 4 string. A payload whose type does
  // not fit its number is ignored and the default value is returned, so (3, 2.5) gives the number
  // 2.5 while (3, "x") gives the default. Unpacking yields an own reference to the payload,
  // released at the end.
  gint32 kind = 0;
  GVariant* value = nullptr;
  g_variant_get(pair, "(iv)", &kind, &value);
  plat::web::ScriptValue out;
  if (kind == 1) out = plat::web::ScriptValue::Null();
  if (kind == 2 && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
    out = plat::web::ScriptValue::Boolean(g_variant_get_boolean(value));
  if (kind == 3 && g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE))
    out = plat::web::ScriptValue::Number(g_variant_get_double(value));
  if (kind == 4 && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    out = plat::web::ScriptValue::String(Wide(g_variant_get_string(value, nullptr)));
  g_variant_unref(value);
  return out;
}

GVariant* PairOf(const plat::web::ScriptValue& value) {
  using Kind = plat::web::ScriptValue::Kind;
  // The inverse of ScriptValueOf. The variant slot cannot be empty, so null and the default kind
  // carry a FALSE that the reader ignores. The pair returned is floating, and whatever it is
  // packed into takes it over.
  switch (value.kind) {
    case Kind::kNull: return g_variant_new("(iv)", 1, g_variant_new_boolean(FALSE));
    case Kind::kBoolean: return g_variant_new("(iv)", 2, g_variant_new_boolean(value.boolean));
    case Kind::kNumber: return g_variant_new("(iv)", 3, g_variant_new_double(value.number));
    case Kind::kString: return g_variant_new("(iv)", 4, g_variant_new_string(Utf8(value.text).c_str()));
    default: return g_variant_new("(iv)", 0, g_variant_new_boolean(FALSE));
  }
}

class WebKitEngine final : public plat::web::IEngine {
 public:
  // The shared cell holds this engine's address. Queued work keeps a weak reference to the cell,
  // so it neither prolongs the engine's life nor follows a stale pointer.
  WebKitEngine() : m_alive(std::make_shared<WebKitEngine*>(this)) { Engines().push_back(this); }

  ~WebKitEngine() override {
    // The order matters: the engine leaves the list and empties its cell before the view is
    // touched. Emptying is needed as well as letting go, since running work may hold the cell
    // itself alive and must see null in it.
    Engines().erase(std::remove(Engines().begin(), Engines().end(), this), Engines().end());
    *m_alive = nullptr;  // works still queued find no engine
    if (m_view) {
      // Handlers carry the raw engine pointer, so they go first; tearing down the view could
      // otherwise emit a signal into a half-destroyed object. The history list is a separate
      // object and needs its own disconnect.
      g_signal_handlers_disconnect_by_data(m_view, this);
      if (WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(m_view))
        g_signal_handlers_disconnect_by_data(list, this);
      // GObject would write null into this member when the view dies. The registration must end
      // before the member's memory does; the pointer itself stays usable for the branches below.
      g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    }
    if (m_attached && gHost->isWindow(m_host)) {
      // A view inside a living host belongs to the backend, which releases it. A parentless view
      // is held by the reference sunk in Attach, so the other branch destroys the widget and drops
      // that reference.
      gHost->detachNativeChild(m_host);  // the backend lets the widget go
    } else if (m_view) {
      gtk_widget_destroy(GTK_WIDGET(m_view));
      g_object_unref(m_view);
    }
    if (m_external) m_external->Release();
  }

  const char* Kind() const override { return "webkit"; }

  // Whether the finished page has yet to reach the screen in a view that is shown.
  bool Painting() const { return m_painting && m_view && gtk_widget_is_drawable(GTK_WIDGET(m_view)); }
  static int CountPainting() {
    int n = 0;
    // A view that is hidden or unmapped does not count even with its flag set, because it will not
    // be drawn and a caller waiting for zero would wait in vain.
    for (const WebKitEngine* e : Engines()) n += e->Painting() ? 1 : 0;
    return n;
  }

  // The web process has drawn the page once two animation frames of it have passed; the view shows that
  // frame at its next draw, after which the page is on the screen.
  void AwaitFirstFrame() {
    if (!m_view) return;
    m_painting = true;
    // Numbers this wait so that answers for older pages can be told apart. If a page's wait has
    // number 2, the next load's start raises the counter to 3, and an answer still carrying 2 is
    // dropped.
    ++m_frameRequest;
    // WebKit passes one plain pointer to the callback, so the weak cell and the number travel
    // together on the heap. The callback takes ownership first, which frees them on every way out.
    auto* request = new std::pair<std::weak_ptr<WebKitEngine*>, unsigned>(m_alive, m_frameRequest);
    webkit_web_view_call_async_javascript_function(
        m_view,
        "return new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));", -1,
        nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::pair<std::weak_ptr<WebKitEngine*>, unsigned>> held(
              static_cast<std::pair<std::weak_ptr<WebKitEngine*>, unsigned>*>(data));
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error))
            g_object_unref(value);
          if (error) g_error_free(error);  // a page that went meanwhile: its frame is not waited for either
          const auto alive = held->first.lock();
          if (!alive || !*alive || (*alive)->m_frameRequest != held->second) return;
          WebKitEngine* e = *alive;
          // Also reached when the script failed, so a page that cannot answer ends its wait at the
          // next draw instead of staying unfinished. The requested draw makes sure that a still
          // page gets one.
          e->m_framePending = true;
          if (e->m_view) gtk_widget_queue_draw(GTK_WIDGET(e->m_view));
        },
        request);
  }

  static gboolean OnDrawn(GtkWidget*, cairo_t*, gpointer self) {
    auto* e = static_cast<WebKitEngine*>(self);
    // The flag is tested first because draws that happen before the two frames have passed may
    // still show the old page. FALSE lets the drawing go on.
    if (e->m_framePending) e->m_painting = e->m_framePending = false;
    return FALSE;
  }

  bool Attach(HWND host, IEngineEvents* events) override {
    // An engine is attached once: m_host stays set from then on, and a second call returns false
    // without touching the first view.
    if (m_host || !host || !gHost->isWindow(host)) return false;
    m_host = host;
    m_events = events;
    m_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(Context()));
    // GTK can destroy the view together with its host window. m_view then turns null by itself,
    // which is why the methods test it before each use.
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(OnLoadChanged), this);
    // Connected to run after the default handler, so OnDrawn is called when the view has already
    // drawn its content.
    g_signal_connect_after(m_view, "draw", G_CALLBACK(OnDrawn), this);
    g_signal_connect(m_view, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(m_view, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(m_view, "key-press-event", G_CALLBACK(OnKeyPress), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(m_view, "user-message-received", G_CALLBACK(OnUserMessage), this);
    g_signal_connect(m_view, "drag-motion", G_CALLBACK(OnDragMotion), this);
    g_signal_connect(m_view, "drag-leave", G_CALLBACK(OnDragLeave), this);
    g_signal_connect(m_view, "drag-drop", G_CALLBACK(OnDragDrop), this);
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(OnDragDataReceived), this);
    g_signal_connect(webkit_web_view_get_back_forward_list(m_view), "changed", G_CALLBACK(OnHistoryChanged), this);
    // The find script in every top document, before the page's own scripts end.
    WebKitUserScript* find = webkit_user_script_new(gHost->documentScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    // The content manager keeps its own reference to the script, so the local one can be dropped
    // straight away.
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(m_view), find);
    webkit_user_script_unref(find);
    gtk_widget_show(GTK_WIDGET(m_view));
    // A parentless host (the start-up's warm-up view) keeps its web view to itself, shown nowhere.
    if (gHost->isChildWindow(host)) {
      m_attached = gHost->attachNativeChild(host, m_view);
    } else {
      // A new widget has a floating reference and normally its container takes it. With no
      // container this engine must take it, and the destructor gives it back.
      g_object_ref_sink(m_view);
    }
    return true;
  }

  void Resize(int, int) override {}  // the native child follows its window

  void Navigate(const std::wstring& url, bool first) override {
    // The host is asked here, before WebKit hears of the address, and can refuse. With that
    // settled, m_ownLoad tells OnDecidePolicy not to ask again for the same load. Clearing the
    // target drops the address of a history move that never committed, which GetUrl would
    // otherwise keep returning.
    if (!m_view || !m_events->BeforeNavigate(Navigation{url, first, false, false})) return;
    m_ownLoad = true;
    m_targetUrl.clear();
    webkit_web_view_load_uri(m_view, Utf8(url).c_str());
  }

  void LoadHtml(const std::wstring& html) override {
    if (!m_view || !m_events->BeforeNavigate(Navigation{L"about:blank", false, true, false})) return;
    m_ownLoad = true;
    // Remembered until the load commits, when it becomes m_programText. That flag is handed to the
    // test of whether the page may reach the external object.
    m_loadingHtml = true;
    m_targetUrl.clear();
    webkit_web_view_load_html(m_view, Utf8(html).c_str(), nullptr);
  }

  void Stop() override {
    if (m_view) webkit_web_view_stop_loading(m_view);
  }
  void Reload() override {
    if (!m_view) return;
    // A reload does not go through BeforeNavigate; the flag lets it pass the policy handler as a
    // load of the engine's own.
    m_ownLoad = true;
    webkit_web_view_reload(m_view);
  }
  bool GoBack() override { return Move(true); }
  bool GoForward() override { return Move(false); }
  int GetReadyState() const override { return m_ready; }
  std::wstring GetUrl() const override {
    // During a history move the view may still name the page being left, so the address being
    // moved to takes precedence.
    if (!m_targetUrl.empty()) return m_targetUrl;
    return m_view ? Wide(webkit_web_view_get_uri(m_view)) : std::wstring();
  }
  std::wstring GetTitle() const override { return m_view ? Wide(webkit_web_view_get_title(m_view)) : std::wstring(); }
  bool Focus() override {
    if (!m_view || !m_attached) return false;
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    return true;
  }
  void SetSilent(bool silent) override { m_silent = silent; }
  bool IsSilent() const override { return m_silent; }

  void SetExternal(IDispatch* external) override {
    // The new reference is taken before the old one is dropped. Setting the same object again
    // would otherwise release its last reference first.
    if (external) external->AddRef();
    if (m_external) m_external->Release();
    m_external = external;
  }
  IDispatch* GetExternal() const override { return m_external; }
  void AdmitExternalOrigin(const std::wstring& origin) override { m_admitted.push_back(origin); }
  IDispatch* ExternalForDocument() const override {
    // The host gets the object only once the document is complete. Calls from the page itself are
    // judged in OnUserMessage, which does not require that state.
    if (!m_external || m_ready != plat::web::kComplete) return nullptr;
    return gHost->isExternalAllowed(GetUrl(), m_programText, m_admitted) ? m_external : nullptr;
  }

  // ---- the document, through script (each call waits for its answer, bounded)
  bool GetBodyHtml(std::wstring& html) override {
    std::wstring out;
    // The leading digit separates an answer from its absence: 1 followed by the markup means there
    // is a body, and a lone 0 means none. The digit is cut off below, and html stays untouched on
    // failure.
    if (FAILED(Evaluate(L"document.body ? '1' + document.body.outerHTML : '0'", &out)) || out.empty() || out[0] != L'1')
      return false;
    html = out.substr(1);
    return true;
  }
  bool WriteEmptyDocument(const std::wstring& html) override {
    // The page checks for a body itself, so a document that already has one is left alone and the
    // call still succeeds. The markup goes in as an escaped literal, so quotes in it cannot end
    // the script's string.
    const std::wstring script = L"(function(h){ if (!document.body) { document.open(); document.write(h); "
                                L"document.close(); } return true; })(" + Literal(html) + L")";
    return SUCCEEDED(Evaluate(script, nullptr));
  }
  bool SetDesignMode(bool on) override {
    if (!m_view || GetUrl().empty()) return false;
    webkit_web_view_set_editable(m_view, on);
    return true;
  }
  // Gives S_OK when the command was handed over or the document answered true, S_FALSE for another
  // answer, and Evaluate's own code when the script did not finish. The optional output is filled
  // in each of these cases, after the command.
  HRESULT ExecEditCommand(const std::wstring& name, const std::optional<std::wstring>& value, VARIANT* out) override {
    if (!m_view || GetUrl().empty()) return E_FAIL;
    // What the engine does itself (the clipboard's commands among them); the rest through the document.
    static const std::pair<const wchar_t*, const char*> own[] = {
        {L"cut", WEBKIT_EDITING_COMMAND_CUT},   {L"copy", WEBKIT_EDITING_COMMAND_COPY},
        {L"paste", WEBKIT_EDITING_COMMAND_PASTE}, {L"undo", WEBKIT_EDITING_COMMAND_UNDO},
        {L"redo", WEBKIT_EDITING_COMMAND_REDO}, {L"selectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
    HRESULT hr = E_FAIL;
    bool done = false;
    for (const auto& [script, command] : own)
      if (name == script && !value) {
        // This only passes the command on; the page carries it out later. A caller that depends on
        // its effect, such as the selection, has to wait for it.
        webkit_web_view_execute_editing_command(m_view, command);
        hr = S_OK;
        done = true;
      }
    if (!done) {
      std::wstring answer;
      // For foreColor with the value #010203 the page calls execCommand with that name, false and
      // that value, and the returned boolean is turned into text for the comparison below.
      hr = Evaluate(L"String(document.execCommand(" + Literal(name) + L", false, " +
                        (value ? Literal(*value) : std::wstring(L"null")) + L"))",
                    &answer);
      if (SUCCEEDED(hr) && answer != L"true") hr = S_FALSE;
    }
    if (out) {
      std::wstring current;
      // A command without a text value passes null, which empties the output instead of leaving an
      // old value there.
      gHost->setVariantText(out, QueryCommandValue(name, current) ? &current : nullptr);
    }
    return hr;
  }
  bool QueryCommandState(const std::wstring& name) override { return QueryBool(L"queryCommandState", name); }
  bool QueryCommandEnabled(const std::wstring& name) override { return QueryBool(L"queryCommandEnabled", name); }
  bool QueryCommandValue(const std::wstring& name, std::wstring& value) override {
    std::wstring out;
    // The same leading digit as in GetBodyHtml tells an empty value from a missing one: 1 alone is
    // success with an empty string, while 0 is a failure.
    if (FAILED(Evaluate(L"(function(v){ return typeof v === 'string' ? '1' + v : '0'; })(document.queryCommandValue(" +
                            Literal(name) + L"))",
                        &out)) ||
        out.empty() || out[0] != L'1')
      return false;
    value = out.substr(1);
    return true;
  }
  HRESULT PasteHtml(const std::wstring& html, bool clearFirst) override {
    // The selection is removed only on request and only if there is one. The result text is not
    // asked for, so S_OK means the script ran, not that the document accepted the insertion.
    return Evaluate(L"(function(h, c){ var s = getSelection(); if (c && s.rangeCount) s.deleteFromDocument(); "
                    L"return document.execCommand('insertHTML', false, h); })(" +
                        Literal(html) + (clearFirst ? L", true)" : L", false)"),
                    nullptr);
  }
  HRESULT Print(bool) override {
    if (!m_view || GetUrl().empty()) return E_FAIL;
    // The dialog has its own preview.
    WebKitPrintOperation* print = webkit_print_operation_new(m_view);
    // A view outside any window is its own toplevel and no GtkWindow. The dialog then runs without
    // a parent.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(m_view));
    webkit_print_operation_run_dialog(print, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
    g_object_unref(print);
    return S_OK;
  }
  HRESULT Evaluate(const std::wstring& script, std::wstring* result) override {
    if (!m_view || GetUrl().empty()) return E_FAIL;
    // The wait below serves messages, so a timer or event handler can call back into this method.
    // It is refused at once, since an inner wait would have to finish before the outer one could
    // return.
    if (m_evaluating) return plat::web::kEvaluateBusy;  // never nested inside another's wait
    struct Answer {
      bool done = false;
      bool ok = false;
      std::string text;
    };
    // The answer is shared between this call and the callback. After a timeout this frame is gone,
    // but the callback's own copy keeps the memory valid for an answer that arrives late.
    auto answer = std::make_shared<Answer>();
    const std::string source = Utf8(script);
    webkit_web_view_evaluate_javascript(
        m_view, source.c_str(), static_cast<gssize>(source.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer>*>(data));
          Answer& a = **held;
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error);
          if (value) {
            gchar* text = jsc_value_to_string(value);
            a.text = text ? text : "";
            g_free(text);
            a.ok = true;
            g_object_unref(value);
          }
          if (error) g_error_free(error);
          // Set on success and on error alike, so a script that throws ends the wait early with
          // E_FAIL instead of running into the time limit.
          a.done = true;
        },
        new std::shared_ptr<Answer>(answer));
    m_evaluating = true;
    // The script is not cancelled when the limit passes; only the wait ends, and the page may
    // still be busy when kEvaluateTimeout is returned.
    const bool answered = gHost->serveUntil([&answer] { return answer->done; }, plat::web::kEvaluateLimitMs);
    m_evaluating = false;
    if (!answered) return plat::web::kEvaluateTimeout;
    if (!answer->ok) return E_FAIL;
    if (result) *result = Wide(answer->text.c_str());
    return S_OK;
  }

 private:
  std::wstring Literal(const std::wstring& text) const { return Wide(gHost->scriptLiteral(text).c_str()); }
  // A query that fails, is refused as busy or times out reads as false, the same as a real false
  // from the document.
  bool QueryBool(const wchar_t* query, const std::wstring& name) {
    std::wstring out;
    return SUCCEEDED(Evaluate(L"String(document." + std::wstring(query) + L"(" + Literal(name) + L"))", &out)) &&
           out == L"true";
  }

  // Runs work after GLib's dispatch, while the engine still exists.
  template <class F>
  void Later(F work) {
    // The engine is looked up when the work runs, not when it is queued. The lock keeps only the
    // cell alive, so the pointer inside it must be tested too.
    std::weak_ptr<WebKitEngine*> alive = m_alive;
    AfterGlibDispatch([alive, work]() mutable {
      auto self = alive.lock();
      if (self && *self) work(**self);
    });
  }

  void SetReady(int state) {
    // Only changes are reported. The new state is stored before the event, so a host that calls
    // GetReadyState from its handler sees it.
    if (m_ready == state) return;
    m_ready = state;
    m_events->ReadyStateChanged(state);
  }

  bool Move(bool back) {
    if (!m_view || !(back ? webkit_web_view_can_go_back(m_view) : webkit_web_view_can_go_forward(m_view)))
      return false;
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(m_view);
    WebKitBackForwardListItem* item =
        back ? webkit_back_forward_list_get_back_item(list) : webkit_back_forward_list_get_forward_item(list);
    // GetUrl answers with this address until the load commits. The host's guard is not asked for
    // history moves, and m_ownLoad carries the move past the policy handler.
    if (item) m_targetUrl = Wide(webkit_back_forward_list_item_get_uri(item));
    m_ownLoad = true;
    back ? webkit_web_view_go_back(m_view) : webkit_web_view_go_forward(m_view);
    return true;
  }

  void UpdateCommands() {
    if (!m_view) return;
    // Both flags start as false, so the host hears nothing until a direction first becomes
    // available. Each flag is updated before its event, and a direction that has not changed is
    // not reported again.
    const bool back = webkit_web_view_can_go_back(m_view), forward = webkit_web_view_can_go_forward(m_view);
    if (back != m_canBack) {
      m_canBack = back;
      m_events->CommandStateChange(plat::web::kCommandBack, back);
    }
    if (forward != m_canForward) {
      m_canForward = forward;
      m_events->CommandStateChange(plat::web::kCommandForward, forward);
    }
  }

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    auto* e = static_cast<WebKitEngine*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);  // never a window of its own, and no event
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
    // What the engine loads itself passed the host before; a redirect goes with its load.
    if ((e->m_ownLoad && kind != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) || webkit_navigation_action_is_redirect(action)) {
      // The flag covers one decision, so the next navigation of the page's own reaches the host
      // again. A link click does not get here on the flag alone: it is put to the host even while
      // an own load is pending.
      e->m_ownLoad = false;
      return FALSE;
    }
    const std::wstring url = Wide(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    // The decision must outlive this signal, because the host is asked only afterwards. Returning
    // TRUE tells WebKit that the answer will follow, and the reference is dropped once it is
    // given.
    g_object_ref(decision);
    std::weak_ptr<WebKitEngine*> alive = e->m_alive;
    AfterGlibDispatch([alive, decision, url] {
      auto engine = alive.lock();
      const bool use = engine && *engine && (*engine)->m_events->BeforeNavigate(Navigation{url, false, false, false});
      // If the engine has gone in the meantime nobody can agree, so the navigation is ignored.
      // WebKit gets an answer in either case.
      use ? webkit_policy_decision_use(decision) : webkit_policy_decision_ignore(decision);
      g_object_unref(decision);
    });
    return TRUE;
  }

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* e = static_cast<WebKitEngine*>(self);
    // Read while the signal runs, since the view may have moved to another address by the time the
    // queued work runs.
    const std::wstring url = Wide(webkit_web_view_get_uri(view));
    e->Later([event, url](WebKitEngine& engine) {
      switch (event) {
        case WEBKIT_LOAD_STARTED:
          engine.m_failed = false;
          engine.m_painting = engine.m_framePending = false;
          // Makes a frame answer still under way for the previous page stale, so it cannot mark
          // the new page as drawn.
          ++engine.m_frameRequest;
          engine.SetReady(plat::web::kLoading);
          break;
        case WEBKIT_LOAD_COMMITTED:
          engine.m_targetUrl.clear();
          // The mark moves from the load to the document. Until this point the old document is
          // still in place and keeps its own value, and the next load starts unmarked.
          engine.m_programText = engine.m_loadingHtml;
          engine.m_loadingHtml = false;
          engine.SetReady(plat::web::kInteractive);
          engine.UpdateCommands();
          engine.m_events->NavigateComplete(url);
          break;
        case WEBKIT_LOAD_FINISHED:
          // The state changes before DocumentComplete is raised, so a host that asks for
          // ExternalForDocument in its handler passes the completeness test.
          engine.SetReady(plat::web::kComplete);
          if (!engine.m_failed) engine.AwaitFirstFrame();
          // WebKit reports a load as finished after a failure too. The flag keeps such a load from
          // being announced as a document.
          if (!engine.m_failed) engine.m_events->DocumentComplete(url);
          break;
        default:
          break;
      }
    });
  }

  // Always claimed: WebKit shows no page of its own; the host decides whether ours shows.
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error, gpointer self) {
    auto* e = static_cast<WebKitEngine*>(self);
    // A load the guard stopped, or one Stop ended, is no failure.
    const bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                           g_error_matches(error, WEBKIT_POLICY_ERROR,
                                           WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    e->m_failed = true;
    if (cancelled) return TRUE;
    const std::wstring url = Wide(failingUri);
    // Error codes reach the host negated, so WebKit's 6 becomes -6. Without error details the code
    // is -1.
    const int code = error ? -error->code : -1;
    const std::string message = error && error->message ? error->message : "";
    e->Later([url, code, message](WebKitEngine& engine) {
      // Set a second time because the queued start of this same load may run after the handler and
      // clear the flag. This work is queued behind it and restores the failure before the finish
      // is looked at.
      engine.m_failed = true;
      // The host returns true to have an error page shown. The view is tested after the event,
      // since the handler may have destroyed the window.
      if (!engine.m_events->NavigateError(url, code) || !engine.m_view) return;
      GString* page = g_string_new("<html><head><title>The page cannot be shown</title></head><body><p>");
      // The address and message are foreign text, so characters with a meaning in HTML are escaped
      // before they enter the page.
      gchar* escaped = g_markup_escape_text((Utf8(url) + " " + message).c_str(), -1);
      g_string_append(page, escaped);
      g_string_append(page, "</p></body></html>");
      g_free(escaped);
      webkit_web_view_load_alternate_html(engine.m_view, page->str, Utf8(url).c_str(), nullptr);
      g_string_free(page, TRUE);
    });
    return TRUE;
  }

  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent* event, WebKitHitTestResult*,
                                gpointer self) {
    double x = 0, y = 0;
    // Without an event, as when there is no pointer position to report, the coordinates stay at 0,
    // 0.
    if (event) gdk_event_get_root_coords(event, &x, &y);
    const POINT screen{static_cast<LONG>(x), static_cast<LONG>(y)};
    static_cast<WebKitEngine*>(self)->Later([screen](WebKitEngine& engine) { engine.m_events->ContextMenu(screen); });
    return TRUE;  // no menu of the engine's
  }

  // The program sees every key first; what it leaves is given back to WebKit.
  static gboolean OnKeyPress(WebKitWebView* view, GdkEventKey* key, gpointer self) {
    auto* e = static_cast<WebKitEngine*>(self);
    // Set while the engine hands a key back. Without this test the replayed key would be queued
    // for the host again and never reach the page.
    if (e->m_replaying) return FALSE;
    guint first = 0;
    // Looks up what the physical key gives with no modifier held. With Shift+1 on a US keyboard
    // keyval is the exclamation mark and first is the digit, which identifies the key itself.
    gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gtk_widget_get_display(GTK_WIDGET(view))),
                                        key->hardware_keycode, static_cast<GdkModifierType>(0), 0, &first, nullptr,
                                        nullptr, nullptr);
    const UINT vk = gHost->virtualKeyOf(key->keyval, first);
    // A key without a virtual code cannot be described to the host, so WebKit handles it directly.
    if (!vk) return FALSE;
    const UINT scan = gHost->scanCodeOf(key->hardware_keycode);
    const bool alt = (key->state & GDK_MOD1_MASK) != 0;
    // Packs the key as Windows does: repeat count 1, the scan code from bit 16, the extended mark
    // in bit 24 and Alt in bit 29. The extended scan code 0x11D gives 0x011D0001, and 0x211D0001
    // with Alt held.
    const LPARAM lParam = static_cast<LPARAM>(1 | (static_cast<DWORD>(scan & 0xFF) << 16) |
                                              ((scan & 0x100) ? 0x01000000u : 0u) | (alt ? 0x20000000u : 0u));
    MSG msg{e->m_host, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, lParam, 0, {}};
    // GDK's event lasts only for the signal, so the replay needs a copy. The queued work frees it
    // whether or not it was replayed.
    GdkEvent* copy = gdk_event_copy(reinterpret_cast<GdkEvent*>(key));
    std::weak_ptr<WebKitEngine*> alive = e->m_alive;
    AfterGlibDispatch([alive, msg, copy] {
      auto engine = alive.lock();
      if (engine && *engine && !(*engine)->m_events->KeyDown(msg) && (*engine)->m_view) {
        WebKitEngine& self = **engine;
        self.m_replaying = true;
        gtk_widget_event(GTK_WIDGET(self.m_view), copy);
        self.m_replaying = false;
      }
      gdk_event_free(copy);
    });
    return TRUE;
  }

  static gboolean OnButtonPress(WebKitWebView*, GdkEventButton* button, gpointer self) {
    // A double click also sends a separate event of type GDK_2BUTTON_PRESS. Only plain presses
    // count, so it is not reported as an extra press.
    if (button->button != 1 || button->type != GDK_BUTTON_PRESS) return FALSE;
    const POINT client{static_cast<LONG>(button->x), static_cast<LONG>(button->y)};
    static_cast<WebKitEngine*>(self)->Later([client](WebKitEngine& engine) { engine.m_events->LeftPress(client); });
    return FALSE;
  }

  // A page's call of window.external: made after GLib's dispatch, answered then. Only a document that may
  // reach the object (res://, program text, an admitted origin) gets through; others get an error.
  static gboolean OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
    if (g_strcmp0(webkit_user_message_get_name(message), plat::gtk::kExternalCallMessage) != 0) return FALSE;
    GVariant* body = webkit_user_message_get_parameters(message);
    // The unpacking below relies on this exact shape: a name and an array of pairs. Anything else
    // is left unhandled.
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sa(iv))"))) return FALSE;
    const gchar* name = nullptr;
    GVariantIter* items = nullptr;
    // The name is borrowed from the message body and copied into member below, while the iterator
    // is owned and must be freed.
    g_variant_get(body, "(&sa(iv))", &name, &items);
    std::vector<plat::web::ScriptValue> args;
    while (GVariant* item = g_variant_iter_next_value(items)) {
      args.push_back(ScriptValueOf(item));
      g_variant_unref(item);
    }
    g_variant_iter_free(items);
    const std::wstring member = Wide(name);
    // Keeps the message answerable after the signal returns; the reference is dropped once the
    // reply has gone out.
    g_object_ref(message);
    std::weak_ptr<WebKitEngine*> alive = static_cast<WebKitEngine*>(self)->m_alive;
    AfterGlibDispatch([alive, message, member, args] {
      auto engine = alive.lock();
      HRESULT hr = E_ACCESSDENIED;
      plat::web::ScriptValue result;
      if (engine && *engine) {
        WebKitEngine& e = **engine;
        if (e.m_external && gHost->isExternalAllowed(e.GetUrl(), e.m_programText, e.m_admitted))
          hr = gHost->callScriptMember(e.m_external, member, args, &result);
      }
      // A reply is sent in each case, even when the engine is gone or access is refused, so the
      // page's call does not stay pending. The result is then the default pair, and the code tells
      // the page what happened.
      webkit_user_message_send_reply(
          message, webkit_user_message_new(plat::gtk::kExternalCallMessage,
                                           g_variant_new("(i@(iv))", static_cast<gint32>(hr), PairOf(result))));
      g_object_unref(message);
    });
    return TRUE;
  }

  // A drag that offers a list of URIs is the view's (its drop target takes files, or passes them on); any
  // other is WebKit's own (text dragged within an editable page). Until the drop the drag is offered a
  // copy: the view's target decides once the list has come.
  static GdkAtom UriListAtom() { return gdk_atom_intern_static_string("text/uri-list"); }
  static bool OffersUriList(GdkDragContext* context) {
    // Atoms are interned, so comparing the pointers is enough to find the type among those
    // offered.
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
      if (GDK_POINTER_TO_ATOM(t->data) == UriListAtom()) return true;
    return false;
  }
  static DWORD EffectsOf(GdkDragAction actions) {
    return ((actions & GDK_ACTION_COPY) ? DROPEFFECT_COPY : 0) | ((actions & GDK_ACTION_MOVE) ? DROPEFFECT_MOVE : 0) |
           ((actions & GDK_ACTION_LINK) ? DROPEFFECT_LINK : 0);
  }
  static GdkDragAction ActionOf(DWORD effect) {
    // One action has to be picked from the set, in the order copy, move, link: copy and move
    // together give copy. An empty set gives no action, which the drag source reads as a refusal.
    if (effect & DROPEFFECT_COPY) return GDK_ACTION_COPY;
    if (effect & DROPEFFECT_MOVE) return GDK_ACTION_MOVE;
    if (effect & DROPEFFECT_LINK) return GDK_ACTION_LINK;
    return static_cast<GdkDragAction>(0);
  }
  static GdkDragAction Offered(GdkDragContext* context) {
    const GdkDragAction actions = gdk_drag_context_get_actions(context);
    // Some sources name no set of actions; the suggested one then stands in for it.
    return actions ? actions : gdk_drag_context_get_suggested_action(context);
  }

  static gboolean OnDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self) {
    auto* e = static_cast<WebKitEngine*>(self);
    // Kept for OnDragLeave, which has to know whether WebKit was told of this drag.
    e->m_uriDrag = OffersUriList(context);
    if (!e->m_uriDrag) return FALSE;
    gdk_drag_status(context, ActionOf(EffectsOf(Offered(context))), time);
    return TRUE;
  }
  static void OnDragLeave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
    // WebKit saw no motion of this drag, so no leave of it either.
    if (static_cast<WebKitEngine*>(self)->m_uriDrag) g_signal_stop_emission_by_name(widget, "drag-leave");
  }
  static gboolean OnDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self) {
    auto* e = static_cast<WebKitEngine*>(self);
    if (!OffersUriList(context)) return FALSE;
    e->m_uriDrag = false;
    // The list is requested here and arrives in a later signal. The context is remembered only to
    // recognise that signal; no reference is taken.
    e->m_uriDrop = context;
    gtk_drag_get_data(widget, context, UriListAtom(), time);
    return TRUE;
  }
  static void OnDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                                 guint, guint time, gpointer self) {
    auto* e = static_cast<WebKitEngine*>(self);
    // WebKit requests drag data through the same signal. Both the context and the type must match,
    // or the data is left to its handler.
    if (context != e->m_uriDrop || gtk_selection_data_get_target(data) != UriListAtom()) return;  // WebKit's
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    e->m_uriDrop = nullptr;
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    // An empty list still has to end the drag, or the source would go on waiting for the outcome.
    if (!bytes || length <= 0) {
      gtk_drag_finish(context, FALSE, FALSE, time);
      return;
    }
    const std::string list(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    const POINT client{x, y};
    const DWORD allowed = EffectsOf(Offered(context));
    const GdkModifierType mods = static_cast<GdkModifierType>(
        gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(gtk_widget_get_display(widget))));
    // The left button is reported as held although the drop has released it. With Ctrl the value
    // is 1 + 8 = 9.
    const DWORD keys = static_cast<DWORD>(MK_LBUTTON | ((mods & GDK_SHIFT_MASK) ? MK_SHIFT : 0) |
                                          ((mods & GDK_CONTROL_MASK) ? MK_CONTROL : 0));
    // The drop is finished after the dispatch, so the context must live until then. The list, the
    // position and the modifiers are taken now for the same reason.
    g_object_ref(context);
    std::weak_ptr<WebKitEngine*> alive = e->m_alive;
    AfterGlibDispatch([alive, context, list, client, keys, allowed, time] {
      auto engine = alive.lock();
      DWORD effect = DROPEFFECT_NONE;
      if (engine && *engine) {
        WebKitEngine& self = **engine;
        // Pictures go in where they were dropped, as in an editor.
        if (self.m_view && webkit_web_view_is_editable(self.m_view))
          self.Evaluate(L"(function(x, y){ var r = document.caretRangeFromPoint(x, y); if (r) { var s = getSelection(); "
                        L"s.removeAllRanges(); s.addRange(r); } })(" +
                            std::to_wstring(client.x) + L", " + std::to_wstring(client.y) + L")",
                        nullptr);
        if (*engine) effect = (*engine)->m_events->DropUriList(list, client, keys, allowed);  // still there after the wait
      }
      // The source deletes what it moved: only a move the target chose says so.
      const GdkDragAction taken = ActionOf(effect);
      // An effect of none becomes action 0 and reports the drop as failed. Copy reports success
      // without deletion, and move reports success and asks the source to delete.
      gtk_drag_finish(context, taken != 0, taken == GDK_ACTION_MOVE, time);
      g_object_unref(context);
    });
  }

  static void OnHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer self) {
    static_cast<WebKitEngine*>(self)->Later([](WebKitEngine& engine) { engine.UpdateCommands(); });
  }

  std::shared_ptr<WebKitEngine*> m_alive;
  HWND m_host = nullptr;
  IEngineEvents* m_events = nullptr;
  // Null before Attach and again once GTK has destroyed the view.
  WebKitWebView* m_view = nullptr;
  bool m_attached = false;
  // The next policy decision belongs to a load this engine started.
  bool m_ownLoad = false;
  bool m_loadingHtml = false;
  bool m_programText = false;
  bool m_failed = false;
  bool m_painting = false;      // a finished page not yet on the screen
  bool m_framePending = false;  // its frame is drawn: the view's next draw shows it
  unsigned m_frameRequest = 0;  // the latest page's wait; an earlier one's answer is stale
  bool m_replaying = false;
  bool m_canBack = false;
  bool m_canForward = false;
  bool m_silent = false;
  bool m_evaluating = false;
  bool m_uriDrag = false;                // the drag over the view offers a list of URIs
  GdkDragContext* m_uriDrop = nullptr;   // the drop whose list was asked for
  int m_ready = plat::web::kUninitialized;
  std::wstring m_targetUrl;  // a history move's URL until it commits
  // A counted reference, taken in SetExternal and released there or in the destructor.
  IDispatch* m_external = nullptr;
  std::vector<std::wstring> m_admitted;
};

}  // namespace
}  // namespace plat::gtk

extern "C" __attribute__((visibility("default"))) int q7_webkit_views_painting() {
  return plat::gtk::WebKitEngine::CountPainting();
}

// The caller owns the engine returned. The table is kept by address, not copied, so it must
// outlive the engines, and all of them use the one passed last.
extern "C" __attribute__((visibility("default"))) plat::web::IEngine* q7_make_webkit_engine(
    const plat::gtk::WebKitHost* host) {
  plat::gtk::gHost = host;
  return new plat::gtk::WebKitEngine();
}
