// Runs the independent peers of the crypto tests (perl Crypt::Twofish,
// openssl, python3 cryptography) as child processes on temporary files.
#pragma once

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "common/stream/src/stream.h"
#include "tests/hex.h"
#include "tests/temp_home.h"

namespace crypto_test {

using vrn::stream::Bytes;

// The command's exit status (-1 when it could not run); stdout goes to out.
inline int RunPeer(const std::string& command, std::string* out = nullptr) {
  // popen hands the command to a shell, so redirections and quotes in it work. A program that is
  // not installed comes back as the shell's status 127, which the Have functions read as absent.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  std::size_t n;
  // The pipe is drained even when out is null, since a child still writing after the pipe closes
  // would die of SIGPIPE and its status would be lost. Text is appended, so a caller reusing a
  // string clears it first.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    if (out) out->append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HavePerlTwofish() { return RunPeer("perl -MCrypt::Twofish -e 1 2>/dev/null") == 0; }
inline bool HaveOpenSslWhirlpool() {
  return RunPeer("openssl dgst -provider legacy -provider default -whirlpool </dev/null >/dev/null 2>&1") == 0;
}
inline bool HavePythonCryptography() {
  return RunPeer("python3 -c 'import cryptography.hazmat.primitives.asymmetric.ec' 2>/dev/null") == 0;
}

inline std::string PeerScript(const std::string& name) {
  return std::string(Q7_TEST_SOURCE_DIR) + "/common/stream/src/tests/peers/" + name;
}

using q7test::Hex;

using q7test::FromHex;

inline Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline void Put(const std::filesystem::path& path, const Bytes& bytes) {
  q7test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

inline Bytes Get(const std::filesystem::path& path) { return Of(q7test::ReadFile(path)); }

inline Bytes Pattern(std::size_t n, std::uint8_t start = 1) {
  Bytes b(n);
  // The value wraps at 256: 1, 8, 15 and so on, until 1 + 37 * 7 = 260 is stored as 4.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i * 7);
  return b;
}

}  // namespace crypto_test

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and the test would run on.
#define REQUIRE_PEER(available, what) \
  do {                                \
    if (!(available)) GTEST_SKIP() << "peer not installed, skipping: " << what; \
  } while (0)
