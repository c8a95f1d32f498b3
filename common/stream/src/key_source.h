// Supplier of the passwords and keys that protected items need while they are opened.
#pragma once

namespace vrn::stream {

class IKeySource {
 public:
  virtual void Release() = 0;
  // A new key source with the same keys, owned by the caller.
  virtual IKeySource* Duplicate() = 0;

 protected:
  virtual ~IKeySource() = default;
};

}  // namespace vrn::stream
