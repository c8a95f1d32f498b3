#include "common/stream/src/file_io.h"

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

bool ReadWholeFile(const std::wstring& path, Bytes& bytes, std::uint32_t /*shareMode: not enforced here*/) {
  // A FIFO or device is refused without blocking; a failed read must not pass for the end of the file.
  plat::UniqueFd fd = plat::OpenRegularFile(plat::WideToNativePath(path));
  std::string data;
  if (!fd.Valid() || !plat::ReadToEnd(fd.Get(), data)) {
    plat::SetLastErrorFromErrno();
    return false;
  }
  bytes.assign(data.begin(), data.end());
  return true;
}

}  // namespace vrn::stream::detail
