#include "common/stream/src/file_io.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>

#include "common/app/conversion.h"
#include "platform/base/last_error.h"

namespace vrn::stream::detail {

bool SaveFileAtomically(const std::wstring& path, const std::function<bool(CFileStream&)>& write) {
  static std::atomic<unsigned> counter{0};
  std::wstring temp;
  CFileStream file;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = path + L".~" + std::to_wstring(::getpid()) + L"." + std::to_wstring(counter++) + L"." +
           std::to_wstring(std::random_device{}() & 0xFFFF) + L".tmp";
    if (file.Open(temp, kGenericWrite, kCreateNew)) break;
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  if (file.GetHandle() < 0) return false;
  bool ok = write(file) && file.Flush();
  file.Close();
  std::string nativeTemp = WideToUtf8(temp);
  if (ok && std::rename(nativeTemp.c_str(), WideToUtf8(path).c_str()) == 0) return true;
  plat::SetLastErrorFromErrno();
  std::remove(nativeTemp.c_str());
  return false;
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
