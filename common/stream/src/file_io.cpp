#include "common/stream/src/file_io.h"

#include "common/app/conversion.h"
#include "platform/base/last_error.h"
#include "platform/fs/file_system.h"

namespace vrn::stream::detail {

bool SaveFileAtomically(const std::wstring& path, const std::function<bool(CFileStream&)>& write) {
  plat::AtomicWriteOptions options;
  options.tempSuffix = ".tmp";
  options.keepMode = false;
  bool ok = plat::WriteFileAtomically(
      WideToUtf8(path),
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

bool ReadWholeFile(const std::wstring& path, Bytes& bytes) {
  CFileStream file;
  if (!file.Open(path, kGenericRead, kOpenExisting, kFileAttributeNormal, true, kFileShareRead | kFileShareWrite))
    return false;
  Bytes data;
  std::uint8_t chunk[65536];
  for (;;) {
    std::size_t n = file.Read(chunk, sizeof chunk);
    data.insert(data.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  bytes.swap(data);
  return true;
}

}  // namespace vrn::stream::detail
