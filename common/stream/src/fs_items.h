// A small file system inside an item tree (named folders and files, a data store
// keeping its root folder XZ-packed, collections of stores, an archive), and the
// containers of byte-code packages, which are kept and never run.
#pragma once

#include <cstdint>
#include <string>

#include "common/stream/src/value_items.h"

namespace vrn::stream {

inline constexpr std::uint32_t kDataStoresItemType = 0x01000001;
inline constexpr std::uint32_t kFileItemType = 0x01000003;
inline constexpr std::uint32_t kFolderItemType = 0x01000004;
inline constexpr std::uint32_t kByteCodeJumpTableItemType = 0x01000010;
inline constexpr std::uint32_t kByteCodeDataItemType = 0x01000011;
inline constexpr std::uint32_t kByteCodeProgramItemType = 0x01010012;
inline constexpr std::uint32_t kByteCodeItemType = 0x01000013;
inline constexpr std::uint32_t kArchiveItemType = 0x01000014;
inline constexpr std::uint32_t kDataStoreItemType = 0x02010006;
inline constexpr std::int32_t kArchiveVersion = 12;

class CFolderItem;

// A folder or file entry: its name is the "name" property of its properties child.
class CFolderItemItem : public CItem {
 public:
  CFolderItemItem(std::uint32_t type, std::uint8_t version);
  CPropertiesItem* GetProperties() const;
  bool GetName(std::wstring& name) const;
  bool SetName(const std::wstring& name);
  CFolderItem* GetParentFolder() const;
};

class CFileItem : public CFolderItemItem {
 public:
  CFileItem();
  bool Accept(IItemVisitor* visitor) override { return visitor->VisitFile(this) && AcceptChildren(visitor); }
  // The data child (a binary item) as a kind-30 envelope / in plain form, with one
  // reference for the caller; with replace the result takes the data child's place.
  // Null without a data child or when packing or unpacking fails.
  CItem* GetCompressedData(bool replace);
  CItem* GetData(bool replace);
};

// Paths are entry names joined by "/", relative to the folder asked; names compare
// exactly. A path that needs a file where a folder stands (or the reverse) is refused.
class CFolderItem : public CFolderItemItem {
 public:
  CFolderItem();
  bool Accept(IItemVisitor* visitor) override { return visitor->VisitFolder(this) && AcceptChildren(visitor); }

  CFolderItemItem* FindEntry(const std::wstring& path) const;
  CFolderItem* FindFolder(const std::wstring& path) const;
  CFileItem* FindFile(const std::wstring& path) const;
  // The folder or file at the path, made with every missing folder on the way;
  // null when an entry of the wrong kind stands in the way (nothing is added then).
  CFolderItem* CreateFolder(const std::wstring& path);
  CFileItem* CreateFile(const std::wstring& path);
  // Removes the file at the path; false, changing nothing, when it or a folder on the way is missing.
  bool RemoveFile(const std::wstring& path);

  // The part before / after the last "/"; the whole path when it has none.
  static std::wstring ParentPath(const std::wstring& path);
  static std::wstring LeafName(const std::wstring& path);

  // The first entry directly inside this folder with that name.
  CFolderItemItem* FindOwnEntry(const std::wstring& name) const;
};

// Its contents are a body made of child items: the root folder, plain when made and
// an XZ envelope after CommitRootFolder.
class CDataStoreItem : public CItem {
 public:
  CDataStoreItem();
  bool Accept(IItemVisitor* visitor) override { return visitor->VisitDataStore(this) && AcceptChildren(visitor); }
  bool CommitRootFolder(CItem* folder);

 protected:
  bool ReadBody(IStream* stream) override { return CItem::ReadChildren(stream); }
  bool WriteBody(IStream* stream) override { return CItem::WriteChildren(stream); }
  bool WriteChildren(IStream*) override { return true; }  // written as the body
};

class CDataStoresItem : public CItem {
 public:
  CDataStoresItem();
  bool Accept(IItemVisitor* visitor) override { return visitor->VisitDataStores(this) && AcceptChildren(visitor); }
};

class CArchiveItem : public CRootItem {
 public:
  CArchiveItem();
  bool Accept(IItemVisitor* visitor) override { return visitor->VisitArchive(this) && AcceptChildren(visitor); }

  CFolderItem* GetRootFolder() const;
  CPropertiesItem* GetProperties() const;
  // Getters are false when the property is missing; setters create it and return
  // whether the value changed.
  bool GetVersion(std::int32_t& version) const;
  bool SetVersion(std::int32_t version);
  bool GetName(std::wstring& name) const;
  bool SetName(const std::wstring& name);
  bool GetDescription(std::wstring& description) const;
  bool SetDescription(const std::wstring& description);
  bool GetDestination(std::int32_t& destination) const;
  bool SetDestination(std::int32_t destination);
};

class CByteCodeDataItem : public CItem {
 public:
  CByteCodeDataItem() : CItem(kByteCodeDataItemType, 0) {}
  bool Accept(IItemVisitor* visitor) override {
    return visitor->VisitByteCodeData(this) && AcceptChildren(visitor);
  }
};

class CByteCodeProgramItem : public CBinaryItem {
 public:
  CByteCodeProgramItem() : CBinaryItem(kByteCodeProgramItemType, 0) {}
  bool Accept(IItemVisitor* visitor) override {
    return visitor->VisitByteCodeProgram(this) && AcceptChildren(visitor);
  }
};

class CByteCodeItem : public CItem {
 public:
  CByteCodeItem();
  bool Accept(IItemVisitor* visitor) override { return visitor->VisitByteCode(this) && AcceptChildren(visitor); }
};

class CByteCodeJumpTableItem : public CItem {
 public:
  CByteCodeJumpTableItem();
  bool Accept(IItemVisitor* visitor) override {
    return visitor->VisitByteCodeJumpTable(this) && AcceptChildren(visitor);
  }
};

// The value as upper-case hexadecimal of at least two digits.
std::wstring HexName(std::uint32_t value);

}  // namespace vrn::stream
