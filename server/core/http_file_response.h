// Streams one file as the body of an HTTP reply, 64 KiB at a time: each piece is read only after the last
// one was written, so a recording of any size never sits in memory. The pending write keeps the response
// alive; the file closes when the last reference goes.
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

  // False when the file is missing, cannot be opened or is empty; the caller then answers 404.
  // Otherwise the head with the file's full 64-bit size goes out and the body follows.
  bool Send(http::CConnection& connection, const std::wstring& path);

 private:
  void SendChunk(std::uint64_t remaining, http::CConnection& connection);

  int m_fd = -1;
  std::vector<std::uint8_t> m_buffer;
};

}  // namespace q7
