// The leaves that envelopes are built from: the name of the secret that sealed
// an envelope, the wrapped block key, the password seed, the cipher text and
// the signature. Each is plain bytes.
#pragma once

#include <string>

#include "common/stream/src/value_items.h"

namespace vrn::stream {

inline constexpr std::uint32_t kSecurityEntityIdItemType = 0x00030004;
inline constexpr std::uint32_t kEncryptBlockKeyItemType = 0x00010005;
inline constexpr std::uint32_t kCipherTextItemType = 0x00010006;
inline constexpr std::uint32_t kSigItemType = 0x00010008;
inline constexpr std::uint32_t kEncryptPasswordSeedItemType = 0x00010009;

class CSecurityEntityIDItem : public CBinaryItem {
 public:
  CSecurityEntityIDItem() : CBinaryItem(kSecurityEntityIdItemType, 0) {}
  bool Accept(IItemVisitor* visitor) override {
    return visitor->VisitSecurityEntityID(this) && AcceptChildren(visitor);
  }
  // Clears id; false when the item holds no bytes.
  bool GetId(std::string& id) const;
  void SetId(const std::string& id) { SetData(id.data(), id.size()); }
  bool Matches(const std::string& id) const;
  bool Matches(const CSecurityEntityIDItem* other) const;
};

class CEncryptBlockKeyItem : public CBinaryItem {
 public:
  CEncryptBlockKeyItem() : CBinaryItem(kEncryptBlockKeyItemType, 0) {}
  bool Accept(IItemVisitor* visitor) override {
    return visitor->VisitEncryptBlockKey(this) && AcceptChildren(visitor);
  }
};

class CEncryptPasswordSeedItem : public CBinaryItem {
 public:
  CEncryptPasswordSeedItem() : CBinaryItem(kEncryptPasswordSeedItemType, 0) {}
  bool Accept(IItemVisitor* visitor) override {
    return visitor->VisitEncryptPasswordSeed(this) && AcceptChildren(visitor);
  }
};

class CCipherTextItem : public CBinaryItem {
 public:
  CCipherTextItem() : CBinaryItem(kCipherTextItemType, 0) {}
  bool Accept(IItemVisitor* visitor) override { return visitor->VisitCipherText(this) && AcceptChildren(visitor); }
};

class CSigItem : public CBinaryItem {
 public:
  CSigItem() : CBinaryItem(kSigItemType, 0) {}
  bool Accept(IItemVisitor* visitor) override { return visitor->VisitSignature(this) && AcceptChildren(visitor); }
};

}  // namespace vrn::stream
