#include "common/ui/core/window_messages.h"

#include <atomic>

int NextAutoCtrlId(HWND parent) {
  constexpr int kCount = kVrnLastAutoCtrlId - kVrnFirstAutoCtrlId + 1;
  static std::atomic<unsigned> next{0};
  for (int tries = 0; tries < kCount; ++tries) {
    int id = kVrnFirstAutoCtrlId + static_cast<int>(next.fetch_add(1) % kCount);
    if (!parent || !GetDlgItem(parent, id)) return id;
  }
  return kVrnFirstAutoCtrlId;  // every id taken among this parent's children: share one
}
