/*
 * Fills in the platform's atomic-write options and hands the whole save to
 * plat::WriteFileAtomically, whose result is returned unchanged.
 */
#include "common/storage/atomic_file.h"

#include <atomic>

#include "platform/fs/file_system.h"

namespace Storage {

namespace {
// Null means no hook. Being atomic, it can be set while another thread saves.
std::atomic<void (*)(const std::string&)> g_beforeRename{nullptr};
}  // namespace

bool SaveFileAtomically(const std::string& target, std::string_view bytes, std::string* error) {
  plat::AtomicWriteOptions options;
  options.tempPrefix = ".";
  options.tempSuffix = ".~ktwz";
  options.error = error;
  if (auto hook = g_beforeRename.load()) options.beforeRename = hook;
  return plat::WriteFileAtomically(target, bytes, options);
}

namespace detail {
void SetBeforeRenameHookForTests(void (*hook)(const std::string& tempPath)) { g_beforeRename = hook; }
}  // namespace detail

}  // namespace Storage
