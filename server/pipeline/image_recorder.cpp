/*
 * Holds the process-wide maker of image recorders behind a mutex and builds recording paths from a
 * folder preference, two identifiers and the file extension.
 */
#include "server/pipeline/image_recorder.h"

#include <mutex>
#include <utility>

#include "common/app/app_context.h"
#include "common/app/env_vars.h"
#include "common/app/guid_text.h"
#include "common/app/path_utils.h"
#include "common/app/prefs_mgr.h"

namespace q7 {

namespace {

std::mutex g_makerMutex;
ImageRecorderMaker g_maker;

// Empty when there is no application context, preferences manager or value, so callers cannot tell
// these cases from an empty setting.
std::wstring ReadFolderPref(const char* key) {
  CAppContext* app = GetAppContext();
  IPrefsMgr* prefs = app != nullptr ? app->GetPrefsMgr() : nullptr;
  if (prefs == nullptr) return {};
  IVrnString* value = prefs->GetString(key, L"");
  if (value == nullptr) return {};
  std::wstring text = value->GetText();
  value->Destroy();
  return text;
}

}  // namespace

void SetImageRecorderMaker(ImageRecorderMaker maker) {
  std::lock_guard lock(g_makerMutex);
  g_maker = std::move(maker);
}

std::shared_ptr<IImageRecorder> MakeImageRecorder(const std::wstring& path) {
  ImageRecorderMaker maker;
  {
    std::lock_guard lock(g_makerMutex);
    // Copied under the lock and called after its release, so a slow maker blocks nobody and one
    // that calls SetImageRecorderMaker does not deadlock.
    maker = g_maker;
  }
  return maker ? maker(path) : nullptr;
}

std::wstring MakeRecordingPath(const GUID& folderId, const GUID& fileId, bool temporary) {
  const std::wstring stored = ReadFolderPref(temporary ? "Voren.QM.Directories.TelemetryTempFolder"
                                                       : "Voren.QM.Directories.TelemetryImageFolder");
  std::wstring path;
  // When expansion fails, the stored text is used as it stands.
  if (!vrn::ExpandEnvVariables(stored, path)) path = stored;
  CanonicalizePath(path);
  AppendPath(path, GuidToString(folderId));
  AppendPath(path, GuidToString(fileId));
  EnsureExtension(path, L".q7img");
  return path;
}

}  // namespace q7
