/*
 * Hashes files and buffers with libtomcrypt's MD5, converts 16-byte identifiers to and from bytes
 * and hex, and reads or writes whole files. The reading functions that take a path open the file
 * and pass the descriptor on to those that take a descriptor, which read from its current position
 * in blocks of 1 MiB. Both rest on ReadSome, whose short count means the end of the data.
 */
#include "common/app/file_digest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <tomcrypt.h>
#include <unistd.h>

#include "platform/base/unicode.h"

// ---- Identifiers ---------------------------------------------------------------

GUID& ClearGuid(GUID& id) {
  std::memset(&id, 0, sizeof id);
  return id;
}

GUID CopyGuid(const GUID* id) {
  GUID copy{};
  if (id) std::memcpy(&copy, id, sizeof copy);
  return copy;
}

bool IsGuidNull(const GUID& id) {
  const std::uint8_t* bytes = GuidBytes(id);
  for (std::size_t i = 0; i < sizeof(GUID); ++i)
    if (bytes[i]) return false;
  return true;
}

bool GuidEquals(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
bool GuidDiffers(const GUID& a, const GUID& b) { return !GuidEquals(a, b); }

const std::uint8_t* GuidBytes(const GUID& id) { return reinterpret_cast<const std::uint8_t*>(&id); }
std::uint8_t* GuidBytes(GUID& id) { return reinterpret_cast<std::uint8_t*>(&id); }

std::string GuidToHexText(const GUID& id) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  // The high half of a byte comes first: 0x3A becomes "3a".
  for (std::size_t i = 0; i < sizeof(GUID); ++i) {
    std::uint8_t byte = GuidBytes(id)[i];
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

namespace {

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

bool GuidFromHexText(const std::string& text, GUID& id) {
  ClearGuid(id);
  if (text.size() != 2 * sizeof(GUID)) return false;
  // Decoding goes into a local array, so a bad digit late in the text leaves id all zero rather
  // than half filled.
  std::uint8_t bytes[sizeof(GUID)];
  for (std::size_t i = 0; i < sizeof(GUID); ++i) {
    int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = std::uint8_t(hi << 4 | lo);
  }
  std::memcpy(&id, bytes, sizeof id);
  return true;
}

std::size_t GuidToBytes(const GUID& id, ByteBuffer& out) {
  out.assign(GuidBytes(id), GuidBytes(id) + sizeof(GUID));
  return out.size();
}

// ---- Digests ---------------------------------------------------------------------

namespace {

constexpr std::size_t kDigestBlock = 1 << 20;

// One running MD5: Add may be called repeatedly, Finish once, since md5_done closes the state.
class Md5 {
 public:
  Md5() { md5_init(&m_state); }
  void Add(const void* data, std::size_t length) {
    // libtomcrypt counts in unsigned long; feed bounded pieces whatever its width.
    auto* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
      std::size_t piece = length < kDigestBlock ? length : kDigestBlock;
      md5_process(&m_state, p, static_cast<unsigned long>(piece));
      p += piece;
      length -= piece;
    }
  }
  GUID Finish() {
    GUID digest{};
    md5_done(&m_state, GuidBytes(digest));
    return digest;
  }

 private:
  hash_state m_state;
};

plat::UniqueFd OpenRegularFile(const std::wstring& path) { return plat::OpenRegularFile(plat::WideToNativePath(path)); }

// Reads up to length bytes; returns the count (short only at the end) or -1.
long long ReadSome(int fd, std::uint8_t* data, std::size_t length) {
  // A pipe may hand over less than asked before its end, so reading goes on until the block is
  // full or read returns 0. Callers rely on this when they take a short count as the end.
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::read(fd, data + done, length - done);
    if (n < 0) {
      // A signal came before any data was transferred, so the read is simply repeated.
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += std::size_t(n);
  }
  return static_cast<long long>(done);
}

}  // namespace

GUID Md5OfBuffer(const void* data, std::size_t length) {
  if (!data || length == 0) return GUID{};
  Md5 md5;
  md5.Add(data, length);
  return md5.Finish();
}

GUID Md5OfBuffer(const std::string& bytes) { return Md5OfBuffer(bytes.data(), bytes.size()); }
GUID Md5OfBuffer(const ByteBuffer& bytes) { return Md5OfBuffer(bytes.data(), bytes.size()); }

bool Md5OfOpenFile(int fd, GUID& digest, std::uint64_t* size) {
  ClearGuid(digest);
  if (size) *size = 0;
  if (fd < 0) return false;
  Md5 md5;
  std::vector<std::uint8_t> block(kDigestBlock);
  std::uint64_t total = 0;
  for (;;) {
    long long n = ReadSome(fd, block.data(), block.size());
    if (n < 0) return false;
    // n may be 0, as for an empty file; Add then does nothing and Finish gives the digest of empty
    // input.
    md5.Add(block.data(), std::size_t(n));
    total += std::uint64_t(n);
    // A file of exactly 1048576 bytes fills the first block and needs a second round, which reads
    // 0.
    if (std::size_t(n) < block.size()) break;
  }
  digest = md5.Finish();
  if (size) *size = total;
  return true;
}

bool Md5OfFile(const std::wstring& path, DWORD /*shareMode*/, GUID& digest, std::uint64_t* size) {
  ClearGuid(digest);
  if (size) *size = 0;
  plat::UniqueFd fd = OpenRegularFile(path);
  return fd.Valid() && Md5OfOpenFile(fd.Get(), digest, size);
}

GUID Md5OfFile(const std::wstring& path, std::uint64_t* size) {
  GUID digest;
  // The result can go unchecked: the call clears digest first, so a failure returns the null
  // identifier.
  Md5OfFile(path, FILE_SHARE_READ | FILE_SHARE_WRITE, digest, size);
  return digest;
}

// ---- Whole files -----------------------------------------------------------------

bool ReadFileContents(ByteBuffer& out, const std::wstring& path, std::uint64_t maxBytes, DWORD /*shareMode*/) {
  plat::UniqueFd fd = OpenRegularFile(path);
  if (!fd.Valid()) {
    out.clear();
    return false;
  }
  return ReadHandleContents(out, fd.Get(), maxBytes);
}

bool ReadHandleContents(ByteBuffer& out, int fd, std::uint64_t maxBytes) {
  out.clear();
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  // The size is what a regular file promises, so less is a failure; but it is no limit: files of /proc
  // say 0 and pipes say nothing, and both are read to their end.
  std::uint64_t promised = S_ISREG(st.st_mode) ? std::uint64_t(st.st_size) : 0;
  // lseek gives -1 on a pipe, where promised is 0 already. For a regular file only the rest
  // counts: size 100 at position 30 promises 70, and a position past the end promises 0.
  off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position > 0) promised = std::uint64_t(position) < promised ? promised - std::uint64_t(position) : 0;
  if (maxBytes && maxBytes < promised) promised = maxBytes;
  const std::uint64_t limit = maxBytes ? maxBytes : UINT64_MAX;
  std::uint64_t got = 0;
  for (;;) {
    // With maxBytes 1500000 the rounds ask for 1048576, then 451424, then 0, which ends the loop.
    const std::size_t want = std::size_t(std::min<std::uint64_t>(limit - got, kDigestBlock));
    if (want == 0) break;
    // The buffer grows ahead of each read and is cut back after the loop to the bytes received.
    out.resize(std::size_t(got) + want);
    long long n = ReadSome(fd, out.data() + got, want);
    if (n < 0) {
      out.clear();
      return false;
    }
    got += std::uint64_t(n);
    if (std::size_t(n) < want) break;
  }
  out.resize(std::size_t(got));
  // Falling short of the promise, for instance because the file was truncated meanwhile, must not
  // pass for a complete read.
  if (got < promised) {
    out.clear();
    return false;
  }
  return true;
}

bool WriteBufferToFile(const ByteBuffer& bytes, const std::wstring& path) {
  return !path.empty() && plat::WriteFileAtomically(plat::WideToNativePath(path), bytes.data(), bytes.size());
}
