// The common base of an item's input and of its outputs: the stream's name, the item it belongs to,
// and what the item does with either kind alike.
#pragma once

#include <string>

namespace q7 {

class CItem;
class IItemVisitor;

class CStream {
 public:
  virtual ~CStream() = default;
  // Stores the item; the name is replaced only by a name that is not empty.
  virtual void Bind(CItem* item, const std::wstring& name);
  // True when the stream is started afterwards.
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual bool IsStarted() = 0;
  virtual void Accept(IItemVisitor& visitor) = 0;

  const std::wstring& GetName() const { return m_name; }
  CItem* GetItem() const { return m_item; }

 protected:
  std::wstring m_name;
  CItem* m_item = nullptr;
};

}  // namespace q7
