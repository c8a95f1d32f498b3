// The headless engine: a child window of the layer over the host's client
// area that draws the page's title and text lines, follows links through the
// host's guard, and keeps a history. res://, file://, about:blank and program
// text load on the UI thread; http(s) GETs run on a worker of their own (libcurl, 10 s,
// bounded body) whose result is posted back. Nothing in a page is executed.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/web/engine.h"
#include "platform/web/page_text.h"
#include "platform/web/url.h"

namespace plat::web {
namespace {

constexpr wchar_t kViewClass[] = L"Q7HeadlessWebView";
constexpr UINT kStepMessage = WM_APP + 1;      // wParam: the load's serial
constexpr UINT kHttpDoneMessage = WM_APP + 2;  // wParam: the load's serial
constexpr UINT kVkF5 = VK_F1 + 4;
constexpr std::size_t kMaxDocumentBytes = 4 * 1024 * 1024;
constexpr long kHttpLimitMs = 10000;
constexpr COLORREF kLinkColor = RGB(0, 0, 204);
constexpr int kMargin = 8;

// One http(s) load shared by two threads. The UI thread fills in url, serial and notify before the
// worker starts, and the worker fills in code, body, contentType and effectiveUrl. The UI thread
// reads those results after joining the worker, so cancel is the one field that needs to be
// atomic.
struct HttpJob {
  std::atomic<bool> cancel{false};
  std::string url;
  unsigned serial = 0;
  HWND notify = nullptr;
  int code = 0;  // 0: loaded; an HTTP status of 400 or more; a negative transport error
  std::string body;
  std::string contentType;
  std::string effectiveUrl;
  std::thread thread;
};

// Returning less than n makes libcurl end the transfer with a write error, which RunHttp reports
// as a negative code. The test comes before the append, so a body of exactly 4 MiB still passes.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* job = static_cast<HttpJob*>(user);
  const size_t n = size * count;
  if (job->body.size() + n > kMaxDocumentBytes) return 0;  // too large: the transfer fails
  job->body.append(data, n);
  return n;
}

// A nonzero result aborts the transfer. This is how setting cancel on the UI thread reaches a
// worker that is inside curl_easy_perform.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<HttpJob*>(user)->cancel.load() ? 1 : 0;
}

// A file:// URL's regular file, read whole within the document limit; a negative transport code when it is
// missing, unreadable, no regular file or too large (the same codes an http load fails with).
int ReadLocalFile(const std::wstring& url, std::string& bytes, std::string& contentType) {
  // The URL is wrapped as a one-line URI list so that the list parser does the conversion to a
  // path. Anything that does not yield exactly one local file counts as a malformed URL.
  const DroppedUris local = LocalFilesOfUriList(WideToUtf8String(url) + "\n");
  if (local.files.size() != 1) return -CURLE_URL_MALFORMAT;
  const std::string path = WideToNativePath(local.files[0]);
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type check below then
  // uses the open descriptor, not the path, so the file examined is the file read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -CURLE_FILE_COULDNT_READ_FILE;
  struct stat st{};
  int code = 0;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    code = -CURLE_FILE_COULDNT_READ_FILE;
  } else {
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        code = -CURLE_READ_ERROR;
        break;
      }
      if (n == 0) break;
      // The limit is applied to the bytes really read, not to st_size, so a file that grows during
      // the read stays bounded too.
      if (bytes.size() + static_cast<std::size_t>(n) > kMaxDocumentBytes) {
        code = -CURLE_FILESIZE_EXCEEDED;
        break;
      }
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  // A failure part way through must not leave half a document in the caller's buffer.
  if (code != 0) bytes.clear();
  else contentType = ContentTypeForName(path);
  return code;
}

// A relative link of a file:// document names a file beside it.
std::wstring ResolveFileLink(const std::wstring& base, const std::wstring& href) {
  if (!SchemeOf(href).empty() || SchemeOf(base) != L"file" || href.empty() || href[0] == L'#') return href;
  const std::wstring doc = base.substr(0, base.find_first_of(L"?#"));
  if (href[0] == L'/') return L"file://" + href;
  const std::size_t slash = doc.rfind(L'/');
  return slash == std::wstring::npos ? href : doc.substr(0, slash + 1) + href;
}

// Body of the worker thread. Each path through it, failures included, ends in the posted message,
// because HttpDone is where the thread is joined and its job removed from the list.
void RunHttp(HttpJob* job) {
  static std::once_flag global;
  // Workers of a cancelled and a new load can overlap, so the global setup is guarded to run once.
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) {
    job->code = -CURLE_FAILED_INIT;
  } else {
    curl_easy_setopt(curl, CURLOPT_URL, job->url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without this a server could redirect the load to another protocol; redirects are held to the
    // same two schemes as the first request.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kHttpLimitMs);
    // Stops libcurl from using signals for its timeouts, which do not mix with a process that has
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, job);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, job);
    // The progress callback is off by default; without this line cancel would go unnoticed until
    // the transfer ended by itself.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A transport error takes precedence over any status already received. A timeout gives -28, a
    // completed 404 response gives 404, and a completed 200 response leaves the code at 0.
    if (rc != CURLE_OK)
      job->code = -static_cast<int>(rc);
    else if (status >= 400)
      job->code = static_cast<int>(status);
    // This string and the effective URL belong to the curl handle, so both are copied before the
    // cleanup.
    if (char* type = nullptr; curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
      job->contentType = type;
    if (char* url = nullptr; curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
      job->effectiveUrl = url;
    curl_easy_cleanup(curl);
  }
  // Must stay the last step: the UI thread joins on receiving it. The message carries the serial
  // and not the job's address, so a late one can be looked up and dropped.
  PostMessageW(job->notify, kHttpDoneMessage, job->serial, 0);
}

class HeadlessEngine;

// Guards the map from view windows to their engines, which ViewProc uses to find the object behind
// a message.
std::mutex gViewsLock;
std::map<HWND, HeadlessEngine*>& Views() {
  static auto* views = new std::map<HWND, HeadlessEngine*>;
  return *views;
}

LRESULT ViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

void RegisterViewClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = ViewProc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kViewClass;
    RegisterClassExW(&wc);
  });
}

class HeadlessEngine final : public IEngine {
 public:
  ~HeadlessEngine() override {
    // Every job is told to cancel before the first join, so the workers wind down side by side
    // instead of one after another. The joins are needed because each worker holds a bare pointer
    // to its job.
    for (auto& job : m_jobs) job->cancel = true;
    for (auto& job : m_jobs)
      if (job->thread.joinable()) job->thread.join();
    if (m_view) {
      {
        // The view leaves the map before it is destroyed, so messages sent during DestroyWindow go
        // to the default procedure and not to an object that is being torn down.
        std::lock_guard<std::mutex> lock(gViewsLock);
        Views().erase(m_view);
      }
      if (IsWindow(m_view)) DestroyWindow(m_view);
    }
    for (HFONT f : {m_titleFont, m_textFont, m_headingFont, m_linkFont})
      if (f) DeleteObject(f);
    SetExternal(nullptr);
  }

  const char* Kind() const override { return "headless"; }

  bool Attach(HWND host, IEngineEvents* events) override {
    // m_host is set before the window is created, so a second call is refused even when the first
    // one failed to create its view.
    if (m_host || !host || !IsWindow(host)) return false;
    m_host = host;
    m_events = events;
    RegisterViewClass();
    RECT client{};
    GetClientRect(host, &client);
    // The page tells the host of presses itself (LeftPress), not through the layer's notice.
    m_view = CreateWindowExW(WS_EX_NOPARENTNOTIFY, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                             client.bottom, host, nullptr, nullptr, nullptr);
    if (!m_view) return false;
    // Messages sent while CreateWindowExW runs find no map entry yet and get default handling.
    std::lock_guard<std::mutex> lock(gViewsLock);
    Views()[m_view] = this;
    return true;
  }

  void Resize(int width, int height) override {
    if (Live()) MoveWindow(m_view, 0, 0, width, height, TRUE);
  }

  void Navigate(const std::wstring& url, bool first) override {
    // The host is asked first. On a refusal nothing has been touched: the page, the history and a
    // load still under way all stay as they were.
    if (!Live() || !m_events->BeforeNavigate(Navigation{url, first, false, false})) return;
    Begin(url, std::nullopt, Mode::Push);
  }

  void LoadHtml(const std::wstring& html) override {
    if (!Live() || !m_events->BeforeNavigate(Navigation{L"about:blank", false, true, false})) return;
    m_doc.loads.push_back(WideToUtf8String(html));
    Begin(L"about:blank", html, Mode::Push);
  }

  void Stop() override {
    // With nothing pending no event is sent. Otherwise the page already shown stays and the state
    // returns to complete.
    if (!m_pending) return;
    CancelPending();
    SetReady(kComplete);
  }

  void Reload() override {
    // Replays the current history entry, including program text, which could not be fetched again
    // from about:blank. The host's BeforeNavigate is not asked.
    if (Live() && m_index >= 0) Begin(m_history[m_index].url, m_history[m_index].html, Mode::Reload);
  }

  bool GoBack() override { return Move(-1); }
  bool GoForward() override { return Move(1); }
  int GetReadyState() const override { return m_ready; }
  std::wstring GetUrl() const override { return m_url; }
  std::wstring GetTitle() const override { return m_page.title; }
  bool Focus() override {
    if (!Live()) return false;
    SetFocus(m_view);
    return GetFocus() == m_view;
  }
  void SetSilent(bool silent) override { m_silent = silent; }
  bool IsSilent() const override { return m_silent; }

  void SetExternal(IDispatch* external) override {
    // The new reference is taken before the old one is released, so passing the object already
    // held cannot destroy it in between.
    if (external) external->AddRef();
    if (m_external) m_external->Release();
    m_external = external;
  }
  IDispatch* GetExternal() const override { return m_external; }
  void AdmitExternalOrigin(const std::wstring& origin) override { m_admitted.push_back(origin); }
  IDispatch* ExternalForDocument() const override {
    // An error page keeps the failed address in m_url, so it is ruled out by its own flag; judging
    // by the address alone could hand it the object.
    if (!m_external || m_ready != kComplete || m_url.empty() || m_errorPage) return nullptr;
    return IsExternalAllowed(m_url, m_programText, m_admitted) ? m_external : nullptr;
  }

  // ---- the document: the loaded text is its body; the rest is recorded and answered from m_doc.
  bool HasDocument() const { return Live() && !m_url.empty(); }
  bool GetBodyHtml(std::wstring& html) override {
    if (!HasDocument()) return false;
    // Text from WriteEmptyDocument takes precedence over the loaded text. An empty body is
    // reported the same way as a missing one.
    const std::wstring& body = m_doc.writtenBody ? *m_doc.writtenBody : m_documentText;
    if (body.empty()) return false;
    html = body;
    return true;
  }
  bool WriteEmptyDocument(const std::wstring& html) override {
    if (!HasDocument()) return false;
    // Writes once and only into an empty document. When a body is already there the text is
    // dropped, yet the call still returns true, since a document exists.
    if (!m_doc.writtenBody && m_documentText.empty()) m_doc.writtenBody = html;
    return true;
  }
  bool SetDesignMode(bool on) override {
    if (!HasDocument()) return false;
    m_doc.designMode = on;
    return true;
  }
  HRESULT ExecEditCommand(const std::wstring& name, const std::optional<std::wstring>& value, VARIANT* out) override {
    if (!HasDocument()) return E_FAIL;
    m_doc.commands.emplace_back(name, value);
    if (out) {
      // The caller must pass an initialized VARIANT, because its old content is freed here. It
      // stays VT_EMPTY when the table has no output for the command.
      VariantClear(out);
      if (auto it = m_doc.outputs.find(name); it != m_doc.outputs.end()) VariantCopy(out, &it->second);
    }
    auto it = m_doc.results.find(name);
    return it == m_doc.results.end() ? S_OK : it->second;
  }
  bool QueryCommandState(const std::wstring& name) override {
    auto it = m_doc.states.find(name);
    return HasDocument() && it != m_doc.states.end() && it->second;
  }
  bool QueryCommandEnabled(const std::wstring& name) override {
    auto it = m_doc.enabled.find(name);
    return HasDocument() && it != m_doc.enabled.end() && it->second;
  }
  bool QueryCommandValue(const std::wstring& name, std::wstring& value) override {
    auto it = m_doc.values.find(name);
    if (!HasDocument() || it == m_doc.values.end()) return false;
    value = it->second;
    return true;
  }
  HRESULT PasteHtml(const std::wstring& html, bool clearFirst) override {
    if (!HasDocument()) return E_FAIL;
    m_doc.pastes.emplace_back(html, clearFirst);
    return S_OK;
  }
  HRESULT Print(bool preview) override {
    if (!HasDocument()) return E_FAIL;
    m_doc.prints.push_back(preview);
    return S_OK;
  }
  HRESULT Evaluate(const std::wstring& script, std::wstring* result) override {
    if (!HasDocument()) return E_FAIL;
    // Recorded before the lookup, so a script without a prepared answer still shows up in
    // evaluations although the call returns E_FAIL.
    m_doc.evaluations.push_back(script);
    auto it = m_doc.answers.find(script);
    if (it == m_doc.answers.end()) return E_FAIL;
    if (result) *result = it->second;
    return S_OK;
  }
  HeadlessDocument* Document() { return &m_doc; }

  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_PAINT:
        Paint();
        return 0;
      case WM_ERASEBKGND:
        // Claims the background as erased, because Paint fills the whole client area itself;
        // erasing first would only add flicker.
        return 1;
      case kStepMessage:
        // A step message may still be queued when its load has been stopped or replaced; the
        // serial keeps it from finishing a different load.
        if (m_pending && m_pending->serial == wParam) Finish();
        return 0;
      case kHttpDoneMessage:
        HttpDone(static_cast<unsigned>(wParam));
        return 0;
      case WM_LBUTTONDOWN: {
        SetFocus(m_view);
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // Remembers the link under the press as an index into m_links, or -1. The release follows
        // a link only if it lands on the same index, so dragging off a link cancels the click.
        m_pressed = LinkAt(p);
        POINT inHost = p;
        MapWindowPoints(m_view, m_host, &inHost, 1);
        m_events->LeftPress(inHost);
        return 0;
      }
      case WM_LBUTTONUP: {
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const int link = LinkAt(p);
        const int pressed = m_pressed;
        m_pressed = -1;
        if (link >= 0 && link == pressed) Follow(m_links[static_cast<std::size_t>(link)].run);
        return 0;
      }
      case WM_CONTEXTMENU:
        m_events->ContextMenu(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN: {
        MSG msg{m_view, message, wParam, lParam, 0, {}};
        // The host gets each key first. F5 and Alt+Left or Alt+Right act here only when it
        // declines, and other declined keys go on to the default procedure.
        if (m_events->KeyDown(msg)) return 0;
        if (message == WM_KEYDOWN && wParam == kVkF5) {
          Reload();
          return 0;
        }
        if (message == WM_SYSKEYDOWN && (wParam == VK_LEFT || wParam == VK_RIGHT)) {
          Move(wParam == VK_LEFT ? -1 : 1);
          return 0;
        }
        break;
      }
      default:
        break;
    }
    return DefWindowProcW(m_view, message, wParam, lParam);
  }

 private:
  // Push adds a history entry when the load succeeds, cutting off any forward entries; History and
  // Reload leave the list as it is.
  enum class Mode { Push, History, Reload };
  struct Entry {
    std::wstring url;
    std::optional<std::wstring> html;
  };
  // The load in progress. For local sources the bytes or the failure code are already filled in
  // when it is stored; for http(s) HttpDone adds them later.
  struct Pending {
    unsigned serial = 0;
    std::wstring url;
    std::optional<std::wstring> html;
    Mode mode = Mode::Push;
    bool failed = false;
    int code = 0;
    std::string bytes;
    std::string contentType;
  };
  struct Link {
    RECT rect;
    TextRun run;
  };

  bool Live() const { return m_view && IsWindow(m_view); }

  void SetReady(int state) {
    if (m_ready == state) return;
    m_ready = state;
    m_events->ReadyStateChanged(state);
  }

  void CancelPending() {
    if (!m_pending) return;
    // The job is flagged but stays in m_jobs, since its thread still has to be joined; HttpDone or
    // the destructor does that.
    for (auto& job : m_jobs)
      if (job->serial == m_pending->serial) job->cancel = true;
    m_pending.reset();
  }

  // Starts a load and replaces any pending one. Local sources are read right here, but their
  // outcome, even an immediate failure, is delivered through a posted message, so the caller
  // returns before Finish raises its events.
  void Begin(const std::wstring& url, std::optional<std::wstring> html, Mode mode) {
    CancelPending();
    Pending p;
    p.serial = ++m_serial;
    p.url = url;
    p.html = std::move(html);
    p.mode = mode;
    const std::wstring scheme = SchemeOf(url);
    bool posted = true;
    if (p.html) {
      p.contentType = "text/html";
    } else if (url == L"about:blank") {
      p.contentType = "text/html";
    } else if (scheme == L"res") {
      if (std::optional<Resource> r = ResolveResourceUrl(url)) {
        p.bytes = std::move(r->bytes);
        p.contentType = r->contentType;
      } else {
        p.failed = true;
        p.code = 404;
      }
    } else if (scheme == L"file") {
      p.code = ReadLocalFile(url, p.bytes, p.contentType);
      p.failed = p.code != 0;
    } else if (scheme == L"http" || scheme == L"https") {
      auto job = std::make_shared<HttpJob>();
      job->url = WideToUtf8String(url);
      job->serial = p.serial;
      job->notify = m_view;
      // The worker gets a bare pointer; the shared pointer in m_jobs keeps the job alive until the
      // thread is joined.
      job->thread = std::thread(RunHttp, job.get());
      m_jobs.push_back(job);
      posted = false;
    } else {
      p.failed = true;
      p.code = -CURLE_UNSUPPORTED_PROTOCOL;
    }
    // Stored before SetReady, whose handler may call Stop or start another load and must then find
    // this one to cancel.
    m_pending = std::move(p);
    SetReady(kLoading);
    if (posted) PostMessageW(m_view, kStepMessage, m_serial, 0);
  }

  void HttpDone(unsigned serial) {
    std::shared_ptr<HttpJob> job;
    for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it)
      if ((*it)->serial == serial) {
        job = *it;
        m_jobs.erase(it);
        break;
      }
    if (!job) return;
    // The wait is short, as posting the message was the worker's last step. Cancelled jobs are
    // joined too, because destroying a joinable std::thread ends the process.
    job->thread.join();
    if (!m_pending || m_pending->serial != serial || job->cancel) return;
    if (job->code != 0) {
      m_pending->failed = true;
      m_pending->code = job->code;
    } else {
      m_pending->bytes = std::move(job->body);
      m_pending->contentType = job->contentType;
      // After redirects the final address becomes the document's URL, so relative links and the
      // history entry are based on it.
      if (!job->effectiveUrl.empty()) m_pending->url = Utf8ToWideString(job->effectiveUrl);
    }
    Finish();
  }

  // The pending load arrived: shown, or failed.
  void Finish() {
    // Moved out before any event is raised, so a handler can start a new load without overwriting
    // the data used here. The serial kept below then shows whether one did.
    Pending p = std::move(*m_pending);
    m_pending.reset();
    const unsigned serial = p.serial;
    if (p.failed) {
      const bool show = m_events->NavigateError(p.url, p.code);
      if (m_serial != serial) return;  // a handler started another load
      if (show) {
        m_page = PageText{};
        m_page.title = L"The page cannot be shown";
        TextLine line;
        line.runs.push_back(TextRun{p.url + L" (" + std::to_wstring(p.code) + L")", {}, false});
        m_page.lines.push_back(std::move(line));
        m_url = p.url;
        m_programText = false;
        m_errorPage = true;
        m_documentText.clear();
        m_doc.writtenBody.reset();
        Invalidate();
      }
      SetReady(kComplete);
      return;
    }
    // Drops parameters: "text/html; charset=utf-8" becomes "text/html". Without a semicolon find
    // returns npos and the whole string is kept.
    const std::string type = p.contentType.substr(0, p.contentType.find(';'));
    m_doc.writtenBody.reset();
    m_documentText = p.html ? *p.html : Utf8ToWideString(p.bytes);
    if (p.html)
      m_page = ParseHtml(WideToUtf8String(*p.html));
    else if (type == "text/html" || type == "application/xhtml+xml")
      m_page = ParseHtml(p.bytes);
    else if (type.rfind("text/", 0) == 0)
      m_page = ParsePlainText(p.bytes);
    else
      m_page = PageText{};  // nothing a text engine shows
    m_url = p.url;
    m_programText = p.html.has_value();
    m_errorPage = false;
    if (p.mode == Mode::Push) {
      // Loading a page after going back discards the forward entries. With four entries and index
      // 1, the list is cut to two, the new page makes three, and the index becomes 2.
      if (m_index + 1 < static_cast<int>(m_history.size())) m_history.resize(static_cast<std::size_t>(m_index + 1));
      m_history.push_back(Entry{p.url, p.html});
      m_index = static_cast<int>(m_history.size()) - 1;
    }
    Invalidate();
    SetReady(kInteractive);
    UpdateCommands();
    // Any handler may start another load. From then on the remaining events of this one are
    // dropped, so the host does not hear of an old page completing after a new one has begun.
    if (m_serial != serial) return;
    m_events->NavigateComplete(p.url);
    if (m_serial != serial || m_pending) return;
    SetReady(kComplete);
    if (m_serial != serial || m_pending) return;
    m_events->DocumentComplete(p.url);
  }

  bool Move(int step) {
    const int to = m_index + step;
    if (!Live() || to < 0 || to >= static_cast<int>(m_history.size())) return false;
    m_index = to;
    // GetUrl reports the target at once, before its content arrives. The host's BeforeNavigate is
    // not asked for history moves.
    m_url = m_history[static_cast<std::size_t>(to)].url;
    UpdateCommands();
    Begin(m_history[static_cast<std::size_t>(to)].url, m_history[static_cast<std::size_t>(to)].html, Mode::History);
    return true;
  }

  // Reports only changes. At index 1 of three entries both directions are enabled; moving to index
  // 2 turns forward off and sends nothing for back.
  void UpdateCommands() {
    const bool back = m_index > 0;
    const bool forward = m_index >= 0 && m_index + 1 < static_cast<int>(m_history.size());
    if (back != m_canBack) {
      m_canBack = back;
      m_events->CommandStateChange(kCommandBack, back);
    }
    if (forward != m_canForward) {
      m_canForward = forward;
      m_events->CommandStateChange(kCommandForward, forward);
    }
  }

  void Follow(const TextRun& run) {
    const std::wstring scheme = SchemeOf(run.href);
    if (scheme == L"javascript") return;  // no script here
    std::wstring url = ResolveLink(m_url, run.href);
    if (SchemeOf(m_url) == L"file") url = ResolveFileLink(m_url, url);
    if (!m_events->BeforeNavigate(Navigation{url, false, false, run.newWindow})) return;
    if (run.newWindow) return;  // this engine opens no windows
    Begin(url, std::nullopt, Mode::Push);
  }

  int LinkAt(POINT p) const {
    // Right and bottom edges are exclusive, so a point on the border between two neighbouring
    // links belongs to the right-hand one.
    for (std::size_t i = 0; i < m_links.size(); ++i)
      if (const RECT& r = m_links[i].rect; p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return static_cast<int>(i);
    return -1;
  }

  void Invalidate() {
    if (Live()) InvalidateRect(m_view, nullptr, TRUE);
  }

  static HFONT MakeFont(int pixels, bool bold, bool underline) {
    LOGFONTW lf{};
    // A negative height asks for the character height in pixels rather than the cell height, which
    // includes internal leading.
    lf.lfHeight = -pixels;
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfUnderline = underline ? 1 : 0;
    lf.lfCharSet = DEFAULT_CHARSET;
    wcscpy(lf.lfFaceName, L"Arial");
    return CreateFontIndirectW(&lf);
  }

  void Paint() {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(m_view, &ps);
    // The four fonts are made together on the first paint and kept for the engine's life, so
    // testing one of them is enough.
    if (!m_titleFont) {
      m_titleFont = MakeFont(18, true, false);
      m_textFont = MakeFont(13, false, false);
      m_headingFont = MakeFont(15, true, false);
      m_linkFont = MakeFont(13, false, true);
    }
    RECT client{};
    GetClientRect(m_view, &client);
    // CLR_INVALID marks a colour the page did not set; white and black take its place.
    const COLORREF back = m_page.background == CLR_INVALID ? RGB(255, 255, 255) : m_page.background;
    const COLORREF fore = m_page.text == CLR_INVALID ? RGB(0, 0, 0) : m_page.text;
    HBRUSH brush = CreateSolidBrush(back);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old = SelectObject(dc, m_titleFont);
    // The clickable areas are rebuilt with each paint, so LinkAt knows just the links that were
    // drawn, at their current positions.
    m_links.clear();
    int y = kMargin;
    // Besides measuring, this leaves the font selected; the title below is drawn without selecting
    // it again.
    auto height = [&](HFONT font) {
      SelectObject(dc, font);
      TEXTMETRICW tm{};
      GetTextMetricsW(dc, &tm);
      return static_cast<int>(tm.tmHeight);
    };
    if (!m_page.title.empty()) {
      const int h = height(m_titleFont);
      SetTextColor(dc, fore);
      TextOutW(dc, kMargin, y, m_page.title.c_str(), static_cast<int>(m_page.title.size()));
      y += h + kMargin;
    }
    for (const TextLine& line : m_page.lines) {
      if (y >= client.bottom) break;
      const int h = height(line.heading ? m_headingFont : m_textFont) + 2;
      int x = kMargin;
      for (const TextRun& run : line.runs) {
        const bool link = !run.href.empty();
        SelectObject(dc, link ? m_linkFont : line.heading ? m_headingFont : m_textFont);
        SetTextColor(dc, link ? kLinkColor : fore);
        const int n = static_cast<int>(run.text.size());
        TextOutW(dc, x, y, run.text.c_str(), n);
        SIZE size{};
        GetTextExtentPoint32W(dc, run.text.c_str(), n, &size);
        // The area spans the full line height. A link at x 8, y 8 that is 60 wide, in a line with
        // h = 18, covers 8 to 68 across and 8 to 26 down.
        if (link) m_links.push_back(Link{RECT{x, y, x + size.cx, y + h}, run});
        x += size.cx;
        if (x >= client.right) break;
      }
      y += h;
    }
    // The engine's font must be out of the device context before EndPaint, since the engine
    // deletes its fonts later.
    SelectObject(dc, old);
    EndPaint(m_view, &ps);
  }

  HWND m_host = nullptr;
  HWND m_view = nullptr;
  IEngineEvents* m_events = nullptr;
  PageText m_page;
  std::wstring m_documentText;
  HeadlessDocument m_doc;
  std::wstring m_url;
  bool m_programText = false;
  bool m_errorPage = false;
  int m_ready = kUninitialized;
  std::vector<Entry> m_history;
  // -1 until the first load succeeds, which makes Reload and both history moves do nothing.
  int m_index = -1;
  bool m_canBack = false;
  bool m_canForward = false;
  unsigned m_serial = 0;
  std::optional<Pending> m_pending;
  std::vector<std::shared_ptr<HttpJob>> m_jobs;
  std::vector<Link> m_links;
  int m_pressed = -1;
  IDispatch* m_external = nullptr;
  std::vector<std::wstring> m_admitted;
  bool m_silent = false;
  HFONT m_titleFont = nullptr;
  HFONT m_textFont = nullptr;
  HFONT m_headingFont = nullptr;
  HFONT m_linkFont = nullptr;
};

LRESULT ViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  HeadlessEngine* engine = nullptr;
  {
    // The lock covers just the lookup. Handle runs without it, because a handler may create or
    // destroy a view, and those paths take the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(gViewsLock);
    auto it = Views().find(hwnd);
    if (it != Views().end()) engine = it->second;
    // Also covers a host window that destroys its children: the entry goes away here, while m_view
    // keeps the old handle, which is why Live checks IsWindow.
    if (message == WM_NCDESTROY && engine) Views().erase(it);
  }
  if (!engine || message == WM_NCDESTROY) return DefWindowProcW(hwnd, message, wParam, lParam);
  return engine->Handle(message, wParam, lParam);
}

}  // namespace

std::unique_ptr<IEngine> MakeHeadlessEngine() { return std::make_unique<HeadlessEngine>(); }

HeadlessDocument* HeadlessDocumentOf(IEngine* engine) {
  // The cast gives null both for a null pointer and for an engine of another kind.
  auto* headless = dynamic_cast<HeadlessEngine*>(engine);
  return headless ? headless->Document() : nullptr;
}

}  // namespace plat::web
