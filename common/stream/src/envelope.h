// Wrapping an item (with its subtree) into an envelope of the same type code:
// encrypted for a key, symmetric key bytes, a password or an indexed block key,
// signed, or compressed. Each result carries one reference for the caller and
// is null on failure. CItem::Unwrap opens them again.
#pragma once

#include <cstdint>

#include "common/app/byte_stream_reader.h"
#include "common/stream/src/item.h"
#include "common/stream/src/keys.h"

namespace vrn::stream {

// Kind 10 for an elliptic-curve key (a public one suffices).
bool EncryptItemForKey(const CKey& key, CItem* item, CItem*& result);
// Kind 10 for named symmetric key bytes.
bool EncryptItemForSymmetricKey(const CSymmetricKey& key, CItem* item, CItem*& result);
// Kind 11.
bool EncryptItemWithPassword(const CPassword& password, CItem* item, CItem*& result);
// Kind 20; the key must be private.
bool SignItem(const CKey& key, CItem* item, CItem*& result);
// Kind 50 carrying the key's index.
bool EncryptItemWithBlockKey(const CBlockKey& key, CItem* item, CItem*& result);
// Kind 50 with the key bytes of the index from the item's key source.
bool EncryptItemWithIndexKey(std::uint32_t index, CItem* item, CItem*& result);
// The item itself (one more reference) when flags bit 0 or 1 is set and it
// serializes to under 4096 bytes; otherwise its kind-31 envelope.
bool CompressItem(CItem* item, std::uint32_t flags, CItem*& result);
// Kind 30 of everything the source delivers, which must be a serialized item
// for the envelope to open.
bool CompressFromSource(std::uint32_t type, std::uint8_t version, vrn::IByteStreamReader& source, CItem*& result);

}  // namespace vrn::stream
