// Supplier of the passwords and keys that protected items need while they are opened.
#pragma once

#include "common/stream/src/keys.h"

namespace vrn::stream {

class IKeySource {
 public:
  virtual void Release() = 0;
  // A new key source with the same keys, owned by the caller.
  virtual IKeySource* Duplicate() = 0;
  // Each fills in the secret for the name (or index) its argument carries; false
  // when the source does not know it.
  virtual bool GetPassword(CPassword& password) = 0;
  virtual bool GetIndexKey(CBlockKey& key) = 0;
  virtual bool GetSymmetricKey(CSymmetricKey& key) = 0;
  // A private key where decryption or signing is wanted.
  virtual bool GetKey(CKey& key) = 0;

 protected:
  virtual ~IKeySource() = default;
};

}  // namespace vrn::stream
