// The open configuration as automation objects: its items, each item's exporting outputs and the names
// of their shared-memory images. Collections are snapshots taken when the property that returns them is
// read; an item object finds its item again by name on every Outputs. Lookups by exact name or zero-based
// position; S_FALSE, the result untouched, when nothing is found. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "common/app/new_enum.h"
#include "platform/com/unknown.h"
#include "server/pipeline/packet_action.h"
#include "typelib/q7.h"

class CComQ7Application;
class CComQ7MetaData;

namespace q7 {
class COutputStream;
}

class CComConfig : public com::CComObjectRootEx<com::SingleThreadModel>, public com::IDispatchImpl<IVrnConfig> {
 public:
  static const com::InterfaceEntry* GetEntries();
  // The application object that keeps this one (not counted).
  void SetApplication(CComQ7Application* application) { m_application = application; }

  // The file name of the open configuration with its extension; empty without one.
  HRESULT get_Name(BSTR* name) override;
  HRESULT get_Path(BSTR* path) override;
  // A new snapshot on every read.
  HRESULT get_Items(IVrnQ7Items** out) override;

 private:
  CComQ7Application* m_application = nullptr;
};

class CComQ7Item : public com::CComObjectRootEx<com::SingleThreadModel>, public com::IDispatchImpl<IVrnQ7Item> {
 public:
  static const com::InterfaceEntry* GetEntries();
  void Init(CComQ7Application* application, std::wstring name);
  const std::wstring& GetName() const { return m_name; }

  HRESULT get_Name(BSTR* name) override;
  HRESULT get_Input(IVrnQ7Input**) override { return S_FALSE; }  // no input object exists
  // The outputs with an export action, in the order of the item's outputs; S_FALSE once the item is gone.
  HRESULT get_Outputs(IVrnQ7Outputs** out) override;

 private:
  CComQ7Application* m_application = nullptr;
  std::wstring m_name;
};

class CComQ7Items : public com::CComObjectRootEx<com::SingleThreadModel>,
                    public vrn::COM::CComNewEnumImpl<CComQ7Items, IVrnQ7Items> {
 public:
  static const com::InterfaceEntry* GetEntries();
  // The current server's items, in the order of its item map; one reference for the caller.
  static CComQ7Items* Create(CComQ7Application* application);
  void FinalRelease();
  const std::vector<com::CComObject<CComQ7Item>*>& Elements() const { return m_items; }

  HRESULT get_Count(LONG* count) override;
  HRESULT get_Item(BSTR name, IVrnQ7Item** out) override;
  HRESULT get_Index(LONG index, IVrnQ7Item** out) override;

 private:
  std::vector<com::CComObject<CComQ7Item>*> m_items;
};

class CComQ7Output : public com::CComObjectRootEx<com::SingleThreadModel>, public com::IDispatchImpl<IVrnQ7Output> {
 public:
  static const com::InterfaceEntry* GetEntries();
  void FinalRelease();
  const std::wstring& GetName() const { return m_name; }

  HRESULT get_Name(BSTR* name) override;
  HRESULT get_MutexName(BSTR* name) override;
  HRESULT get_MetaDataFileName(BSTR* name) override;
  HRESULT get_RealTimeValuesFileName(BSTR* name) override;
  // S_FALSE when the metadata image could not be opened.
  HRESULT get_MetaData(IVrnQ7MetaData** out) override;

 private:
  friend class CMMapActionFinder;
  CComQ7Application* m_application = nullptr;
  std::wstring m_name, m_mutexName, m_metaDataName, m_valuesName;
  CComQ7MetaData* m_metaData = nullptr;  // one reference
};

class CComQ7Outputs : public com::CComObjectRootEx<com::SingleThreadModel>,
                      public vrn::COM::CComNewEnumImpl<CComQ7Outputs, IVrnQ7Outputs> {
 public:
  static const com::InterfaceEntry* GetEntries();
  // Takes over the output's reference.
  void Append(com::CComObject<CComQ7Output>* output) { m_items.push_back(output); }
  void FinalRelease();
  const std::vector<com::CComObject<CComQ7Output>*>& Elements() const { return m_items; }

  HRESULT get_Count(LONG* count) override;
  HRESULT get_Item(BSTR name, IVrnQ7Output** out) override;
  HRESULT get_Index(LONG index, IVrnQ7Output** out) override;

 private:
  std::vector<com::CComObject<CComQ7Output>*> m_items;
};

// Finds an output's export action: the last one a walk of its action tree visits.
class CMMapActionFinder : public q7::CPacketActionVisitor {
 public:
  // Fills the output object from the stream's export action (names, metadata reader); false when the
  // stream has none, the application object is missing or the output is filled already.
  static bool FindOutput(CComQ7Output& output, q7::COutputStream& stream, CComQ7Application* application);

  void VisitExport(q7::CPacketDataAPI* action) override { m_found = action; }

 private:
  q7::CPacketDataAPI* m_found = nullptr;
};
