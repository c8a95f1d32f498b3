/*
 * Turns the text of one small file into a private key, in two layers. The outer function finds,
 * opens, checks and reads the file, trims white space and passes the rest on; the inner one
 * decodes and imports it without logging. Both empty the caller's key first, so an early return
 * can't leave an older key in place. The buffers that held key text are wiped before the outcome
 * is acted on, and the log gets only the path, system error text, fixed sentences or the file
 * mode.
 */
#include "common/stream/src/decryption_key.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/byte_text.h"
#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/log_mgr.h"
#include "platform/fs/file_system.h"
#include "platform/registry/registry.h"

namespace vrn::stream {

namespace {

// A base64 private export is a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t kMaxKeyFileBytes = 16 * 1024;

void Warn(int line, const std::filesystem::path& file, const std::string& what) {
  // Without a log manager the message is dropped; the callers' return values don't depend on it.
  if (ILogMgr* log = GetAppContext()->GetLogMgr())
    log->Log(kLogWarning, fmt::format(L"{}({}): LoadConfiguredDecryptionKey - decryption key file \"{}\": {}",
                                      L"decryption_key.cpp", line, Utf8ToWide(file.string()), Utf8ToWide(what)));
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool LoadDecryptionKey(std::string_view base64Text, CKey& key) {
  key.Clear();
  Bytes exported;
  // The steps stop at the first failure, and the type test needs the imported key. A key that
  // imports but isn't private also counts as a failure.
  const bool ok = Base64DecodeText(base64Text, exported) && key.Import(exported) && key.GetType() == kKeyPrivate;
  WipeBytes(exported);
  // Import may already have filled the key when the type test fails, so it is emptied again.
  if (!ok) key.Clear();
  return ok;
}

std::filesystem::path DecryptionKeyFile() {
  return plat::RegHiveFile(plat::RegHive::LocalMachine).parent_path() / kDecryptionKeyFileName;
}

bool LoadConfiguredDecryptionKey(CKey& key) {
  key.Clear();
  const std::filesystem::path file = DecryptionKeyFile();
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here. The flag is dropped
  // again before the content is read.
  plat::UniqueFd fd = plat::OpenFile(file.string(), O_RDONLY | O_NONBLOCK);
  if (!fd.Valid()) {
    Warn(__LINE__, file, fmt::format("cannot open: {}; protected logged data cannot be opened", std::strerror(errno)));
    return false;
  }
  struct stat st;
  // The check goes through the open descriptor, not the path, so it describes the very file that
  // is read even if the name is replaced meanwhile.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Warn(__LINE__, file, "not a regular file; protected logged data cannot be opened");
    return false;
  }
  // A file of exactly 16384 bytes still passes; 16385 is refused before anything is read.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxKeyFileBytes) {
    Warn(__LINE__, file, "too large to hold a key; protected logged data cannot be opened");
    return false;
  }
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  ByteBuffer content;
  if (!ReadHandleContents(content, fd.Get(), kMaxKeyFileBytes)) {
    Warn(__LINE__, file, fmt::format("cannot read: {}; protected logged data cannot be opened", std::strerror(errno)));
    return false;
  }
  // For the bytes "QUJD\n" the range shrinks from 0..5 to 0..4. A file of white space only ends
  // with begin equal to end, so an empty text is passed on.
  std::size_t begin = 0, end = content.size();
  while (begin < end && IsSpace(static_cast<char>(content[begin]))) ++begin;
  while (end > begin && IsSpace(static_cast<char>(content[end - 1]))) --end;
  const bool ok =
      LoadDecryptionKey(std::string_view(reinterpret_cast<const char*>(content.data()) + begin, end - begin), key);
  // The text view above points into this buffer, so the wipe has to follow the import. It runs
  // before the result is tested, which covers both outcomes.
  WipeBytes(content);
  if (!ok) {
    Warn(__LINE__, file, "holds no base64 private key; protected logged data cannot be opened");
    return false;
  }
  // The key is already loaded here, so this only warns: mode 0640 leaves the group bit 0040 set
  // and still returns true.
  if (st.st_mode & (S_IRWXG | S_IRWXO))
    Warn(__LINE__, file, fmt::format("group or others may read this private key (mode {:04o}); make it 0600",
                                     st.st_mode & 07777));
  return true;
}

}  // namespace vrn::stream
