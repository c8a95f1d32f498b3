/*
 * Hands the shell's two resource sets to the program once; the static's initialiser makes later
 * calls do nothing.
 */
#include "server/ui/resources.h"

#include "common/app/language.h"
#include "res/ServerUiDescriptions.h"
#include "res/ServerUiResources.h"

namespace q7::ui {

void AddServerUiResources() {
  static const bool added = [] {
    AddProgramResources(q7res::ServerUiDescriptions());
    AddProgramResources(q7res::ServerUiResources());
    return true;
  }();
  (void)added;
}

}  // namespace q7::ui
