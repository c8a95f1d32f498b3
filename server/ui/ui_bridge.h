// The object the configuration page reaches as window.external. It passes each of the page's calls to
// the configuration window that owns it; the window hands them on to the frame, which posts the work,
// so every call returns at once. Once the window has let go (ClearWindow) the calls change nothing.
// Apartment-threaded: the page calls it on the UI thread.
#pragma once

#include "platform/com/dispatch_impl.h"
#include "platform/com/unknown.h"
#include "typelib/q7.h"

namespace q7::ui {

class CConfigWindow;

// Its dispatch part answers from the type library's table without asking the registry for the library:
// the page and the bridge live in one process, and the page must work in a q7 that was never registered.
class CComQ7UIBridge : public com::CComObjectRootEx<com::SingleThreadModel>, public IVrnQ7UIBridge {
 public:
  static const com::InterfaceEntry* GetEntries();
  // A new bridge with one reference for the caller (a module lock while it lives), or null.
  static CComQ7UIBridge* Create();

  void SetWindow(CConfigWindow* window) { m_window = window; }
  void ClearWindow() { m_window = nullptr; }
  CConfigWindow* GetWindow() const { return m_window; }

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                 UINT* argErr) override;

  // IVrnQ7UIBridge; a null BSTR is the empty text.
  HRESULT HeartBeat() override;
  HRESULT ShowAddItemDlg() override;
  HRESULT ShowEditDlg(BSTR itemName) override;
  HRESULT ShowEditInputDlg(BSTR itemName) override;
  HRESULT ShowEditOutputDlg(BSTR itemName, BSTR outputName) override;
  HRESULT SelectItem(BSTR name) override;

 private:
  CConfigWindow* m_window = nullptr;
};

}  // namespace q7::ui
