// Streams one file as the body of an HTTP reply, 64 KiB at a time: each piece is read only after the last
// one was written, so a recording of any size never sits in memory. The file is opened and read on the
// server's pool (CConnection::Offload), so a slow disk never holds the threads that serve the control
// port. The pending work keeps the response alive; the file closes when the last reference goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace q7 {
namespace http {
class CConnection;
}

class CHttpFileResponse : public std::enable_shared_from_this<CHttpFileResponse> {
 public:
  static constexpr std::size_t kChunkSize = 65536;

  CHttpFileResponse();
  ~CHttpFileResponse();
  CHttpFileResponse(const CHttpFileResponse&) = delete;
  CHttpFileResponse& operator=(const CHttpFileResponse&) = delete;

  // Answers 404 when the file is missing, cannot be opened, is no regular file or is empty; otherwise the
  // head with the file's full 64-bit size goes out and the body follows. Called on the connection's strand.
  static void Send(http::CConnection& connection, std::wstring path);

 private:
  // The file's size once opened; 0 when it cannot be served.
  std::uint64_t Open(const std::wstring& path);
  // Reads the next piece on the pool and sends it from the connection's strand.
  void SendChunk(std::uint64_t remaining, http::CConnection& connection);

  int m_fd = -1;
  std::vector<std::uint8_t> m_buffer;
};

}  // namespace q7
