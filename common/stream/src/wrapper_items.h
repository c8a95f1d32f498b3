// Items whose contents are a protected or packed form of an item of the same
// type code. Reading frames them; CItem::OpenWrapper opens them by their kind
// (envelope.h builds them).
#pragma once

#include "common/stream/src/value_items.h"

namespace vrn::stream {

class CEncryptedItem : public CItem {
 public:
  CEncryptedItem(std::uint32_t type, std::uint8_t version, std::uint8_t kind = kKindEncrypted)
      : CItem(type, version, kind) {}
  bool Accept(IItemVisitor* visitor) override { return visitor->VisitEncrypted(this) && AcceptChildren(visitor); }
};

class CSignedItem : public CItem {
 public:
  CSignedItem(std::uint32_t type, std::uint8_t version) : CItem(type, version, kKindSigned) {}
  bool Accept(IItemVisitor* visitor) override { return visitor->VisitSigned(this) && AcceptChildren(visitor); }
};

// A binary item whose body starts with a 4-byte field kept in stored (network) order.
class CFieldBinaryItem : public CBinaryItem {
 public:
  using CBinaryItem::CBinaryItem;
  // The field as stored: its 4 bytes in order, big-endian.
  std::uint32_t GetField() const { return LoadBe32(m_field); }
  void SetField(std::uint32_t value) { StoreBe32(m_field, value); }

 protected:
  bool ReadBody(IStream* stream) override;
  bool WriteBody(IStream* stream) override;

 private:
  std::uint8_t m_field[4] = {0, 0, 0, 0};
};

class CCompressedDataItem : public CFieldBinaryItem {
 public:
  CCompressedDataItem(std::uint32_t type, std::uint8_t version, std::uint8_t kind = kKindCompressed)
      : CFieldBinaryItem(type, version, kind) {}
  bool Accept(IItemVisitor* visitor) override {
    return visitor->VisitCompressedData(this) && AcceptChildren(visitor);
  }
};

class CIndexEncryptedItem : public CFieldBinaryItem {
 public:
  CIndexEncryptedItem(std::uint32_t type, std::uint8_t version) : CFieldBinaryItem(type, version, kKindIndexEncrypted) {}
  bool Accept(IItemVisitor* visitor) override {
    return visitor->VisitIndexEncrypted(this) && AcceptChildren(visitor);
  }
};

}  // namespace vrn::stream
