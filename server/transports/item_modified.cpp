/*
 * Keeps one process-wide marker in an atomic, so it can be replaced while other threads mark
 * items.
 */
#include "server/transports/item_modified.h"

#include <atomic>

namespace q7 {

namespace {

std::atomic<ItemModifiedMarker> g_marker{nullptr};

}  // namespace

void SetItemModifiedMarker(ItemModifiedMarker marker) { g_marker.store(marker, std::memory_order_release); }

void MarkItemModified(CItem* item) {
  if (item == nullptr) return;
  // Loaded once, so the pointer tested is the one called.
  if (ItemModifiedMarker marker = g_marker.load(std::memory_order_acquire)) marker(item);
}

}  // namespace q7
