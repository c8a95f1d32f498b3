// The cluster-manager control of the main window's rebar: hidden until the server takes part in a cluster,
// which shows its state. Until clusters show in the window it stays an empty, hidden band child. UI thread only.
#pragma once

#include "common/ui/controls/panel.h"

namespace q7 {

class CClusterManagerCtrl : public CVrnPanel {
 public:
  // No room of its own while it has nothing to show.
  CClusterManagerCtrl() {
    SetPreferredWidth(0);
    SetPreferredHeight(22);
  }
  void GetTypeName(std::string& name) override { name = "CClusterManagerCtrl"; }
};

}  // namespace q7
