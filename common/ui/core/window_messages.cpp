#include "common/ui/core/window_messages.h"

#include <atomic>

#include "platform/ui/dlg_items.h"

int NextAutoCtrlId(HWND parent) {
  constexpr unsigned kCount = kVrnLastAutoCtrlId - kVrnFirstAutoCtrlId + 1;
  // A few tries, not the whole range: in a parent that holds every id already each new child would ask for
  // all 8,192 (a panel of 100,000 labels would take hours); past the tries it shares an id, as it must once
  // the range is full. Ids come in turn, so a parent with room finds one on the first try.
  constexpr int kTries = 64;
  static std::atomic<unsigned> next{0};
  int id = kVrnFirstAutoCtrlId;
  for (int tries = 0; tries < kTries; ++tries) {
    id = kVrnFirstAutoCtrlId + static_cast<int>(next.fetch_add(1) % kCount);
    if (!parent || !plat::ui::HasDlgItem(parent, id)) return id;
  }
  return id;  // the range is (nearly) full among this parent's children: share one
}
