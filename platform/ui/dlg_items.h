// Children by control id, beyond GetDlgItem (window.h): constant time however many children share an id.
#pragma once

#include "platform/ui/window.h"

namespace plat::ui {

// Whether a child of the parent has the id (GetDlgItem would find one): what a search for a free id asks.
// GetDlgItem itself is constant time while one child has the id; among several it finds the top one along
// the z-order.
bool HasDlgItem(HWND parent, int id);

}  // namespace plat::ui
