// How a transport marks the configuration of the server that owns its item modified. server/core
// sits above the transports, so it installs the marker (from the item to its client's modified flag)
// at start-up; without a marker, or without an item, nothing is marked.
#pragma once

namespace q7 {

class CItem;

using ItemModifiedMarker = void (*)(CItem* item);

// Replaces the marker; null removes it.
void SetItemModifiedMarker(ItemModifiedMarker marker);
void MarkItemModified(CItem* item);

}  // namespace q7
