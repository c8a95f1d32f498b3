// The update service's transport: one GET or one form POST per call, over HTTP or HTTPS (libcurl), the
// body appended to the caller's buffer only when it arrived whole. Unlike the control-protocol client
// (plain HTTP/1.0 between servers) it follows redirects, takes proxies from the environment and always
// verifies the server's certificate. Failures are logged with their reason; nothing goes to stdout.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace q7::http {

struct TransferOptions {
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds totalTimeout{60000};
  // A longer body fails the call.
  std::size_t bodyLimit = 1u << 20;
  // Set from another thread to end the transfer; it stops within a second.
  const std::atomic<bool>* cancel = nullptr;
  // Certificate authorities to trust in place of the system's store (tests set it).
  std::string caFile;
};

// True when a reply with a non-empty body arrived (whatever its status) and was appended.
bool HttpGetToBuffer(const std::wstring& address, std::vector<std::uint8_t>& buffer,
                     const TransferOptions& options = {});

// Sends body (as UTF-8, form-encoded) with POST; true when it was sent and the whole reply read.
// A server that asks for a client certificate after a redirect is asked once more, directly at the
// address it was redirected to, and there the handshake goes on without one.
bool HttpPostForm(const std::wstring& address, const std::wstring& body, std::vector<std::uint8_t>& buffer,
                  const TransferOptions& options = {});

}  // namespace q7::http
