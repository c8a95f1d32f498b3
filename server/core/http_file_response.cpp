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

bool CHttpFileResponse::Send(http::CConnection& connection, const std::wstring& path) {
  const std::string name = plat::WideToUtf8String(path);
  // Refuses a FIFO or device without blocking the connection's thread on it.
  m_fd = plat::OpenRegularFile(name).Release();
  if (m_fd < 0) return false;
  struct stat info {};
  if (fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
  // The whole 64-bit size: a recording of 4 GiB or more goes out complete.
  const auto size = static_cast<std::uint64_t>(info.st_size);

  http::CServerResponse& response = connection.GetResponse();
  response.SetStatus(200);
  response.AddHeader(http::HeaderContentType, http::ContentTypeOctetStream);
  http::SetContentLength(response, size);
  response.SetBody({});
  auto self = shared_from_this();
  connection.SendResponse([self, size](http::CConnection& c) { self->SendChunk(size, c); });
  return true;
}

void CHttpFileResponse::SendChunk(std::uint64_t remaining, http::CConnection& connection) {
  if (remaining > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunkSize));
    ssize_t got;
    do {
      got = read(m_fd, m_buffer.data(), want);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
      const auto k = static_cast<std::size_t>(got);
      remaining -= k;
      auto self = shared_from_this();
      connection.SendData(m_buffer.data(), k, [self, remaining](http::CConnection& c) { self->SendChunk(remaining, c); });
      return;
    }
  }
  // Done, or the file failed or ended early: the peer sees a body shorter than announced.
  connection.Close();
}

}  // namespace q7
