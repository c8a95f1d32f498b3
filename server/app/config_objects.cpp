/*
 * Answers automation clients' questions about the open configuration with COM objects built on
 * demand. A configuration object makes a collection of item objects, an item object makes a
 * collection of its exporting outputs, and the finder fills each output with names copied from its
 * stream. Collections own one reference to each element and drop them in FinalRelease. The
 * property getters check the result pointer first, and those that need the main frame ask for it
 * on each call instead of keeping it.
 */
#include "server/app/config_objects.h"

#include <utility>

#include "common/app/path_utils.h"
#include "server/app/application_object.h"
#include "server/app/com_answers.h"
#include "server/app/main_frame.h"
#include "server/app/metadata_objects.h"
#include "server/core/item.h"
#include "server/core/output_stream.h"
#include "server/pipeline/data_api.h"

using q7::automation::GiveAt;
using q7::automation::GiveText;
using q7::automation::MakeObject;
using q7::automation::ReleaseAll;

namespace {

// The first element of exactly that name.
template <class Element, class Interface>
HRESULT GiveNamed(const std::vector<Element*>& items, BSTR name, Interface** out) {
  // S_FALSE counts as success for SUCCEEDED, so a caller has to tell it apart from S_OK before
  // using the result.
  if (!out) return E_POINTER;
  const std::wstring_view wanted = BstrView(name);
  // The comparison is case-sensitive, and with duplicate names the earliest element wins.
  // QueryInterface gives the caller a reference of its own; the collection keeps its own.
  for (Element* item : items)
    if (item->GetName() == wanted) return item->QueryInterface(uuidof<Interface>(), reinterpret_cast<void**>(out));
  return S_FALSE;
}

}  // namespace

// ---- the configuration

const com::InterfaceEntry* CComConfig::GetEntries() {
  // IDispatch is answered through IVrnConfig, which derives from it; the null pair ends the table.
  static const com::InterfaceEntry e[] = {{&uuidof<IVrnConfig>(), &com::CastTo<CComConfig, IVrnConfig>},
                                          {&uuidof<IDispatch>(), &com::CastTo<CComConfig, IVrnConfig>},
                                          {nullptr, nullptr}};
  return e;
}

HRESULT CComConfig::get_Name(BSTR* name) {
  if (!name) return E_POINTER;
  if (!m_application) return S_FALSE;
  q7::IMainFrame* frame = CComQ7Application::WaitForMainFrame();
  if (!frame) return E_FAIL;
  const std::wstring path = frame->GetConfigPath();
  // With no configuration file the client gets S_OK and an empty text, not an error.
  return GiveText(path.empty() ? std::wstring() : GetFileName(path, true), name);
}

HRESULT CComConfig::get_Path(BSTR* path) {
  if (!path) return E_POINTER;
  if (!m_application) return S_FALSE;
  q7::IMainFrame* frame = CComQ7Application::WaitForMainFrame();
  if (!frame) return E_FAIL;
  return GiveText(frame->GetConfigPath(), path);
}

HRESULT CComConfig::get_Items(IVrnQ7Items** out) {
  if (!out) return E_POINTER;
  if (!m_application) return S_FALSE;
  CComPtr<CComQ7Items> items;
  // Create returns an object that already carries one reference. Attach takes that over without
  // adding another; an ordinary assignment would add one and leak the collection.
  items.Attach(CComQ7Items::Create(m_application));
  // Null stands for a missing frame as well as for exhausted memory, and both become E_FAIL here.
  if (!items) return E_FAIL;
  return items->QueryInterface(uuidof<IVrnQ7Items>(), reinterpret_cast<void**>(out));
}

// ---- items

const com::InterfaceEntry* CComQ7Item::GetEntries() {
  static const com::InterfaceEntry e[] = {{&uuidof<IVrnQ7Item>(), &com::CastTo<CComQ7Item, IVrnQ7Item>},
                                          {&uuidof<IDispatch>(), &com::CastTo<CComQ7Item, IVrnQ7Item>},
                                          {nullptr, nullptr}};
  return e;
}

// The application pointer is stored without a reference, so this object does not keep the
// application alive.
void CComQ7Item::Init(CComQ7Application* application, std::wstring name) {
  m_application = application;
  m_name = std::move(name);
}

HRESULT CComQ7Item::get_Name(BSTR* name) { return GiveText(m_name, name); }

HRESULT CComQ7Item::get_Outputs(IVrnQ7Outputs** out) {
  if (!out) return E_POINTER;
  if (!m_application) return S_FALSE;
  q7::IMainFrame* frame = CComQ7Application::WaitForMainFrame();
  if (!frame) return E_FAIL;
  // Looked up afresh by name because a pointer kept from an earlier call would dangle once the
  // configuration is replaced.
  q7::CItem* item = frame->FindItem(m_name);
  if (!item) return S_FALSE;
  com::CComObject<CComQ7Outputs>* made = MakeObject<CComQ7Outputs>();
  if (!made) return E_OUTOFMEMORY;
  // The new object starts with a count of 0 and this pointer makes it 1, so it is freed on every
  // way out unless the client takes a reference.
  CComPtr<CComQ7Outputs> outputs(made);
  item->GetOutputs().ForEach([&](const std::shared_ptr<q7::COutputStream>& stream) {
    // An output that cannot be allocated is left out, and the rest of the collection is still
    // delivered.
    com::CComObject<CComQ7Output>* output = MakeObject<CComQ7Output>();
    if (!output) return;
    // This reference either passes to the collection through Append or is dropped by Release,
    // which destroys an output without an export action.
    output->AddRef();
    if (CMMapActionFinder::FindOutput(*output, *stream, m_application))
      outputs->Append(output);
    else
      output->Release();
  });
  // The count goes to 2 here and back to 1 when the local pointer goes, which leaves the
  // collection to the client.
  return outputs->QueryInterface(uuidof<IVrnQ7Outputs>(), reinterpret_cast<void**>(out));
}

const com::InterfaceEntry* CComQ7Items::GetEntries() {
  // All three interfaces are served by the same IVrnQ7Items pointer.
  static const com::InterfaceEntry e[] = {{&uuidof<IVrnQ7Items>(), &com::CastTo<CComQ7Items, IVrnQ7Items>},
                                          {&uuidof<IVrnCollection>(), &com::CastTo<CComQ7Items, IVrnQ7Items>},
                                          {&uuidof<IDispatch>(), &com::CastTo<CComQ7Items, IVrnQ7Items>},
                                          {nullptr, nullptr}};
  return e;
}

CComQ7Items* CComQ7Items::Create(CComQ7Application* application) {
  q7::IMainFrame* frame = CComQ7Application::WaitForMainFrame();
  if (!frame) return nullptr;
  com::CComObject<CComQ7Items>* items = MakeObject<CComQ7Items>();
  if (!items) return nullptr;
  // The caller's reference, taken before filling; Create returns the raw pointer with it.
  items->AddRef();
  std::vector<std::wstring> names;
  frame->GetItems(names);  // none without a server
  for (std::wstring& name : names) {
    // Names without an item are skipped, so positions stay dense: three names with one not found
    // give a count of 2 and positions 0 and 1.
    if (!frame->FindItem(name)) continue;
    com::CComObject<CComQ7Item>* item = MakeObject<CComQ7Item>();
    if (!item) continue;
    item->AddRef();
    // The name is moved away here, so the lookup above has to come first.
    item->Init(application, std::move(name));
    items->m_items.push_back(item);
  }
  return items;
}

// Runs when the last reference to the collection goes. Items a client still holds live on with the
// client's reference.
void CComQ7Items::FinalRelease() { ReleaseAll(m_items); }

HRESULT CComQ7Items::get_Count(LONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(m_items.size());
  return S_OK;
}

HRESULT CComQ7Items::get_Item(BSTR name, IVrnQ7Item** out) { return GiveNamed(m_items, name, out); }
// With two items, positions 0 and 1 are valid; -1 and 2 give S_FALSE.
HRESULT CComQ7Items::get_Index(LONG index, IVrnQ7Item** out) { return GiveAt(m_items, index, out); }

// ---- outputs

const com::InterfaceEntry* CComQ7Output::GetEntries() {
  static const com::InterfaceEntry e[] = {{&uuidof<IVrnQ7Output>(), &com::CastTo<CComQ7Output, IVrnQ7Output>},
                                          {&uuidof<IDispatch>(), &com::CastTo<CComQ7Output, IVrnQ7Output>},
                                          {nullptr, nullptr}};
  return e;
}

void CComQ7Output::FinalRelease() {
  // The member is cleared before the release, so it never points at an object already let go.
  if (m_metaData) std::exchange(m_metaData, nullptr)->Release();
}

// These four return copies made when the output was filled, so they do not depend on the stream
// still existing.
HRESULT CComQ7Output::get_Name(BSTR* name) { return GiveText(m_name, name); }
HRESULT CComQ7Output::get_MutexName(BSTR* name) { return GiveText(m_mutexName, name); }
HRESULT CComQ7Output::get_MetaDataFileName(BSTR* name) { return GiveText(m_metaDataName, name); }
HRESULT CComQ7Output::get_RealTimeValuesFileName(BSTR* name) { return GiveText(m_valuesName, name); }

HRESULT CComQ7Output::get_MetaData(IVrnQ7MetaData** out) {
  if (!out) return E_POINTER;
  if (!m_metaData) return S_FALSE;
  return m_metaData->QueryInterface(uuidof<IVrnQ7MetaData>(), reinterpret_cast<void**>(out));
}

const com::InterfaceEntry* CComQ7Outputs::GetEntries() {
  static const com::InterfaceEntry e[] = {{&uuidof<IVrnQ7Outputs>(), &com::CastTo<CComQ7Outputs, IVrnQ7Outputs>},
                                          {&uuidof<IVrnCollection>(), &com::CastTo<CComQ7Outputs, IVrnQ7Outputs>},
                                          {&uuidof<IDispatch>(), &com::CastTo<CComQ7Outputs, IVrnQ7Outputs>},
                                          {nullptr, nullptr}};
  return e;
}

// Drops the references taken over by Append.
void CComQ7Outputs::FinalRelease() { ReleaseAll(m_items); }

HRESULT CComQ7Outputs::get_Count(LONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(m_items.size());
  return S_OK;
}

HRESULT CComQ7Outputs::get_Item(BSTR name, IVrnQ7Output** out) { return GiveNamed(m_items, name, out); }
HRESULT CComQ7Outputs::get_Index(LONG index, IVrnQ7Output** out) { return GiveAt(m_items, index, out); }

// ---- the finder

bool CMMapActionFinder::FindOutput(CComQ7Output& output, q7::COutputStream& stream, CComQ7Application* application) {
  // A second fill would overwrite the metadata pointer and lose its reference, so a filled output
  // is refused.
  if (!application || output.m_metaData) return false;
  bool found = false;
  // The names are copied under the tree's lock: another thread may release the tree meanwhile.
  stream.WithActions([&](q7::CPacketAction& root) {
    CMMapActionFinder finder;
    root.Accept(finder);
    // The found action belongs to the tree and is used only inside this callback; nothing but
    // copied strings leaves it.
    if (!finder.m_found) return;
    found = true;
    output.m_application = application;
    output.m_name = stream.GetName();
    output.m_mutexName = finder.m_found->GetMutexName();
    output.m_metaDataName = finder.m_found->GetMetaDataImageName();
    output.m_valuesName = finder.m_found->GetValuesImageName();
  });
  if (!found) return false;
  // Opening the metadata happens after the tree's lock is released and works from the copied
  // names. If it fails, the output still counts as found, and get_MetaData answers S_FALSE.
  if (com::CComObject<CComQ7MetaData>* metaData = MakeObject<CComQ7MetaData>()) {
    metaData->AddRef();
    if (metaData->Open(output.m_metaDataName, output.m_mutexName))
      output.m_metaData = metaData;  // the creation reference becomes the output's
    else
      metaData->Release();
  }
  return true;
}
