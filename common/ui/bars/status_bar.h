// The framework's status bar over the status bar control: named panes, each
// with a fixed width and a weight in the rest of the bar's width, a text, an
// icon, owner drawing and a tip, either the control's own or a balloon of
// the pane's that pops up at once, pointing at the pane, or waits for the
// mouse. Clicks, double-clicks and owner drawing are raised as events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/app/event.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/vrn_window.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/comctl/status_bar.h"
#include "platform/comctl/tooltips.h"

class CVrnStatusBar;
struct IVrnStatusBar;

struct IVrnStatusBarPane {
  virtual const std::string& GetName() = 0;
  virtual std::int32_t GetIndex() = 0;
  virtual IVrnStatusBar* GetStatusBar() = 0;
  virtual std::int32_t GetWidth() = 0;
  virtual void SetWidth(std::int32_t width) = 0;
  virtual std::int32_t GetWeight() = 0;
  virtual void SetWeight(std::int32_t weight) = 0;
  virtual std::wstring GetText() = 0;
  virtual void SetText(const std::wstring& text) = 0;
  virtual void SetToolTip(const std::wstring& text, std::uint32_t flags) = 0;
  virtual int SetToolTipTitle(int icon, const std::wstring& title) = 0;
  virtual HICON GetIcon() = 0;
  virtual void SetIcon(HICON icon) = 0;
  virtual void* GetData() = 0;
  virtual void SetData(void* data) = 0;
  virtual bool IsOwnerDraw() = 0;
  virtual void SetOwnerDraw(bool ownerDraw) = 0;
  virtual void Invalidate(bool updateNow) = 0;

 protected:
  ~IVrnStatusBarPane() = default;
};

struct IVrnStatusBar {
  virtual IVrnStatusBarPane* GetPane(const char* name) = 0;
  virtual int GetPaneCount() = 0;
  virtual HWND GetHwnd() = 0;

 protected:
  ~IVrnStatusBar() = default;
};

// A click or double-click on a pane: the point in the bar's client coordinates.
struct CStatusBarClickArgs : CWin32PosArgs {
  CStatusBarClickArgs(IVrnWindow* from, POINT& at, IVrnStatusBarPane* which)
      : CWin32PosArgs(from, at, 0), pane(which) {}
  IVrnStatusBarPane* pane;
};

// An owner-drawn pane to draw; the point is (0, 0).
struct CStatusBarDrawArgs : CWin32PosArgs {
  CStatusBarDrawArgs(IVrnWindow* from, POINT& at, IVrnStatusBarPane* which, DRAWITEMSTRUCT* item)
      : CWin32PosArgs(from, at, 0), pane(which), drawItem(item) {}
  IVrnStatusBarPane* pane;
  DRAWITEMSTRUCT* drawItem;
};

class CVrnStatusBarPane : public IVrnStatusBarPane {
 public:
  // The balloons' timers: this plus the tool id (the part index + 1).
  static constexpr UINT_PTR kBalloonTimerBase = 1502;
  static constexpr int kBalloonMaxWidth = 232;
  // SetToolTip's flag for a balloon shown at once.
  static constexpr std::uint32_t kShowNow = 2;

  CVrnStatusBarPane(CVrnStatusBar* bar, std::string name);
  virtual ~CVrnStatusBarPane();
  CVrnStatusBarPane(const CVrnStatusBarPane&) = delete;
  CVrnStatusBarPane& operator=(const CVrnStatusBarPane&) = delete;

  const std::string& GetName() override { return m_name; }
  std::int32_t GetIndex() override { return m_index; }
  IVrnStatusBar* GetStatusBar() override;
  std::int32_t GetWidth() override { return m_width; }
  void SetWidth(std::int32_t width) override;
  std::int32_t GetWeight() override { return m_weight; }
  void SetWeight(std::int32_t weight) override;
  // The part's text as the control holds it.
  std::wstring GetText() override;
  void SetText(const std::wstring& text) override;
  // flags 0: the control's own tip for the part; else the pane's balloon
  // (kShowNow: shown at once, pointing at the pane, while the bar is visible
  // and the main window is not minimised; otherwise when the mouse rests on it).
  void SetToolTip(const std::wstring& text, std::uint32_t flags) override;
  int SetToolTipTitle(int icon, const std::wstring& title) override;
  HICON GetIcon() override;
  void SetIcon(HICON icon) override;
  void* GetData() override { return m_data; }
  void SetData(void* data) override { m_data = data; }
  bool IsOwnerDraw() override { return m_ownerDraw; }
  void SetOwnerDraw(bool ownerDraw) override;
  void Invalidate(bool updateNow) override;

  void ShowBalloon(int toolId, const std::wstring& text, std::uint32_t flags);
  void HideBalloon(bool forget);
  // The shown balloon's time is up: its text stays as a hover tip.
  void OnBalloonTimer();

  // For the bar's layout.
  void SetIndex(std::int32_t index) { m_index = index; }
  HWND GetBalloon() const { return m_balloon; }
  void CreateBalloon();
  int GetShownTool() const { return m_shownTool; }

 private:
  TTTOOLINFOW Tool(int toolId) const;

  CVrnStatusBar* m_bar;
  std::string m_name;
  std::int32_t m_index = -1;
  std::int32_t m_width = 1;
  std::int32_t m_weight = 1;
  void* m_data = nullptr;
  bool m_ownerDraw = false;
  HWND m_balloon = nullptr;
  int m_shownTool = -1;
};

class CVrnStatusBar : public CVrnWindowImpl<CVrnStatusBar, CStatusBarCtrlT<CVrnWindow>>, public IVrnStatusBar {
 public:
  using Base = CVrnWindowImpl<CVrnStatusBar, CStatusBarCtrlT<CVrnWindow>>;
  DECLARE_WND_SUPERCLASS(L"VrnStatusBar", STATUSCLASSNAMEW)

  static constexpr UINT_PTR kControlId = 0xE801;
  static constexpr int kPropSizeGrip = 84;
  static constexpr int kMaxLaidOut = 16;

  vrn::CEvent<CStatusBarClickArgs> OnClick;
  vrn::CEvent<CStatusBarClickArgs> OnDblClick;
  vrn::CEvent<CStatusBarDrawArgs> OnDrawItem;

  CVrnStatusBar();
  ~CVrnStatusBar() override;

  // IVrnStatusBar. Null before the native window exists; a pane is found by
  // its exact name, and a new one is laid out at the next size or width change.
  IVrnStatusBarPane* GetPane(const char* name) override;
  int GetPaneCount() override { return static_cast<int>(m_panes.size()); }
  HWND GetHwnd() override { return m_hWnd; }

  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  HWND CreateWindowHandle(HWND parent) override;
  virtual void SetSizeGrip(bool grip);

  // The parts from the panes' widths and weights (the first sixteen), and the panes' balloons.
  void UpdateLayout();

  BEGIN_MSG_MAP(CVrnStatusBar)
    MESSAGE_HANDLER(OCM_NOTIFY, OnReflectedNotify)
    NOTIFY_CODE_HANDLER(TTN_POP, OnToolTipPop)
    MESSAGE_HANDLER(OCM_DRAWITEM, OnReflectedDrawItem)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnToolTipPop(int, NMHDR*, BOOL& handled);
  LRESULT OnReflectedDrawItem(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnSize(UINT message, WPARAM wParam, LPARAM lParam, BOOL&);
  LRESULT OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled);

  std::vector<CVrnStatusBarPane*> m_panes;  // owned, left to right
};
