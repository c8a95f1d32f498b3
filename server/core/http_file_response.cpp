/*
 * Serves a file by alternating between two places: disk work runs through Offload, and each result
 * is posted back to the connection, where the response is touched. Send has the file opened and
 * sends the head, then SendChunk reads one piece, sends it and is called again by the completion
 * callback until nothing remains. Only one piece is under way at a time, which is what lets the
 * steps share one buffer and descriptor without a lock.
 */
#include "server/core/http_file_response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/unicode.h"
#include "platform/fs/file_system.h"
#include "server/net/http_connection.h"
#include "server/net/http_message.h"

namespace q7 {

CHttpFileResponse::CHttpFileResponse() : m_buffer(kChunkSize) {}

CHttpFileResponse::~CHttpFileResponse() {
  if (m_fd >= 0) close(m_fd);
}

void CHttpFileResponse::Send(http::CConnection& connection, std::wstring path) {
  auto self = std::make_shared<CHttpFileResponse>();
  connection.Offload([self, peer = connection.shared_from_this(), path = std::move(path)] {
    const std::uint64_t size = self->Open(path);
    peer->Post([self, size](http::CConnection& c) {
      http::CServerResponse& response = c.GetResponse();
      if (size == 0) {
        http::MakeResponse(response, 404, http::ContentTypeHtml, {});
        c.SendResponse();
        return;
      }
      response.SetStatus(200);
      response.AddHeader(http::HeaderContentType, http::ContentTypeOctetStream);
      http::SetContentLength(response, size);
      response.SetBody({});
      c.SendResponse([self, size](http::CConnection& next) { self->SendChunk(size, next); });
    });
  });
}

std::uint64_t CHttpFileResponse::Open(const std::wstring& path) {
  // Refuses a FIFO or device without blocking on it.
  m_fd = plat::OpenRegularFile(plat::WideToUtf8String(path)).Release();
  if (m_fd < 0) return 0;
  struct stat info {};
  if (fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return 0;
  // The whole 64-bit size: a recording of 4 GiB or more goes out complete.
  return static_cast<std::uint64_t>(info.st_size);
}

// With full reads, 150000 bytes go out as 65536, 65536 and 18928, and then a call with 0 closes
// the connection.
void CHttpFileResponse::SendChunk(std::uint64_t remaining, http::CConnection& connection) {
  if (remaining == 0) {
    connection.Close();
    return;
  }
  auto self = shared_from_this();
  connection.Offload([self, peer = connection.shared_from_this(), remaining] {
    // Capped by the announced size, so bytes appended to the file meanwhile are not sent.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunkSize));
    ssize_t got;
    do {
      got = read(self->m_fd, self->m_buffer.data(), want);
    } while (got < 0 && errno == EINTR);
    peer->Post([self, got, remaining](http::CConnection& c) {
      // The file failed or ended early: the peer sees a body shorter than announced.
      if (got <= 0) {
        c.Close();
        return;
      }
      // Counts what was read, not what was wanted, so a short read only means more rounds.
      const auto k = static_cast<std::size_t>(got);
      c.SendData(self->m_buffer.data(), k, [self, rest = remaining - k](http::CConnection& next) {
        self->SendChunk(rest, next);
      });
    });
  });
}

}  // namespace q7
