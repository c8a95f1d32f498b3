/*
 * Writes playback messages to the application's log and puts into words why a path would not open.
 * The reason is found by elimination: an empty path, a failed stat, then each kind of file that is
 * not regular, and last a trial open.
 */
#include "server/playback/playback_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "platform/base/unicode.h"

namespace q7 {

void LogPlayback(std::int32_t level, const std::string& text) {
  if (ILogMgr* log = GetAppContext()->GetLogMgr()) log->Log(level, text);
}

std::string UnplayableFileReason(const std::wstring& path) {
  const std::string native = plat::WideToNativePath(path);
  struct stat st {};
  if (path.empty()) return "no file is set";
  if (::stat(native.c_str(), &st) != 0) return errno == ENOENT ? "it does not exist" : std::strerror(errno);
  // stat follows symbolic links, so a link is judged by its target. Special files return here,
  // before the trial open could touch them.
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (S_ISFIFO(st.st_mode)) return "it is a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device";
  if (S_ISSOCK(st.st_mode)) return "it is a socket";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  // A regular file that would not open: the system says why (without blocking on anything).
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return "it could not be opened";
}

}  // namespace q7
