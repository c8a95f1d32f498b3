// The leaves and small records of the item tree: bytes, handler-driven bytes,
// text, fixed-size records, numbers, and named properties in a lockable set.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include "common/app/event.h"
#include "common/stream/src/item.h"
#include "platform/base/sync.h"
#include "platform/base/types.h"

namespace vrn::stream {

// These numbers are written into item headers, high byte first: 0x01010008 is stored as 01 01 00
// 08. Changing one makes files saved before unreadable as that item.
inline constexpr std::uint32_t kStringItemType = 0x00010000;
inline constexpr std::uint32_t kBinaryItemType = 0x00010007;
inline constexpr std::uint32_t kBinaryStreamItemType = 0x01010002;
inline constexpr std::uint32_t kNumericItemType = 0x01010008;
inline constexpr std::uint32_t kPropertiesItemType = 0x01000009;
inline constexpr std::uint32_t kPropertyItemType = 0x0100000A;

// Holds its whole body in memory and stores it unchanged. The type is a constructor argument, so
// the class can serve other item types than kBinaryItemType.
class CBinaryItem : public CItem {
 public:
  CBinaryItem(std::uint32_t type, std::uint8_t version, std::uint8_t kind = kKindPlain) : CItem(type, version, kind) {}
  bool Accept(IItemVisitor* visitor) override;

  // Gives a view without copying; it is null with size 0 when there is no data, and it goes stale
  // as soon as the data is changed.
  const std::uint8_t* GetData(std::size_t& size) const {
    size = m_data.size();
    return m_data.empty() ? nullptr : m_data.data();
  }
  std::size_t GetData(Bytes& out) const {
    out = m_data;
    return out.size();
  }
  const Bytes& Data() const { return m_data; }
  bool SetData(const void* data, std::size_t count);
  bool SetData(const Bytes& bytes) {
    m_data = bytes;
    return true;
  }
  // Replaces the old contents rather than adding to them.
  void Fill(std::size_t count, std::uint8_t byte) { m_data.assign(count, byte); }
  std::uint32_t GetCrc32() const;
  bool ImportFromFile(const std::wstring& path);
  bool ExportToFile(const std::wstring& path) const;

 protected:
  bool ReadBody(IStream* stream) override;
  bool WriteBody(IStream* stream) override;

  Bytes m_data;
};

// Keeps no bytes of its own. Loading and saving fire the root's read and write events, so the item
// must sit below a root for either to succeed.
class CBinaryStreamItem : public CItem {
 public:
  CBinaryStreamItem() : CItem(kBinaryStreamItemType, 0) {}
  bool Accept(IItemVisitor* visitor) override;

 protected:
  bool ReadBody(IStream* stream) override;
  bool WriteBody(IStream* stream) override;

 private:
  bool FireRootEvent(IStream* stream, bool reading);
};

// Text is held as UTF-8 and stored without a terminator, so "version" has a body of 7 bytes. The
// wide overloads convert on the way in and out.
class CStringItem : public CItem {
 public:
  CStringItem() : CItem(kStringItemType, 0) {}
  explicit CStringItem(std::string text, std::uint8_t version = 0)
      : CItem(kStringItemType, version), m_text(std::move(text)) {}
  // An integer argument selects this overload and sets the version; the text stays empty.
  explicit CStringItem(std::uint8_t version) : CItem(kStringItemType, version) {}
  bool Accept(IItemVisitor* visitor) override;

  const std::string& GetValue() const { return m_text; }
  void GetValue(std::string& out) const { out = m_text; }
  void GetValue(std::wstring& out) const;
  // True when the text changed.
  bool SetValue(const std::string& text);
  bool SetValue(const std::wstring& text);
  // Null counts as an empty text.
  bool SetValue(const char* text) { return SetValue(std::string(text ? text : "")); }
  bool ImportFromFile(const std::wstring& path);
  bool ExportToFile(const std::wstring& path) const;

 protected:
  bool ReadBody(IStream* stream) override;
  bool WriteBody(IStream* stream) override;

 private:
  std::string m_text;
};

// A data item holding one plain record, stored as its bytes in memory.
template <class T, int Unused = 0>
class CStructItem : public CItem {
  // The record is read and written as raw bytes, which is defined only for types that can be
  // copied that way.
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  CStructItem(std::uint32_t type, std::uint8_t version) : CItem(type, version) {}
  const T& GetRecord() const { return m_record; }
  T& GetRecord() { return m_record; }
  void SetRecord(const T& record) { m_record = record; }

 protected:
  bool ReadBody(IStream* stream) override {
    std::uint64_t n = stream->GetRemaining();
    // A record cannot be empty, so a body of no bytes fails and the record keeps what it had.
    if (n == 0) return false;
    if (n < sizeof(T)) {
      // A short body fills the front of the record and the rest must be zero, not left from
      // earlier contents. For a numeric item "02 01 00" gives type 2 and value bytes 01 00 00 00,
      // which is 1.
      std::memset(static_cast<void*>(&m_record), 0, sizeof(T));
    } else {
      // Of a longer body only the front is taken: a numeric body of 9 bytes yields its first 5.
      n = sizeof(T);
    }
    return stream->Read(reinterpret_cast<std::uint8_t*>(&m_record), static_cast<std::size_t>(n)) == n;
  }
  // Writes the full record whatever length was loaded, so a short body grows to sizeof(T) when
  // saved again. Byte order and padding are those in memory.
  bool WriteBody(IStream* stream) override {
    return stream->Write(reinterpret_cast<const std::uint8_t*>(&m_record), sizeof(T)) == sizeof(T);
  }

  T m_record{};
};

// Body of a numeric item: a type byte and a little-endian value.
struct CNumeric {
  // Stored in the first body byte, so the values must not be renumbered.
  enum : std::uint8_t { kUInt8 = 0, kUInt16 = 1, kInt32 = 2 };
  std::uint8_t type = kInt32;
  std::uint8_t value[4] = {0, 0, 0, 0};
};
// The record is stored as it lies in memory, so a padding byte would change the format.
static_assert(sizeof(CNumeric) == 5);

class CNumericItem : public CStructItem<CNumeric> {
 public:
  CNumericItem() : CStructItem(kNumericItemType, 0) {}
  bool Accept(IItemVisitor* visitor) override;
  // The value as a 32-bit integer; false for an unknown numeric type.
  bool GetInt32(std::int32_t& out) const;
  // Stores type 2 with the value; true when the record changed.
  bool SetInt32(std::int32_t value);
};

// Child 0 is the name and child 1 the value. The class of the value child decides which GetValue
// overload succeeds, while SetValue replaces a child of the wrong class.
class CPropertyItem : public CItem {
 public:
  // Starts with an empty name and no value, so each GetValue returns false until a value is set.
  CPropertyItem();
  explicit CPropertyItem(const char* name);
  bool Accept(IItemVisitor* visitor) override;

  // None when child 0 is not a string item.
  const std::string* GetName() const;
  bool SetName(const std::string& name);

  bool GetValue(std::int32_t& out) const;
  bool GetValue(std::string& out) const;
  bool GetValue(std::wstring& out) const;
  bool GetValue(SYSTEMTIME& out) const;
  // The SetValue overloads return true when the value changed, and the owning set fires its event
  // on that result. Called directly on a property, they fire nothing.
  bool SetValue(std::int32_t value);
  bool SetValue(const std::string& text);
  bool SetValue(const std::wstring& text);
  bool SetValue(const char* text) { return SetValue(std::string(text ? text : "")); }
  bool SetValue(const SYSTEMTIME& record);
  void SetValueItem(CItem* item);
  // Visits the value child alone, without the property or its name, and returns false when there
  // is no value.
  bool AcceptValue(IItemVisitor* visitor);

 private:
  CItem* ValueChild() const { return GetChild(1); }
  // Defined in the .cpp, so it can be used only there.
  template <class T, class Make>
  T* EnsureValue(Make make, bool& created);
};

// Named values guarded by a re-entrant lock; Changed fires (under the lock) with the
// property that changed or was removed.
class CPropertiesItem : public CItem {
 public:
  explicit CPropertiesItem(std::uint8_t version = 0) : CItem(kPropertiesItemType, version) {}
  bool Accept(IItemVisitor* visitor) override;

  // The pointer is borrowed and the lock is released on return. Hold Lock() around the call and
  // the use if another thread might remove the property.
  CPropertyItem* FindProperty(const std::string& name);
  bool GetValue(const std::string& name, std::int32_t& out);
  bool GetValue(const std::string& name, SYSTEMTIME& out);
  bool GetValue(const std::string& name, std::wstring& out);
  bool SetValue(const std::string& name, std::int32_t value);
  bool SetValue(const std::string& name, const SYSTEMTIME& record);
  bool SetValue(const std::string& name, const std::wstring& text);
  bool RemoveProperty(const std::string& name);
  // Runs fn under the lock, so a slow fn holds up other threads.
  void ForEachProperty(const std::function<void(CPropertyItem*)>& fn);

  vrn::CEvent<CPropertyItem>& Changed() { return m_changed; }
  // Lets a caller group several calls into one step; since the lock is re-entrant, the methods
  // still work while it is held.
  plat::CriticalSection& Lock() { return m_lock; }

 protected:
  bool ReadChildren(IStream* stream) override;
  bool WriteChildren(IStream* stream) override;

 private:
  template <class V>
  bool SetAndNotify(const std::string& name, const V& value);

  plat::CriticalSection m_lock;
  vrn::CEvent<CPropertyItem> m_changed;
};

}  // namespace vrn::stream
