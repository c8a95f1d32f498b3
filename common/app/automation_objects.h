// The automation objects of the application services: recent files and
// their collection, named properties and their collection. Dual interfaces
// of the Common type library; late-bound calls need that library registered.
// Single-threaded: made and used on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/app/new_enum.h"
#include "common/app/recent_file_list.h"
#include "platform/com/unknown.h"
#include "typelib/common.h"

// One recent file. It keeps its own entry alive, so the texts it answers are
// those of the entry it was made for even after the list has dropped it.
class CComRecentFile : public com::CComObjectRootEx<com::SingleThreadModel>,
                       public com::IDispatchImpl<IVrnRecentFile> {
 public:
  static const com::InterfaceEntry* GetEntries();
  void SetEntry(std::shared_ptr<RecentFileEntry> entry) { m_entry = std::move(entry); }

  HRESULT get_Name(BSTR* name) override;
  HRESULT get_Path(BSTR* path) override;
  // The time of last use in local time, "%c" in the user's locale; S_FALSE
  // (result untouched) when it cannot be converted.
  HRESULT get_LastUsed(BSTR* text) override;
  HRESULT get_Dir(BSTR* dir) override;
  // "name", "location.full", "location.folder" and "time.full" in any case,
  // else a stored property by its exact name; S_FALSE when there is none.
  HRESULT get_Property(BSTR name, VARIANT* value) override;
  // Stores a text property (in the in-memory list); S_FALSE for other types.
  HRESULT put_Property(BSTR name, VARIANT value) override;

 private:
  std::shared_ptr<RecentFileEntry> m_entry;
};

class CComRecentFiles : public com::CComObjectRootEx<com::SingleThreadModel>,
                        public com::IDispatchImpl<IVrnRecentFiles> {
 public:
  static const com::InterfaceEntry* GetEntries();
  // A new collection of the list's entries, most recent first, with one reference for the caller.
  static CComRecentFiles* Create(const CRecentFileList& list);
  // Appends an object for each entry of the list, index 0 upward.
  void Fill(const CRecentFileList& list);
  void FinalRelease();

  HRESULT get_Count(LONG* count) override;
  HRESULT _NewEnum(IUnknown** out) override;  // E_NOTIMPL: no enumerator
  // S_FALSE and null out of range.
  HRESULT get_Index(LONG index, IVrnRecentFile** out) override;

 private:
  std::vector<com::CComObject<CComRecentFile>*> m_items;
};

class CComProperties;

class CComProperty : public com::CComObjectRootEx<com::SingleThreadModel>, public com::IDispatchImpl<IVrnProperty> {
 public:
  static const com::InterfaceEntry* GetEntries();
  // Throws com::ComError when the value cannot be copied.
  void Init(CComProperties* owner, std::string name, const VARIANT& value);
  // After this, changes reach nobody.
  void DetachOwner() { m_owner = nullptr; }
  // The name as stored: narrow text in the ANSI code page.
  const std::string& GetNarrowName() const { return m_name; }

  HRESULT get_Name(BSTR* name) override;
  HRESULT put_Name(BSTR name) override;  // E_FAIL: a property is named once
  HRESULT get_Value(VARIANT* value) override;
  // Replaces the value, then calls the owner's change callback.
  HRESULT put_Value(VARIANT value) override;

 private:
  CComProperties* m_owner = nullptr;
  std::string m_name;
  CComVariant m_value;
};

class CComProperties : public com::CComObjectRootEx<com::SingleThreadModel>,
                       public vrn::COM::CComNewEnumImpl<CComProperties, IVrnProperties> {
 public:
  using ChangeCallback = std::function<void(CComProperty* changed)>;

  static const com::InterfaceEntry* GetEntries();
  // A new, empty collection with one reference for the caller.
  static CComProperties* Create();
  void SetChangeCallback(ChangeCallback callback) { m_callback = std::move(callback); }
  void NotifyChanged(CComProperty* property);
  void FinalRelease();

  HRESULT get_Count(LONG* count) override;
  // _NewEnum: a snapshot enumerator of the properties in the order of Add.
  const std::vector<com::CComObject<CComProperty>*>& Elements() const { return m_items; }
  // By name ignoring case; E_FAIL when there is none.
  HRESULT get_Item(BSTR name, IVrnProperty** out) override;
  // E_FAIL and null out of range.
  HRESULT get_Index(LONG index, IVrnProperty** out) override;
  // E_FAIL when a property of that name (ignoring case) exists.
  HRESULT Add(BSTR name, VARIANT value, IVrnProperty** out) override;
  HRESULT Remove(BSTR name) override;

 private:
  com::CComObject<CComProperty>* Find(const std::string& narrowName) const;

  std::vector<com::CComObject<CComProperty>*> m_items;
  ChangeCallback m_callback;
};
