#include "common/stream/src/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/app/conversion.h"
#include "platform/base/last_error.h"
#include "platform/fs/file_system.h"
#include "platform/base/unicode.h"

namespace vrn::stream::detail {

bool SaveFileAtomically(const std::wstring& path, const std::function<bool(CFileStream&)>& write) {
  plat::AtomicWriteOptions options;
  options.tempSuffix = ".tmp";
  options.keepMode = false;
  bool ok = plat::WriteFileAtomically(
      plat::WideToNativePath(path),
      [&](int fd) {
        CFileStream file;
        file.Attach(fd);
        struct Detacher {
          CFileStream& file;
          ~Detacher() { file.Detach(); }  // the descriptor stays with the atomic write
        } detacher{file};
        return write(file);
      },
      options);
  if (!ok) plat::SetLastErrorFromErrno();
  return ok;
}

bool ReadWholeFile(const std::wstring& path, Bytes& bytes, std::uint32_t shareMode) {
  CFileStream file;
  if (!file.Open(path, kGenericRead, kOpenExisting, kFileAttributeNormal, true, shareMode)) return false;
  Bytes data;
  struct stat st {};
  if (::fstat(file.GetHandle(), &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    // Read straight from the descriptor: a failed read must not pass for the end of the file.
    ssize_t n = ::read(file.GetHandle(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      plat::SetLastErrorFromErrno();
      return false;
    }
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  bytes.swap(data);
  return true;
}

}  // namespace vrn::stream::detail
