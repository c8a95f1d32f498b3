// The tab bar ("CVrnTabBar"): a framework window over the kit's tab strip.
// The bar keeps the tab records (text, image, data, colour) and the strip
// keeps a copy of each; before the strip's window exists only the records
// change, and the window gets them all when it is made. The bar subclasses
// the strip's window, so its map sees the strip's messages (and the
// notifications its parent reflects back) first, and turns them into the
// bar's events. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/app/event.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/dock/tab_strip.h"
#include "platform/gdi/imagelist.h"

// The strip window: a background colour of its own and an equal-width mode.
class CDotNetTabBar
    : public plat::dock::CDotNetTabCtrlImpl<CDotNetTabBar, plat::dock::CTabViewTabItem, CWindow,
                                            CWinTraits<0x56004000, 0>> {
 public:
  DECLARE_WND_CLASS_EX(L"VrnDotNetTabBar", CS_DBLCLKS, COLOR_BTNFACE)

  // Narrowest tab of the equal-width mode.
  static constexpr int kMinEqualWidth = 80;

  CDotNetTabBar();

  COLORREF GetBackColor() const { return m_backColor; }
  // -1: the kit's background. Takes effect at the next settings refresh (WM_WININICHANGE).
  void SetBackColor(COLORREF color) { m_backColor = color; }
  bool GetEqualWidths() const { return m_equalWidths; }
  void SetEqualWidths(bool on) { m_equalWidths = on; }

 protected:
  // Equal widths: the tab area shared out, at least kMinEqualWidth; else the kit's.
  int CalcTabWidth(int index, int natural, int available) override;
  // The kit's refresh, then a brush of the own colour in place of the kit's.
  void OnSettingsChanged() override;

 private:
  COLORREF m_backColor;
  bool m_equalWidths = false;
};

class CVrnTabBar : public CVrnWindowImpl<CVrnTabBar, CVrnWindow> {
 public:
  using Base = CVrnWindowImpl<CVrnTabBar, CVrnWindow>;

  static constexpr DWORD kStyleScroll = plat::dock::CTCS_SCROLL;
  static constexpr DWORD kStyleBottom = plat::dock::CTCS_BOTTOM;
  static constexpr DWORD kStyleClose = plat::dock::CTCS_CLOSEBUTTON;
  static constexpr DWORD kStyleBoldSelected = plat::dock::CTCS_BOLDSELECTEDTAB;
  static constexpr COLORREF kDefaultColor = static_cast<COLORREF>(-1);

  // wParam the new current index.
  vrn::CEvent<CWin32Args> SelChanged;
  // wParam the index to be selected, lParam the strip's record (NMCTC2ITEMS*); result 1 refuses.
  vrn::CEvent<CWin32Args> SelChanging;
  // wParam the current index.
  vrn::CEvent<CWin32Args> CloseClicked;

  CVrnTabBar();
  // Takes the bar's procedure out of the strip's window and destroys that window, then the image list.
  ~CVrnTabBar() override;

  BEGIN_MSG_MAP(CVrnTabBar)
    MESSAGE_HANDLER(WM_RBUTTONUP, OnRButtonUp)
    MESSAGE_HANDLER(OCM_NOTIFY, OnReflectedNotify)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  // 4 close button, 6 scroll buttons, 19 placement; accepted but not listed.
  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  // The framework's, then the strip's colour (-1 for kVrnNoColor) and a settings refresh of its window.
  void SetBackColor(COLORREF color) override;
  // The strip window (class "VrnDotNetTabBar"), subclassed: the bar's handle is the strip's.
  HWND CreateWindowHandle(HWND parent) override;
  // Every record goes into the strip, in order.
  void OnCreated() override;

  virtual void SetCloseButton(bool on);
  virtual void SetScrollButtons(bool on);
  // 0 tabs above the pages, 2 below (bit 0x2 of the value).
  virtual void SetTabPlacement(int placement);
  virtual void SetOutlinedEdge(bool on);
  virtual void SetEqualWidths(bool on);
  virtual void SetSelectedGradient(bool on);

  bool GetCloseButton() const { return (GetStyle() & kStyleClose) != 0; }
  bool GetScrollButtons() const { return (GetStyle() & kStyleScroll) != 0; }
  int GetTabPlacement() const { return static_cast<int>(GetStyle() & kStyleBottom); }
  bool GetOutlinedEdge() const { return m_strip->GetOutlinedEdge(); }
  bool GetEqualWidths() const { return m_strip->GetEqualWidths(); }
  bool GetSelectedGradient() const { return m_strip->GetSelectedGradient(); }

  int AddItem(const std::wstring& text, int image = -1, void* data = nullptr, COLORREF color = kDefaultColor);
  // Below 0 the front, past the end appended; the current tab stays current. The index it got.
  int InsertItem(int index, const std::wstring& text, int image = -1, void* data = nullptr,
                 COLORREF color = kDefaultColor);
  // Outside the tabs: nothing.
  void DeleteItem(int index);
  void DeleteAllItems();
  int GetItemCount() const { return static_cast<int>(m_tabs.size()); }
  // Outside the tabs: nothing.
  void SetItemText(int index, const std::wstring& text);
  std::wstring GetItemText(int index) const;
  int GetItemImage(int index) const;
  // Outside the tabs: nothing.
  void SetItemColor(int index, COLORREF color);
  bool GetItemColor(int index, COLORREF& color) const;
  // Null outside the tabs.
  void* GetItemData(int index) const;
  void SetItemData(int index, void* data);
  void* GetCurItemData() const { return GetItemData(GetCurSel()); }
  void SetCurItemData(void* data) { SetItemData(GetCurSel(), data); }
  int FindItemByText(const std::wstring& text) const;
  int FindItemByData(const void* data) const;
  void SelectItemByText(const std::wstring& text) { SetCurSel(FindItemByText(text)); }
  void SelectItemByData(const void* data) { SetCurSel(FindItemByData(data)); }
  // The strip's current tab once the window exists, else 0.
  int GetCurSel() const;
  // With the window and a different index: the strip's selection with notification. The index given.
  int SetCurSel(int index);
  // The tab under a screen point; -1 when none, without the window or when the point cannot be converted.
  int HitTest(POINT screen) const;
  // Masked with cyan (0xFFFF00); the image index, -1 on failure.
  int AddBitmap(HBITMAP bitmap);
  int AddIcon(HICON icon);
  // From the program's module; the loaded handle is freed after it was added.
  int AddBitmapResource(int id);
  int AddIconResource(int id);
  bool IsSelectingByMouse() const { return m_strip->IsSelectingByMouse(); }

  CDotNetTabBar& Strip() { return *m_strip; }
  HIMAGELIST GetImageList() const { return m_images; }

 private:
  struct TabRecord {
    std::wstring text;
    int image = -1;
    void* data = nullptr;
    COLORREF color = kDefaultColor;
  };
  bool HasStrip() const { return m_hWnd && m_strip->m_hWnd; }
  bool ValidIndex(int index) const { return index >= 0 && index < GetItemCount(); }
  static plat::dock::CTabViewTabItem CopyOf(const TabRecord& record);
  // The strip's copy of the record, laid out and repainted.
  void RefreshStripCopy(int index);
  void SetStyleBit(DWORD bit, bool on);
  HIMAGELIST Images();
  LRESULT OnRButtonUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled);

  std::unique_ptr<CDotNetTabBar> m_strip;
  std::vector<TabRecord> m_tabs;
  HIMAGELIST m_images = nullptr;  // owned; the strip borrows it
};
