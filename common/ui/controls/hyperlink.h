// The framework's hyperlink: a text drawn as a web link that, activated by a click or Enter/Space, fires
// ClickEvent or, when nobody listens, hands its target to the desktop's "open". The native window is made by
// the inner control (class "VrnHyperLink"), which the framework window then subclasses, so the framework's
// message handling sees each message first and what it leaves goes on to the inner control. Underlined while
// the pointer is over the link; the target shows as its tip while the pointer rests; a link without text
// shows its target. UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/app/event.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/comctl/button.h"
#include "platform/comctl/control_codes.h"
#include "platform/ui/input.h"

class CVrnHyperLink;

namespace vrn::ui::controls {
// An anchor colour value, "R,G,B": exactly three decimal numbers of 0 to 255, nothing else; none otherwise.
std::optional<COLORREF> ParseAnchorColor(std::wstring_view text);
}  // namespace vrn::ui::controls

// The inner control: label, target, hand cursor, normal and underlined fonts, the link rectangle, the tool
// tip (tool 1 over the link rectangle), the link and visited colours and the visited flag.
class CVrnHyperLinkCtrl
    : public CWindowImpl<CVrnHyperLinkCtrl, CWindow,
                         CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0>> {
 public:
  DECLARE_WND_CLASS_EX(L"VrnHyperLink", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

  static constexpr DWORD kUnderlineHover = 2;

  explicit CVrnHyperLinkCtrl(CVrnHyperLink* owner) : m_owner(owner) {}
  ~CVrnHyperLinkCtrl() override;

  BEGIN_MSG_MAP(CVrnHyperLinkCtrl)
    if (uMsg >= WM_MOUSEFIRST && uMsg <= 0x020E) RelayToTip(uMsg, wParam, lParam);
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_CHAR, OnChar)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_SETFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_ENABLE, OnEnable)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    MESSAGE_HANDLER(WM_SETFONT, OnSetFont)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_UPDATEUISTATE, OnUpdateUIState)
  END_MSG_MAP()

  // Replaces the target; without a label the link rectangle follows it; the tip's tool 1 gets it as text.
  void SetTarget(const std::wstring& target);
  // Replaces the label, recomputes the link rectangle and sets the window text.
  void SetLabel(const std::wstring& label);
  const std::wstring& GetTarget() const { return m_target; }
  const std::wstring& GetLabel() const { return m_label; }
  // The label, or the target when there is no label.
  const std::wstring& ShownText() const { return m_label.empty() ? m_target : m_label; }
  const RECT& GetLinkRect() const { return m_linkRect; }
  HWND GetToolTip() const { return m_tip; }
  bool IsVisited() const { return m_visited; }
  bool IsHover() const { return m_hover; }
  // The owner's click event, or the desktop's "open"; true (and visited) when one of them took it.
  bool Activate();
  void CalcLinkRect();

  COLORREF m_linkColor = RGB(0, 0, 255);
  COLORREF m_visitedColor = RGB(128, 0, 128);
  DWORD m_extendedStyle = 0;

 private:
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnChar(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetDlgCode(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnFocus(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEnable(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetFont(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnUpdateUIState(UINT, WPARAM, LPARAM, BOOL&) { return 0; }

  void RelayToTip(UINT message, WPARAM wParam, LPARAM lParam);
  bool InLink(LPARAM lParam) const;
  void ReadAnchorColors();
  void MakeLinkFont();
  void PrepareBackground(HDC dc);
  void PaintLink(HDC dc);

  CVrnHyperLink* m_owner;
  bool m_hover = false;
  TRACKMOUSEEVENT m_track{};
  std::wstring m_label;
  std::wstring m_target;
  HCURSOR m_hand = nullptr;
  HFONT m_font = nullptr;
  HFONT m_linkFont = nullptr;
  bool m_ownFont = false;  // m_font was made here (the icon-title font) and is deleted here
  RECT m_linkRect{};
  HWND m_tip = nullptr;
  bool m_visited = false;
};

class CVrnHyperLink : public CVrnWindowImpl<CVrnHyperLink> {
 public:
  using Impl = CVrnWindowImpl<CVrnHyperLink>;

  // Fired by an activation instead of opening the target.
  vrn::CEvent<CVrnHyperLink> ClickEvent;

  CVrnHyperLink();
  ~CVrnHyperLink() override;

  BEGIN_MSG_MAP(CVrnHyperLink)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    CHAIN_MSG_MAP(Impl)
  END_MSG_MAP()

  // Id 50: the target (UTF-8). It can be set but not read.
  bool SetStringProperty(int id, const std::string& value) override;
  bool SetIntProperty(int id, std::int32_t value) override { return Impl::SetIntProperty(id, value); }
  HWND CreateWindowHandle(HWND parent) override;
  void OnTextChanged() override;
  // 50 x 13 before the window; then the text's extent (the target's when there is no text) in the
  // framework font, at least the preferred size.
  void ResetMeasure() override;

  // Stored only: each paint reads them.
  virtual void SetLinkColor(COLORREF color) { m_linkColor = color; }
  virtual void SetHoverColor(COLORREF color) { m_hoverColor = color; }
  virtual void SetVisitedColor(COLORREF color) { m_visitedColor = color; }
  // Hands the stored target to the live control.
  virtual void UpdateTarget();
  COLORREF GetLinkColor() const { return m_linkColor; }
  COLORREF GetHoverColor() const { return m_hoverColor; }
  COLORREF GetVisitedColor() const { return m_visitedColor; }

  // With at least one handler: fires the event (nothing runs when it is disabled) and answers true.
  bool FireClick();
  CVrnHyperLinkCtrl* GetControl() { return m_control.get(); }
  const std::wstring& GetTarget() const { return m_target.GetText(); }

 private:
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled);

  CStringResource m_target;
  COLORREF m_linkColor = RGB(0, 0, 255);
  COLORREF m_hoverColor = RGB(0, 160, 255);
  COLORREF m_visitedColor = RGB(128, 0, 128);
  std::unique_ptr<CVrnHyperLinkCtrl> m_control;
};
