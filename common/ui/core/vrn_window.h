// The base of every framework window: the native handle and everything the
// framework keeps about a window before and after the native window exists
// (name, text, icon, font, grid cell and measures, cached styles, background
// colour rules, framework parent, command handlers). Every setter stores the
// value and applies it to the native window only when one exists. The window
// templates give the native window and the message handling. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/ui/core/command_handlers.h"
#include "common/ui/core/resources.h"
#include "common/ui/core/window_interfaces.h"
#include "platform/ui/cwindow.h"

// The own background colour that means "none of its own".
inline constexpr COLORREF kVrnNoColor = 0xFF000000;

class CVrnWindow : public CWindow, public IVrnWindow, public IVrnLayoutableItem {
 public:
  // Framework flags.
  static constexpr DWORD kFlagCreating = 0x1;
  static constexpr DWORD kFlagUseParentBackColor = 0x2;
  static constexpr DWORD kFlagThemedBackground = 0x4;
  static constexpr DWORD kFlagMeasureStale = 0x8;

  // Given a handle, the object wraps that existing window.
  explicit CVrnWindow(HWND existing = nullptr);
  CVrnWindow(const CVrnWindow&) = delete;
  CVrnWindow& operator=(const CVrnWindow&) = delete;

  // IVrnWindow.
  void Delete() override;
  void GetTypeName(std::string& name) override;
  HWND Create(HWND parent) override;
  bool Destroy() override;
  HWND GetHwnd() override;
  HWND SetFocus() override;
  int Invalidate(bool children) override;
  IActionHandler* GetActionHandler() override;
  void SetActionHandler(IActionHandler* handler) override;
  IMenuHandler* GetMenuHandler() override;
  void SetMenuHandler(IMenuHandler* handler) override;
  bool IsContainer() override;
  IVrnLayoutManager* GetLayoutManager() override;
  IVrnLayoutableItem* GetLayoutableItem() override;
  bool GetStringProperty(int id, std::string& value) override;
  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetStringProperty(int id, const std::string& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  void GetPropertyList(std::vector<VrnPropertyEntry>& list) override;
  bool GetPropertyType(int id, VrnPropertyEntry& entry) override;
  IVrnWindow* GetParent() override;
  void SetParent(IVrnWindow* parent) override;
  std::wstring GetText() override;
  void SetText(const std::wstring& text) override;
  HICON GetImage() override;
  bool IsVisible() override;
  void SetVisible(bool visible) override;
  bool IsEnabled() override;
  void SetEnabled(bool enabled) override;
  COLORREF GetBackColor() override;
  void SetBackColor(COLORREF color) override;
  COLORREF GetEffectiveBackColor() override;
  int AddChild(IVrnWindow* child) override;
  int InsertChild(int index, IVrnWindow* child) override;
  void RemoveChild(IVrnWindow* child) override;
  void RemoveAllChildren() override;
  int GetChildCount() override;
  bool FindChild(IVrnWindow* child, int& index) override;
  IVrnWindow* GetChild(int index) override;
  int GetRowCount() override;
  int GetColumnCount() override;
  IVrnWindow* GetCellWindow(int column, int row) override;
  bool GetCellRect(int column, int row, RECT& rect) override;
  bool GetChildRect(IVrnWindow* child, RECT& rect) override;
  void SwapChildren(IVrnWindow* first, IVrnWindow* second) override;
  void LinkColumnAxis(IVrnWindow* other) override;
  void LinkRowAxis(IVrnWindow* other) override;
  IVrnDialog* GetDialog() override;
  IVrnDockWindow* GetDockWindow() override;
  void AssignLayoutRoots(int interval, int depth) override;

  // Its own operations, behind the interface's. The destructor neither
  // destroys the native window nor touches parent or children.
  virtual ~CVrnWindow();
  virtual void AdoptChild(IVrnWindow* child);
  virtual void ReleaseChild(IVrnWindow* child);
  virtual void SetWindowRect(const RECT& rect);
  virtual void SetAlignX(int align);
  virtual void SetAlignY(int align);
  virtual void SetWeightX(int weight);
  virtual void SetWeightY(int weight);
  virtual void SetSpanX(int span);
  virtual void SetSpanY(int span);
  virtual void SetIndentX(int indent);
  virtual void SetIndentY(int indent);
  virtual void SetIndentUnitX(int unit);
  virtual void SetIndentUnitY(int unit);
  virtual void SetPreferredWidth(int width);
  virtual void SetPreferredHeight(int height);
  virtual void SetStyle(DWORD style);
  virtual void SetExStyle(DWORD exStyle);
  virtual void SetTransparent(bool transparent);
  virtual void SetClientEdge(bool clientEdge);
  virtual void SetTabStop(bool tabStop);
  virtual void SetName(const std::string& name);
  virtual void SetUserData(std::uintptr_t data);
  virtual void SetThemedBackground(bool themed);
  virtual void SetUseParentBackColor(bool use);
  // Every window template makes its native window here from the cached styles.
  virtual HWND CreateWindowHandle(HWND parent) = 0;
  // CreateWindowHandle, then the text (when not empty) and the font (no redraw).
  virtual HWND CreateAndInit(HWND parent);
  virtual void OnAttach(HWND hwnd);
  virtual void OnDetach();
  virtual void OnCreated();
  virtual void OnTextChanged();
  virtual void OnImageChanged();
  virtual void OnFontChanged();

  // IVrnLayoutableItem.
  IVrnWindow* GetWindow() override;
  void SetLayoutColumn(int column) override;
  int GetLayoutColumn() override;
  void SetLayoutRow(int row) override;
  int GetRow() override;
  int GetAlignX() override;
  int GetAlignY() override;
  int GetWeightX() override;
  int GetWeightY() override;
  int GetSpanX() override;
  int GetSpanY() override;
  int GetIndentX() override;
  int GetIndentY() override;
  bool IsLayoutVisible() override;
  void InvalidateLayout() override;
  bool IsLayoutInvalid() override;
  bool IsLayoutMeasured() override;
  bool IsLayoutArranged() override;
  void ResetMeasure() override;
  SIZE* GetMeasuredSize(SIZE* size) override;
  bool GetClientRect(RECT* rect) override;
  void SetItemRect(const RECT& rect, UINT flags) override;

  // The cached styles and flags.
  DWORD GetStyle() const { return m_style; }
  DWORD GetExStyle() const { return m_exStyle; }
  bool IsTransparent() const { return (m_exStyle & WS_EX_TRANSPARENT) != 0; }
  bool HasClientEdge() const { return (m_exStyle & WS_EX_CLIENTEDGE) != 0; }
  bool IsTabStop() const { return (m_style & WS_TABSTOP) != 0; }
  bool IsThemedBackground() const { return (m_flags & kFlagThemedBackground) != 0; }
  bool IsUseParentBackColor() const { return (m_flags & kFlagUseParentBackColor) != 0; }
  DWORD GetFlags() const { return m_flags; }
  std::uintptr_t GetUserData() const { return m_userData; }
  const std::string& GetName() const { return m_name; }
  // The keyboard focus is the native window or one of its descendants.
  bool HasFocus() const;
  // For a reflected control-colour message: the brush to answer with (the
  // themed parent background, or the own colour as the DC brush); false
  // leaves the message to the control's default handling.
  bool GetBackgroundBrush(HDC dc, HBRUSH& brush);
  // Any thread: runs work on the window's thread, in posting order; never when
  // the window is gone (it is released then).
  bool PostAsync(std::function<void()> work);

  CStringResource& TextResource() { return m_text; }
  CIconResource& IconResource() { return m_icon; }
  CFontResource& FontResource() { return m_font; }

 protected:
  // The native style bits of an existing window change without a frame update.
  void ChangeNativeStyle(int index, DWORD bit, bool on);
  void SetCachedStyle(DWORD style) { m_style = style; }
  void SetCachedExStyle(DWORD exStyle) { m_exStyle = exStyle; }

  CStringResource m_text;
  CIconResource m_icon;
  CFontResource m_font;
  int m_column = 0;
  int m_row = 0;
  int m_alignX = 0;
  int m_alignY = 0;
  int m_weightX = 0;
  int m_weightY = 0;
  int m_spanX = 1;
  int m_spanY = 1;
  int m_indentX = 0;
  int m_indentY = 0;
  int m_indentUnitX = 8;
  int m_indentUnitY = 8;
  int m_preferredWidth = 10;
  int m_preferredHeight = 10;
  DWORD m_style = WS_CHILD | WS_CLIPSIBLINGS;
  DWORD m_exStyle = 0;
  std::string m_name;
  std::uintptr_t m_userData = 0;
  IVrnWindow* m_parent = nullptr;
  IActionHandler* m_actionHandler = nullptr;
  IMenuHandler* m_menuHandler = nullptr;
  SIZE m_measured{10, 10};
  DWORD m_flags = kFlagUseParentBackColor | kFlagThemedBackground | kFlagMeasureStale;
  COLORREF m_backColor = kVrnNoColor;
};
