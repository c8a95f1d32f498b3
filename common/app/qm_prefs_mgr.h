// The server's preference manager: the complete tree of the server's
// preferences with their registry names and defaults.
#pragma once

#include "common/app/prefs_mgr.h"

class CQMPrefsMgr : public CPrefsMgr {
 public:
  // Builds the tree, publishes the base folder variables, then "ProgramFiles",
  // "VorenQ7Install" (the executable's folder) and "VorenInstall" (two above it).
  void RegisterDefaults() override;
};
