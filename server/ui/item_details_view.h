// The content of the main window's "Details" panel: for the item selected in the configuration page, its
// caption (name, team and description), "Please select an item" while none is. The rows of live figures and
// the transport views come later on the same calls. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "common/ui/core/vrn_window_impl.h"

namespace q7 {

class CItem;
class CServer;

class CItemDetailsView : public CVrnWindowImpl<CItemDetailsView> {
 public:
  DECLARE_WND_CLASS_EX(L"VrnItemDetails", CS_HREDRAW | CS_VREDRAW, COLOR_WINDOW)
  static constexpr const wchar_t* kNoItem = L"Please select an item";

  CItemDetailsView();
  ~CItemDetailsView() override;

  BEGIN_MSG_MAP(CItemDetailsView)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    CHAIN_MSG_MAP(CVrnWindowImpl<CItemDetailsView>)
  END_MSG_MAP()

  void GetTypeName(std::string& name) override { name = "CItemDetailsView"; }

  // The same server again does nothing; another one shows the item of the same name in it, none lets go.
  void SetServer(CServer* server);
  CServer* GetServer() const { return m_server; }
  // The item of that name in the server (exact match), or none for an empty name.
  void SelectItem(const std::wstring& name);
  // The caption drawn again from the item as it is now (an item the server deleted shows as it was).
  void Refresh();
  // 0 light, any other value dark.
  void SetColorTheme(int theme);
  void OnPreferencesChanged() {}

  // What the caption shows, and how many times it was refreshed.
  const std::wstring& GetCaption() const { return m_caption; }
  int GetRefreshCount() const { return m_refreshes; }
  int GetColorTheme() const { return m_theme; }

 private:
  std::wstring TitleOf(const CItem& item) const;
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);

  CServer* m_server = nullptr;  // not owned
  std::weak_ptr<CItem> m_item;
  std::wstring m_itemName;
  std::wstring m_title;
  std::wstring m_caption{kNoItem};
  int m_theme = 0;
  int m_refreshes = 0;
};

}  // namespace q7
