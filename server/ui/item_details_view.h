// The content of the main window's "Details" panel: for the item selected in the configuration page, its
// caption (name, team and description), "Please select an item" while none is, the named rows of its
// figures (their values come later) and under them the transport view of its input, handed the item on
// each selection and an empty reference when none is selected or the server goes. Until the views of the
// serial, network and playback inputs exist every item's input shows the terminal. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "common/ui/controls/details_view.h"

namespace q7 {

class CDefaultTransportView;
class CItem;
class CServer;
class ITransportView;

class CItemDetailsView : public CDetailsView {
 public:
  static constexpr const wchar_t* kNoItem = L"Please select an item";

  CItemDetailsView();
  ~CItemDetailsView() override;

  void GetTypeName(std::string& name) override { name = "CItemDetailsView"; }

  // The same server again does nothing; another one shows the item of the same name in it, none lets go.
  void SetServer(CServer* server);
  CServer* GetServer() const { return m_server; }
  // The item of that name in the server (exact match), or none for an empty name.
  void SelectItem(const std::wstring& name);
  // The caption drawn again from the item as it is now (an item the server deleted shows as it was), and
  // the shown transport view told.
  void Refresh();
  // 0 light, 1 dark: the view's background and its texts, then every transport view.
  void SetColorTheme(int theme);
  void OnPreferencesChanged();

  // What the caption shows, and how many times it was refreshed.
  std::wstring GetCaptionText() const { return m_caption->GetText(); }
  int GetRefreshCount() const { return m_refreshes; }
  int GetColorTheme() const { return m_theme; }
  CDefaultTransportView* GetDefaultView() const { return m_defaultView; }
  ITransportView* GetCurrentView() const { return m_current; }
  std::shared_ptr<CItem> GetItem() const { return m_item.lock(); }

 private:
  void CreateChildren();
  void ShowTransportView();
  std::wstring TitleOf(const CItem& item) const;

  CServer* m_server = nullptr;  // not owned
  std::weak_ptr<CItem> m_item;
  std::wstring m_itemName;
  CDefaultTransportView* m_defaultView = nullptr;  // a page of the page area, which owns it
  ITransportView* m_current = nullptr;             // not owned
  int m_theme = 0;
  int m_refreshes = 0;
};

}  // namespace q7
