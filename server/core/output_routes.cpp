// The routes an output serves under its instance name, on the context's HTTP server. The output keeps
// the tree and the state; these handlers only read them.
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/helpers.h"
#include "common/app/language.h"
#include "common/app/log_mgr.h"
#include "platform/base/unicode.h"
#include "server/core/core_context.h"
#include "server/core/http_file_response.h"
#include "server/core/output_stream.h"
#include "server/core/paths.h"
#include "server/core/status.h"
#include "server/net/http_connection.h"
#include "server/net/http_message.h"
#include "server/net/http_server.h"
#include "server/pipeline/action_root.h"
#include "server/pipeline/tx_file_action.h"
#include "server/pipeline/tx_multicast.h"

namespace q7 {

namespace {

std::mutex g_pageLock;
std::shared_ptr<const plat::res::IResourceModule> g_pageResources;  // under g_pageLock

void Reply(http::CConnection& connection, std::int32_t status, const char* type, std::string body) {
  http::MakeResponse(connection.GetResponse(), status, type, std::move(body));
  connection.SendResponse();
}

}  // namespace

std::vector<std::string> COutputStream::MakeRoutePatterns(const std::string& routeKey) {
  // The key is only percent-encoded: a "." in it matches any character of a request path.
  return {MakeControlInfoPath(routeKey), MakeControlMetaDataPath(routeKey), MakeControlImageRoute(routeKey),
          MakeItemPagePath(routeKey), MakeItemStatusPath(routeKey)};
}

void COutputStream::RegisterRoutes() {
  ICoreContext* context = GetCoreContext();
  std::shared_ptr<COutputStream> self = weak_from_this().lock();
  if (context == nullptr || !self) return;
  const std::string key = plat::WideToUtf8String(GetInstanceName());
  if (key.empty()) return;  // an output without an item and client has no name to publish under
  {
    std::lock_guard lock(m_routeLock);
    if (!m_routeKey.empty()) return;
    m_routeKey = key;
  }
  using Handler = void (COutputStream::*)(http::CConnection&);
  static constexpr Handler kHandlers[] = {&COutputStream::OnInfo, &COutputStream::OnMetaData, &COutputStream::OnImage,
                                          &COutputStream::OnItemPage, &COutputStream::OnItemStatus};
  const std::vector<std::string> patterns = MakeRoutePatterns(key);
  // A name that long makes patterns no request path may match (and that would cost the matcher its
  // stack): the output runs without routes, and says why once.
  for (const std::string& pattern : patterns)
    if (pattern.size() > http::CDispatcher::kMaxPatternLength) {
      {
        std::lock_guard lock(m_routeLock);
        m_routeKey.clear();
      }
      if (IAppContext* app = GetAppContext(); app && app->GetLogMgr() && !m_reportedLongName.exchange(true))
        app->GetLogMgr()->Log(
            kLogError, fmt::format("An output named \"{}...\" ({} bytes with its item and computer) makes routes of "
                                   "{} bytes, more than the {} a request path may have; the control port does not "
                                   "serve it",
                                   key.substr(0, 40), key.size(), pattern.size(), http::CDispatcher::kMaxPatternLength));
      return;
    }
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const Handler handler = kHandlers[i];
    context->GetHttpServer().AddRoute(http::eGet, patterns[i],
                                      [self, handler](http::CConnection& c) { ((*self).*handler)(c); });
  }
}

void COutputStream::UnregisterRoutes() {
  ICoreContext* context = GetCoreContext();
  if (context == nullptr) return;
  std::string key;
  {
    std::lock_guard lock(m_routeLock);
    key.swap(m_routeKey);
  }
  if (key.empty()) return;
  for (const std::string& pattern : MakeRoutePatterns(key)) context->GetHttpServer().RemoveRoute(http::eGet, pattern);
}

void COutputStream::OnInfo(http::CConnection& connection) {
  std::string body = "{ \"status\": \"error\"}";
  // The transmitter lives in the tree: asked under its lock, it cannot go meanwhile.
  WithActions([&](COutputStreamAction&) {
    std::uint8_t id[16];
    CPacketTxMC* transmitter = m_transmitter;
    if (transmitter == nullptr || !transmitter->GetStreamId(id)) return;
    std::string md5;
    for (std::uint8_t b : id) md5 += fmt::format("{:02x}", b);
    body = fmt::format("{{ \"status\": \"ok\", \"MD5\": \"{}\", \"McastAddress\": \"{}\", \"McastPort\": {} }}", md5,
                       transmitter->GetGroupAddress(), transmitter->GetGroupPort());
  });
  Reply(connection, 200, http::ContentTypeJson, std::move(body));
}

void COutputStream::OnMetaData(http::CConnection& connection) {
  std::vector<std::uint8_t> document;
  std::string body;
  const std::shared_ptr<IStreamOwner> item = LockItem();
  if (m_transmitter && item && item->GetRoot().GetMetaData(document) && !document.empty())
    Base64EncodeBytes(document, body);
  if (body.empty())
    Reply(connection, 404, http::ContentTypeHtml, {});
  else
    Reply(connection, 200, http::ContentTypeHtml, std::move(body));
}

void COutputStream::OnImage(http::CConnection& connection) {
  // Only a file transmit records what this route serves: the whole file so far, whatever range the two
  // numbers of the path name, its current segment closed first so that the file holds every packet sent.
  // The segment is written on the recorder's file thread; the answer goes from the connection's
  // strand once it is, and no I/O thread waits for the disk meanwhile.
  bool recorded = false;
  WithActions([&](COutputStreamAction&) {
    if (auto* recording = dynamic_cast<CPacketTxFile*>(GetTransmitter())) {
      recorded = true;
      const std::wstring path = recording->GetRecordingPath();
      recording->NewSegment([peer = connection.shared_from_this(), path] {
        peer->Post([path](http::CConnection& c) { CHttpFileResponse::Send(c, path); });
      });
    }
  });
  if (!recorded) Reply(connection, 404, http::ContentTypeHtml, {});
}

void COutputStream::SetPageResources(std::shared_ptr<const plat::res::IResourceModule> module) {
  std::lock_guard lock(g_pageLock);
  g_pageResources = std::move(module);
}

void COutputStream::OnItemPage(http::CConnection& connection) {
  std::shared_ptr<const plat::res::IResourceModule> module;
  {
    std::lock_guard lock(g_pageLock);
    module = g_pageResources;
  }
  const std::span<const unsigned char> page = (module ? *module : GetResourceModule()).FindData(kPageType, kPageName);
  const std::shared_ptr<IStreamOwner> item = LockItem();
  std::string body;
  if (!page.empty() && item) {
    try {
      body = fmt::format(fmt::runtime(std::string_view(reinterpret_cast<const char*>(page.data()), page.size())),
                         MakeWebId(plat::WideToUtf8String(item->GetName())), MakeWebId(plat::WideToUtf8String(m_name)));
    } catch (const fmt::format_error&) {
      body.clear();  // a page with braces other than its two places is not sent half filled
    }
  }
  if (body.empty())
    Reply(connection, 404, http::ContentTypeHtml, {});
  else
    Reply(connection, 200, http::ContentTypeHtml, std::move(body));
}

void COutputStream::OnItemStatus(http::CConnection& connection) {
  CPropTreeBuilder builder;
  if (const std::shared_ptr<IStreamOwner> item = LockItem()) item->Accept(builder);
  Reply(connection, 200, http::ContentTypeJson, WriteJson(builder.GetTree()));
}

}  // namespace q7
