#include "server/ui/ui_bridge.h"

#include <string>

#include "server/ui/config_window.h"

namespace q7::ui {
namespace {
std::wstring Text(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }
}  // namespace

const com::InterfaceEntry* CComQ7UIBridge::GetEntries() {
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
