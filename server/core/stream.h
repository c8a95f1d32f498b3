// The common base of an item's input and of its outputs: the stream's name, the item it belongs to,
// and what the item does with either kind alike.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/pipeline/host.h"

namespace q7 {

class CItem;
class COutputStream;
class CPacketActionRoot;
class IItemClient;
class IItemVisitor;

// What an input or an output asks of the item that owns it; the item implements it, so the streams never
// include their item.
class IStreamOwner : public IItem {
 public:
  virtual const std::wstring& GetName() const = 0;
  // The client that owns the item; null before it is added to one.
  virtual IItemClient* GetItemClient() const = 0;
  // The item's own shared pointer as the owner, for work that must keep the item alive; empty while the
  // item is being made or destroyed.
  virtual std::weak_ptr<IStreamOwner> GetWeakOwner() = 0;
  virtual CPacketActionRoot& GetRoot() = 0;
  virtual bool Accept(IItemVisitor& visitor) = 0;
  virtual bool GetStreamId(std::uint8_t* streamId16) = 0;
  virtual bool GetStreamIdIfPlain(std::uint8_t* streamId16) = 0;
  // The input's transport changed state.
  virtual void OnInputState(std::uint32_t oldState, std::uint32_t newState) = 0;
  // The input's transport, closed after a silence, has data from its source waiting (any thread).
  virtual void OnInputWaiting() = 0;
  virtual void NotifyDataArrived(COutputStream& output) = 0;

 protected:
  ~IStreamOwner() = default;
};

// The item as the owner of its streams (null for null); the item's own source gives it.
IStreamOwner* StreamOwnerOf(CItem* item);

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
  IStreamOwner* m_owner = nullptr;  // the bound item
};

}  // namespace q7
