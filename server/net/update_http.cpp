#include "server/net/update_http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cctype>
#include <memory>
#include <mutex>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "platform/base/unicode.h"

namespace q7::http {
namespace {

void InitialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void LogFailure(const std::string& text) {
  if (CAppContext* app = GetAppContext())
    if (ILogMgr* log = app->GetLogMgr()) log->Log(kLogWarning, text);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One call's state, reached from libcurl's callbacks.
struct CTransfer {
  explicit CTransfer(const TransferOptions& o) : options(o) {}
  const TransferOptions& options;
  CURL* curl = nullptr;
  std::string requested;
  std::string received;
  bool overLimit = false;
  bool retryAllowed = false;
  // Set when a server reached through a redirect asked for a client certificate and the handshake was
  // ended there: the address to ask directly.
  std::string retryAt;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<CTransfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer->received.size() + bytes > transfer->options.bodyLimit) {
    transfer->overLimit = true;
    return 0;  // anything but `bytes` ends the transfer with a write error
  }
  transfer->received.append(data, bytes);
  return bytes;
}

// libcurl calls this at least once a second, also while nothing arrives.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const CTransfer*>(user);
  return transfer->options.cancel != nullptr && transfer->options.cancel->load() ? 1 : 0;
}

int TransferIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The server asked for a client certificate; this program has none to give. Where the request was
// redirected, the handshake ends here (a negative answer suspends it, which libcurl takes as failure)
// so that the caller asks the new address directly; anywhere else it goes on without one.
int OnClientCertificateRequest(SSL* ssl, X509**, EVP_PKEY**) {
  auto* transfer = static_cast<CTransfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), TransferIndex()));
  if (transfer == nullptr || !transfer->retryAllowed) return 0;
  long redirects = 0;
  char* current = nullptr;
  curl_easy_getinfo(transfer->curl, CURLINFO_REDIRECT_COUNT, &redirects);
  curl_easy_getinfo(transfer->curl, CURLINFO_EFFECTIVE_URL, &current);
  if (redirects == 0 || current == nullptr || Lower(current) == Lower(transfer->requested)) return 0;
  transfer->retryAt = current;
  return -1;
}

CURLcode OnSslContext(CURL*, void* sslContext, void* user) {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  SSL_CTX_set_ex_data(context, TransferIndex(), user);
  SSL_CTX_set_client_cert_cb(context, OnClientCertificateRequest);
  return CURLE_OK;
}

// The body, when given, is POSTed (an empty one included); without it the request is a GET.
struct Request {
  std::string address;
  const std::string* body = nullptr;
  bool retryAllowed = false;
};

// One exchange; true when it completed. `transfer.received` holds the whole body then.
bool Perform(const Request& request, CTransfer& transfer) {
  InitialiseOnce();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) {
    LogFailure("Update request to " + request.address + " failed: no transfer handle");
    return false;
  }
  CURL* c = curl.get();
  transfer.curl = c;
  transfer.requested = request.address;
  transfer.retryAllowed = request.retryAllowed;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, request.address.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transfer.options.connectTimeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(transfer.options.totalTimeout.count()));
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip,deflate");  // sent, and decoded
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!transfer.options.caFile.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, transfer.options.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &transfer);

  std::unique_ptr<curl_slist, ListDeleter> headers;
  if (request.body != nullptr) {
    curl_slist* list = nullptr;
    for (const char* line : {"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0. 8",
                             "Accept-Language: en-gb,en;q=0.5", "Content-Type: application/x-www-form-urlencoded",
                             "Expect:"}) {
      curl_slist* longer = curl_slist_append(list, line);
      if (longer == nullptr) {
        curl_slist_free_all(list);
        LogFailure("Update request to " + request.address + " failed: out of memory");
        return false;
      }
      list = longer;
    }
    headers.reset(list);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "WinHTTP Example/1.0");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }

  const CURLcode result = curl_easy_perform(c);
  if (result == CURLE_OK) return true;
  if (!transfer.retryAt.empty()) return false;  // the caller asks there again; not a failure to report
  std::string reason;
  if (transfer.overLimit)
    reason = "the reply is longer than " + std::to_string(transfer.options.bodyLimit) + " bytes";
  else if (result == CURLE_ABORTED_BY_CALLBACK)
    reason = "cancelled";
  else
    reason = error[0] != '\0' ? error : curl_easy_strerror(result);
  LogFailure("Update request to " + request.address + " failed: " + reason);
  return false;
}

void Append(const std::string& body, std::vector<std::uint8_t>& buffer) {
  buffer.insert(buffer.end(), body.begin(), body.end());
}

}  // namespace

bool HttpGetToBuffer(const std::wstring& address, std::vector<std::uint8_t>& buffer, const TransferOptions& options) {
  CTransfer transfer(options);
  if (!Perform({plat::WideToUtf8String(address), nullptr, false}, transfer) || transfer.received.empty()) return false;
  Append(transfer.received, buffer);
  return true;
}

bool HttpPostForm(const std::wstring& address, const std::wstring& body, std::vector<std::uint8_t>& buffer,
                  const TransferOptions& options) {
  const std::string utf8 = plat::WideToUtf8String(body);
  CTransfer first(options);
  if (Perform({plat::WideToUtf8String(address), &utf8, true}, first)) {
    Append(first.received, buffer);
    return true;
  }
  if (first.retryAt.empty()) return false;
  CTransfer second(options);
  if (!Perform({first.retryAt, &utf8, false}, second)) return false;
  Append(second.received, buffer);
  return true;
}

}  // namespace q7::http
