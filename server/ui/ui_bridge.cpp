/*
 * Turns script calls made through IDispatch into calls on the configuration window. GetIDsOfNames
 * and Invoke both work from the static table built by Table, so a name's id and the method it
 * reaches come from the same member list. The methods at the end then convert their BSTR arguments
 * to strings and pass them to m_window, if one is set.
 */
#include "server/ui/ui_bridge.h"

#include <string>

#include "server/ui/config_window.h"

namespace q7::ui {
namespace {
// Takes the length from the BSTR itself, so null characters inside the text are kept.
std::wstring Text(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

HRESULT AlwaysLoaded() { return S_OK; }

// The type library's members of the interface, its library taken as loaded.
const com::DispTable& Table() {
  // Copies the library's identity but swaps its loading step for AlwaysLoaded, which reports
  // success at once. It must be static, because the table below keeps a pointer to it.
  static const com::TypeLibRef library{IVrnQ7UIBridge::DispatchTable().library->libid,
                                       IVrnQ7UIBridge::DispatchTable().library->major,
                                       IVrnQ7UIBridge::DispatchTable().library->minor, &AlwaysLoaded};
  static const com::DispTable table{IVrnQ7UIBridge::DispatchTable().iid, &library,
                                    IVrnQ7UIBridge::DispatchTable().members, IVrnQ7UIBridge::DispatchTable().count};
  return table;
}

}  // namespace

HRESULT CComQ7UIBridge::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  // No type information is offered, so GetTypeInfo answers that any index is out of range.
  return S_OK;
}

HRESULT CComQ7UIBridge::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT CComQ7UIBridge::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  return com::DispGetIDsOfNames(Table(), riid, names, count, ids);
}

HRESULT CComQ7UIBridge::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excepInfo, UINT* argErr) {
  return com::DispInvoke(Table(), static_cast<IVrnQ7UIBridge*>(this), id, riid, flags, params, result, excepInfo,
                         argErr);
}

const com::InterfaceEntry* CComQ7UIBridge::GetEntries() {
  // A request for IDispatch gets the IVrnQ7UIBridge pointer, through which the dispatch methods
  // are reached. The null entry ends the list.
  static const com::InterfaceEntry e[] = {
      {&uuidof<IVrnQ7UIBridge>(), &com::CastTo<CComQ7UIBridge, IVrnQ7UIBridge>},
      {&uuidof<IDispatch>(), &com::CastTo<CComQ7UIBridge, IVrnQ7UIBridge>},
      {nullptr, nullptr}};
  return e;
}

CComQ7UIBridge* CComQ7UIBridge::Create() {
  auto* bridge = com::CComObject<CComQ7UIBridge>::CreateInstance();
  if (bridge) bridge->AddRef();
  return bridge;
}

HRESULT CComQ7UIBridge::HeartBeat() {
  // Without a window this and the calls below still return S_OK, so a page that outlives the
  // window gets no script error.
  if (m_window) m_window->OnHeartBeat();
  return S_OK;
}

HRESULT CComQ7UIBridge::ShowAddItemDlg() {
  if (m_window) m_window->OnShowAddItemDlg();
  return S_OK;
}

HRESULT CComQ7UIBridge::ShowEditDlg(BSTR itemName) {
  if (m_window) m_window->OnShowEditDlg(Text(itemName));
  return S_OK;
}

HRESULT CComQ7UIBridge::ShowEditInputDlg(BSTR itemName) {
  if (m_window) m_window->OnShowEditInputDlg(Text(itemName));
  return S_OK;
}

HRESULT CComQ7UIBridge::ShowEditOutputDlg(BSTR itemName, BSTR outputName) {
  if (m_window) m_window->OnShowEditOutputDlg(Text(itemName), Text(outputName));
  return S_OK;
}

HRESULT CComQ7UIBridge::SelectItem(BSTR name) {
  if (m_window) m_window->OnSelectItem(Text(name));
  return S_OK;
}

}  // namespace q7::ui
