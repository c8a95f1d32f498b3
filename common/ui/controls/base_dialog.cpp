/*
 * Runs a dialog whose content is a windowless panel, from window creation through its own message
 * loop to the restored owner. DoModalHwnd disables the windows it blocks, creates the dialog from
 * an in-memory template, places it and pumps messages until m_result is no longer 0. OnOK,
 * OnCancel, OnIgnore and EndModal set that result. Creation leads to OnInitDialog, which reads the
 * stored placement that PlaceOver then uses, while the closing handlers save it again. The cached
 * window styles must follow the real ones, because the minimum size is worked out from them.
 */
#include "common/ui/controls/base_dialog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/language.h"
#include "common/app/system_utils.h"
#include "common/ui/core/action.h"
#include "platform/base/thread.h"
#include "platform/comctl/listbox.h"  // DLGC_WANTALLKEYS
#include "platform/gdi/module.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace {

constexpr int kRootMarginProperty = 13;

HINSTANCE ProgramModule() { return plat::gdi::ModuleHandle(GetResourceModule()); }

// Reads the key's state at this moment, not the state as of the last message; the high bit means
// it is down. Holding it while a dialog opens keeps the stored placement from being loaded and
// used.
bool RightCtrlDown() { return (GetAsyncKeyState(static_cast<int>(VK_RCONTROL)) & 0x8000) != 0; }

// The top-level windows of the thread that a run disables, with the owner left out.
std::vector<HWND> EnabledTopLevels(HWND except) {
  // The callback is a plain function pointer and cannot capture, so its input and its results
  // travel through this structure.
  struct Walk {
    HWND except;
    std::vector<HWND> found;
  } walk{except, {}};
  EnumThreadWindows(
      0,
      [](HWND hwnd, LPARAM p) -> BOOL {
        auto* w = reinterpret_cast<Walk*>(p);
        // Windows that are already disabled are left out. The caller enables exactly what is
        // returned here, so a window disabled for another reason stays disabled after the run.
        if (hwnd != w->except && IsWindowEnabled(hwnd)) w->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
  return walk.found;
}

// Centres a size on the owner's window rectangle. An owner at 100,100 to 500,400 has its centre at
// 300,250, so a 200 x 100 dialog gets 200,200 to 400,300. With no owner, or one whose rectangle
// cannot be read, the centre is 0,0 and left and top come out negative for a real size; PlaceOver
// corrects the rectangle afterwards.
RECT CentredOn(HWND owner, SIZE size) {
  RECT around{};
  POINT centre{0, 0};
  if (owner && GetWindowRect(owner, &around))
    centre = POINT{(around.left + around.right) / 2, (around.top + around.bottom) / 2};
  const int left = static_cast<int>(centre.x) - static_cast<int>(size.cx) / 2;
  const int top = static_cast<int>(centre.y) - static_cast<int>(size.cy) / 2;
  return RECT{left, top, left + static_cast<int>(size.cx), top + static_cast<int>(size.cy)};
}

}  // namespace

namespace vrn::ui {

// Registers the fixed and the resizable template once per process; every modal run calls it, and
// later calls do nothing.
void RegisterDialogTemplates() {
  static std::once_flag once;
  std::call_once(once, [] {
    plat::ui::DialogTemplate fixed;
    fixed.style = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_MODALFRAME |
                  DS_SETFONT | DS_FIXEDSYS;
    // Dialog units, not pixels. They only give the window a starting size, since a modal run
    // normally sets the final rectangle through PlaceOver.
    fixed.cx = 252;
    fixed.cy = 218;
    fixed.caption = L"Dialog";
    fixed.fontFace = L"MS Shell Dlg 2";
    fixed.pointSize = 8;
    fixed.weight = 400;
    fixed.charset = 1;
    // Copied once the common fields are complete, so the two templates differ only in the sizing
    // frame and the size box added below.
    plat::ui::DialogTemplate resizable = fixed;
    resizable.style |= WS_THICKFRAME;
    plat::ui::DialogItemTemplate box;
    box.className = WC_SCROLLBARW;
    box.id = kVrnDialogSizeBoxId;
    box.style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SBS_SIZEBOX | SBS_SIZEBOXBOTTOMRIGHTALIGN;
    box.cx = 17;
    box.cy = 17;
    resizable.items.push_back(box);
    plat::ui::RegisterDialogTemplate(ProgramModule(), kVrnFixedDialogTemplate, fixed);
    plat::ui::RegisterDialogTemplate(ProgramModule(), kVrnResizableDialogTemplate, resizable);
  });
}

// Reads exactly count comma-separated decimal integers, with blanks allowed around each. "10,
// 20,300,400" passes for a count of 4, while "10,20,300" and "10,20,300," fail. The output is
// written only after the last field has passed, so a failure leaves the caller's array untouched.
bool ParsePlacementNumbers(const std::wstring& text, long* out, int count) {
  std::vector<long> values;
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    const std::size_t end = text.find(L',', at);
    // A missing comma is right for the last field and for no other.
    if ((end == std::wstring::npos) != (i == count - 1)) return false;  // too few or too many fields
    std::wstring field = text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    const std::size_t first = field.find_first_not_of(L" \t");
    const std::size_t last = field.find_last_not_of(L" \t");
    if (first == std::wstring::npos) return false;
    field = field.substr(first, last - first + 1);
    wchar_t* stop = nullptr;
    errno = 0;
    const long long v = std::wcstoll(field.c_str(), &stop, 10);
    // Refuses overflow, a field without digits, trailing characters such as in "12px", and values
    // that would not fit the int coordinates the callers cast to.
    if (errno || stop == field.c_str() || *stop || v < INT_MIN || v > INT_MAX) return false;
    values.push_back(static_cast<long>(v));
    at = end == std::wstring::npos ? text.size() : end + 1;
  }
  std::copy(values.begin(), values.end(), out);
  return true;
}

}  // namespace vrn::ui

CVrnBaseDialog::CVrnBaseDialog() {
  m_preferredWidth = 100;
  m_preferredHeight = 100;
  SetBackColor(GetSysColor(COLOR_BTNFACE));
  // SetWindowPlacement needs the structure's length filled in.
  m_placement.length = sizeof(WINDOWPLACEMENT);
  m_placement.showCmd = SW_SHOWNORMAL;
  // The dialog owns the root panel for its whole life; only the panel's content is created and
  // destroyed with the window.
  m_root = new CVrnWindowlessPanel();
  m_root->SetPreferredWidth(10);
  m_root->SetPreferredHeight(10);
  m_root->SetIntProperty(kRootMarginProperty, 8);
  m_root->SetParent(this);
}

CVrnBaseDialog::~CVrnBaseDialog() {
  // The window goes first: its destruction reaches OnDestroy, which still calls into m_root.
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  delete m_root;
  m_root = nullptr;
}

void CVrnBaseDialog::Delete() { delete this; }

// A dialog is not made through this path; DoModalHwnd creates the window from a template.
HWND CVrnBaseDialog::CreateWindowHandle(HWND) { return nullptr; }

// Without a window there is nothing to send, as OnInitDialog sets the icon when the window is
// made.
void CVrnBaseDialog::OnImageChanged() {
  if (m_hWnd) ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(GetImage()));
}

void CVrnBaseDialog::InvalidateLayout() {
  if (m_root) m_root->InvalidateLayout();
}

// Takes the mark off the old button before giving it to the new one, so two buttons never carry it
// together. Null leaves the dialog without a default button. The dialog manager is told only when
// the button's id belongs to an existing child window.
void CVrnBaseDialog::SetDefaultButton(IVrnPushButton* button) {
  if (IVrnPushButton* old = m_defaultButton.Get()) old->SetDefault(0);
  m_defaultButton.Reset(button);
  if (!button) return;
  const int id = button->GetControlId();
  if (m_hWnd && id && ::GetDlgItem(m_hWnd, id)) ::SendMessageW(m_hWnd, DM_SETDEFID, static_cast<WPARAM>(id), 0);
  button->SetDefault(1);
}

// Runs over the modal dialog that is already open, or over the main window when there is none or
// it has no window.
void CVrnBaseDialog::RunModal() {
  IAppContext* context = GetAppContext();
  IVrnDialog* owner = context->GetModalDialog();
  HWND parent = owner ? owner->GetHwnd() : nullptr;
  DoModalHwnd(parent ? parent : context->GetMainWnd());
}

int CVrnBaseDialog::DoModal(IVrnWindow* parent) { return DoModalHwnd(parent ? parent->GetHwnd() : nullptr); }

// Picks the window to disable. Without a parent that is the running modal dialog, then the main
// window. A given parent is climbed to its first non-child ancestor: for a button in a panel in a
// frame the result is the frame, since disabling just the button would leave the rest of the frame
// usable.
HWND CVrnBaseDialog::ResolveOwner(HWND parent, IVrnDialog* previous) {
  if (!parent) {
    HWND owner = previous ? previous->GetHwnd() : nullptr;
    return owner ? owner : GetAppContext()->GetMainWnd();
  }
  HWND owner = parent;
  while (owner && (::GetWindowLongW(owner, GWL_STYLE) & WS_CHILD)) owner = ::GetParent(owner);
  return owner;
}

// The whole modal run, returning the result, or 0 when the window could not be made or a quit
// message ended the run. Whatever it changes outside the dialog (modal dialog, enabled windows,
// input attachment) is put back before it returns.
int CVrnBaseDialog::DoModalHwnd(HWND parent) {
  vrn::ui::RegisterDialogTemplates();
  IAppContext* context = GetAppContext();
  IVrnDialog* previous = context->GetModalDialog();
  HWND owner = ResolveOwner(parent, previous);
  context->SetModalDialog(this);
  const DWORD ownerThread = owner ? ::GetWindowThreadProcessId(owner, nullptr) : 0;
  // An owner on another thread has its own input state. Joining the two lets GetFocus below see
  // that thread's focus and lets the focus be handed back at the end.
  const bool attached = ownerThread && ownerThread != plat::CurrentThreadId() &&
                        ::AttachThreadInput(plat::CurrentThreadId(), ownerThread, TRUE);
  HWND focus = ::GetFocus();
  bool ownerDisabled = false;
  if (owner && ::IsWindowEnabled(owner)) {  // the layer has no desktop window to leave out
    ::EnableWindow(owner, FALSE);
    // Remembered so that an owner which was disabled before the run is not enabled after it.
    ownerDisabled = true;
  }
  if (owner && !::IsWindowVisible(owner)) ::ShowWindow(owner, SW_SHOWNA);
  // The outermost run keeps the thread's other top-level windows from input; nested runs find them so.
  std::vector<HWND> disabled;
  if (!previous) {
    disabled = EnabledTopLevels(owner);
    for (HWND w : disabled) ::EnableWindow(w, FALSE);
  }
  // Zero means "still running". It is reset before creation because OnInitDialog runs inside
  // Create and may already end the dialog; placement and the loop are then skipped.
  m_result = 0;
  ::ReleaseCapture();
  // Without a parent the owner is the native parent too, so the dialog stays above the window it blocks.
  HWND made = DialogBase::Create(ProgramModule(), m_templateId, parent ? parent : owner, 0);
  bool quit = false;
  WPARAM quitCode = 0;
  if (made) {
    if (m_result == 0) {
      // The stored show command is replaced here, so a dialog last closed maximised still opens as
      // m_initialShowCmd says.
      m_placement.showCmd = static_cast<UINT>(m_initialShowCmd);
      PlaceOver(owner);
      ::SetWindowPlacement(m_hWnd, &m_placement);
    }
    m_inModalRun = true;
    bool idle = true;
    int idleCount = 0;
    MSG msg{};
    // The window can also be destroyed by a handler, which ends the run without a result.
    while (m_result == 0 && m_hWnd) {
      // Idle calls go on while the queue is empty and OnIdle returns true. After a false the loop
      // blocks in GetMessageW until a message turns idling on again.
      while (idle && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (!OnIdle(idleCount++)) idle = false;
      }
      const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        quit = true;
        quitCode = msg.wParam;
        break;
      }
      if (got < 0) break;
      // The dialog's own key handling comes before IsDialogMessageW, so it can hold back keys such
      // as Escape.
      if (!PreTranslateModal(&msg) && !PreTranslateMessage(&msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      // Mouse moves and paints do not restart the idle calls; otherwise moving the pointer would
      // keep triggering idle work.
      if (msg.message != WM_MOUSEMOVE && msg.message != WM_NCMOUSEMOVE && msg.message != WM_PAINT &&
          msg.message != 0x0118) {
        idle = true;
        idleCount = 0;
      }
    }
    m_inModalRun = false;
  }
  // The other windows are enabled while the dialog still exists. If it vanished first, the system
  // would find no enabled window of the program to activate and could bring another program to the
  // front.
  for (HWND w : disabled)
    if (::IsWindow(w)) ::EnableWindow(w, TRUE);
  if (ownerDisabled && ::IsWindow(owner)) ::EnableWindow(owner, TRUE);
  if (made && owner && m_hWnd && ::GetActiveWindow() == m_hWnd) {
    ::SetActiveWindow(owner);
    ::SetForegroundWindow(owner);
  }
  if (m_restoreFocus && focus && ::IsWindow(focus)) ::SetFocus(focus);
  // Hidden first and detached from the other thread's input next, with destruction last.
  if (m_hWnd) {
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    if (attached) ::AttachThreadInput(plat::CurrentThreadId(), ownerThread, FALSE);
    ::DestroyWindow(m_hWnd);
  } else if (attached) {
    ::AttachThreadInput(plat::CurrentThreadId(), ownerThread, FALSE);
  }
  // Nested runs unwind like a stack: the outer dialog becomes the modal one again.
  context->SetModalDialog(previous);
  if (quit) {
    // The quit that ended the run is the program's: it is posted again for the loop outside.
    ::PostQuitMessage(static_cast<int>(quitCode));
    m_result = 0;
  }
  return made ? m_result : 0;
}

// The smallest window rectangle that holds the content, measured afresh.
SIZE CVrnBaseDialog::MinimumWindowSize() {
  InvalidateLayout();
  m_root->ResetMeasure();
  SIZE measured{0, 0};
  m_root->GetMeasuredSize(&measured);
  // The larger value wins per dimension: content of 180 x 90 with a preferred 100 x 100 gives a
  // client area of 180 x 100, to which the frame and caption are added.
  RECT r{0, 0, std::max<LONG>(measured.cx, m_preferredWidth), std::max<LONG>(measured.cy, m_preferredHeight)};
  ::AdjustWindowRectEx(&r, GetStyle(), FALSE, GetExStyle());
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Chooses the opening rectangle, centred over the owner. Only the size of a stored placement is
// used, not its position.
void CVrnBaseDialog::PlaceOver(HWND owner) {
  RECT rect = CentredOn(owner, MinimumWindowSize());
  if (m_resizable && !RightCtrlDown()) {
    const RECT& stored = m_placement.rcNormalPosition;
    const SIZE size{stored.right - stored.left, stored.bottom - stored.top};
    // The stored size must reach the minimum in both dimensions. With a minimum of 300 x 200, a
    // stored 400 x 250 is used but 400 x 180 is dropped as a whole, because content added since
    // would be cut off.
    if (size.cx >= rect.right - rect.left && size.cy >= rect.bottom - rect.top) rect = CentredOn(owner, size);
  }
  KeepRectOnScreen(rect, 0);
  m_placement.rcNormalPosition = rect;
}

// Ends a modal run with a nonzero result; 0 would leave the loop running.
void CVrnBaseDialog::EndModal(int result) {
  m_result = result;
  // The loop may be blocked in GetMessageW; an empty message wakes it to test m_result again.
  if (m_hWnd) ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
}

void CVrnBaseDialog::PostExecute(IVrnAsyncExecute* work) {
  if (!work) return;
  // A successful post hands the work over to the message. When there is no window or the post
  // fails, the work is released here, or it would leak.
  if (!m_hWnd || !::PostMessageW(m_hWnd, WM_VRN_ASYNC_EXECUTE, 0, reinterpret_cast<LPARAM>(work))) work->Release();
}

// Gives Tab, the arrows, Enter and Escape their dialog meaning. True means the message is used up
// and must not be dispatched again.
bool CVrnBaseDialog::PreTranslateMessage(MSG* msg) { return m_hWnd && ::IsDialogMessageW(m_hWnd, msg); }

// Takes effect at the next creation, since the template decides the frame; an open window keeps
// the one it has.
void CVrnBaseDialog::SetResizable(bool resizable) {
  if (resizable == m_resizable) return;
  m_resizable = resizable;
  m_templateId = resizable ? kVrnResizableDialogTemplate : kVrnFixedDialogTemplate;
}

// Runs while the window is being created, so the placement is loaded before DoModalHwnd calls
// PlaceOver. A false return asks the caller to focus the root panel; an override that has set the
// focus itself returns true.
bool CVrnBaseDialog::OnInitDialog() {
  m_root->AssignLayoutRoots(4, 0);
  // The template and the system decide the real styles, and the size calculations need those to
  // add the right frame.
  SetCachedStyle(static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)));
  SetCachedExStyle(static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)));
  if (!RightCtrlDown()) {
    plat::RegKey key;
    if (OpenPlacementKey(key, false)) LoadPlacementFrom(key);
  }
  ::SetWindowTextW(m_hWnd, GetText().c_str());
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(GetImage()));
  CreateContent();
  return false;
}

// Opens the dialog's own key, named after it, below the layout key of the current user. Fixed and
// unnamed dialogs store nothing. Reading never creates a key; only saving does.
bool CVrnBaseDialog::OpenPlacementKey(plat::RegKey& key, bool create) {
  if (!m_resizable || GetName().empty()) return false;
  const wchar_t* layout = GetAppContext()->GetLayoutKey();
  const std::wstring path = std::wstring(layout ? layout : L"") + L"\\" + Utf8ToWide(GetName());
  if (create) return key.Create(plat::RegHive::CurrentUser, path) == ERROR_SUCCESS;
  plat::RegKey parent;
  if (parent.Open(plat::RegHive::CurrentUser, layout ? layout : L"") != ERROR_SUCCESS) return false;
  return key.Open(parent, Utf8ToWide(GetName()), plat::RegAccess::Read) == ERROR_SUCCESS;
}

// Takes over whatever values are present and well formed and leaves the other members as they
// were. A position of "100,80,500,380" is accepted, while "500,80,100,380" is ignored because its
// right edge lies left of its left edge.
void CVrnBaseDialog::LoadPlacementFrom(const plat::RegKey& key) {
  std::wstring text;
  long v[4];
  if (key.QueryString(L"Position", text, 256) == ERROR_SUCCESS && vrn::ui::ParsePlacementNumbers(text, v, 4) &&
      v[2] >= v[0] && v[3] >= v[1])
    m_placement.rcNormalPosition = RECT{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                                        static_cast<int>(v[3])};
  DWORD type = 0, show = 0, size = sizeof show;
  // SavePlacementTo deletes this value for a normal window, so its absence is an ordinary case;
  // the minimised and maximised points are then not read.
  if (key.QueryValue(L"ShowCmd", &type, &show, &size) != ERROR_SUCCESS || type != REG_DWORD || size != sizeof show)
    return;
  m_placement.showCmd = show;
  if (key.QueryString(L"MinPoint", text, 256) == ERROR_SUCCESS && vrn::ui::ParsePlacementNumbers(text, v, 2))
    m_placement.ptMinPosition = POINT{static_cast<int>(v[0]), static_cast<int>(v[1])};
  if (key.QueryString(L"MaxPoint", text, 256) == ERROR_SUCCESS && vrn::ui::ParsePlacementNumbers(text, v, 2))
    m_placement.ptMaxPosition = POINT{static_cast<int>(v[0]), static_cast<int>(v[1])};
}

// Needs the live window, so the closing handlers call it before the modal run destroys the window.
void CVrnBaseDialog::SavePlacement() {
  if (!m_hWnd) return;
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  if (!::GetWindowPlacement(m_hWnd, &wp)) return;
  m_placement = wp;
  plat::RegKey key;
  if (OpenPlacementKey(key, true)) SavePlacementTo(key);
}

void CVrnBaseDialog::SavePlacementTo(plat::RegKey& key) {
  const RECT& r = m_placement.rcNormalPosition;
  // Must stay in the form ParsePlacementNumbers reads: plain decimals, commas, four fields.
  key.SetString(L"Position", fmt::format(L"{0:d},{1:d},{2:d},{3:d}", r.left, r.top, r.right, r.bottom));
  if (m_placement.showCmd == SW_SHOWNORMAL)
    key.DeleteValue(L"ShowCmd");
  else
    key.SetDword(L"ShowCmd", m_placement.showCmd);
  const DWORD style = static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE));
  // The points matter only to a window that can be minimised or maximised.
  if (style & WS_MINIMIZEBOX)
    key.SetString(L"MinPoint", fmt::format(L"{0:d},{1:d}", m_placement.ptMinPosition.x, m_placement.ptMinPosition.y));
  if (style & WS_MAXIMIZEBOX)
    key.SetString(L"MaxPoint", fmt::format(L"{0:d},{1:d}", m_placement.ptMaxPosition.x, m_placement.ptMaxPosition.y));
}

// A failed validation leaves m_result alone, so the dialog stays open. The result is set before
// Apply, so one that Apply sets through EndModal stands.
bool CVrnBaseDialog::OnOK() {
  if (!Validate()) return false;
  m_result = IDOK;
  // In a modal run DoModalHwnd hides the window once the loop ends; outside one it has to be
  // hidden here.
  if (!m_inModalRun && m_hWnd) ::ShowWindow(m_hWnd, SW_HIDE);
  Apply();
  SavePlacement();
  return true;
}

// Skips Validate and Apply but still keeps the size the user gave the dialog.
void CVrnBaseDialog::OnCancel() {
  m_result = IDCANCEL;
  if (!m_inModalRun && m_hWnd) ::ShowWindow(m_hWnd, SW_HIDE);
  SavePlacement();
}

void CVrnBaseDialog::OnIgnore() {
  m_result = IDIGNORE;
  if (!m_inModalRun && m_hWnd) ::ShowWindow(m_hWnd, SW_HIDE);
  SavePlacement();
}

void CVrnBaseDialog::ShowHelp(int helpId) {
  if (IVrnHelp* help = GetAppContext()->GetHelp()) help->ShowTopic(helpId);
}

void CVrnBaseDialog::CreateContent() {
  if (m_hWnd) m_root->Create(m_hWnd);
}

void CVrnBaseDialog::DestroyContent() { m_root->Destroy(); }

// One call per idle spell is enough here; an override returns true to be called again while the
// queue stays empty.
bool CVrnBaseDialog::OnIdle(int) { return false; }

// Returns true for a message that must go no further. Accelerators are tried first, even for
// messages not meant for this dialog's children; the rest looks only at keys sent to child
// windows.
bool CVrnBaseDialog::PreTranslateModal(MSG* msg) {
  const UINT m = msg->message;
  if ((m == WM_KEYDOWN || m == WM_SYSKEYDOWN) && RouteAccelerator(msg, m_hWnd)) return true;
  if (!m_hWnd || !::IsChild(m_hWnd, msg->hwnd)) return false;
  if (m != WM_KEYDOWN && m != WM_KEYUP && m != WM_SYSKEYDOWN && m != WM_SYSKEYUP) return false;
  if (m_seeThrough) {
    const bool both = (::GetKeyState(static_cast<int>(VK_SHIFT)) & 0x8000) &&
                      (::GetKeyState(static_cast<int>(VK_CONTROL)) & 0x8000);
    // Controls that want all keys, and edit fields, use Ctrl+Shift themselves, so the dialog does
    // not fade while one of them has the key.
    const LRESULT code = both ? ::SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, 0) : 0;
    // Each key press or release decides afresh, so letting go of either key makes the dialog
    // opaque again.
    SetAlpha(both && !(code & (DLGC_WANTALLKEYS | DLGC_HASSETSEL)) ? kVrnSeeThroughAlpha : 255);
  }
  // Held back from both IsDialogMessageW and the control, so no cancel command arises.
  return msg->wParam == VK_ESCAPE && !m_escapeCancels;
}

// Clamps to 0 to 255, so 300 counts as 255, and does nothing when the value is unchanged, which
// spares a redraw on every key.
void CVrnBaseDialog::SetAlpha(int alpha) {
  alpha = std::clamp(alpha, 0, 255);
  if (alpha == m_alpha) return;
  m_alpha = alpha;
  if (!m_hWnd) return;
  // Only the layered bit changes: a fixed dialog stays fixed.
  const DWORD ex = static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE));
  // Fully opaque drops the layered style altogether. Otherwise the style must be on before the
  // alpha is set, as the call fails on a window that is not layered.
  if (alpha == 255) {
    ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(ex & ~WS_EX_LAYERED));
  } else {
    ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(ex | WS_EX_LAYERED));
    ::SetLayeredWindowAttributes(m_hWnd, 0, static_cast<BYTE>(alpha), LWA_ALPHA);
  }
  ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// The tip window's user data holds the window that knows the text. The request is passed on with
// the tool's id and the header to fill in; a tool bar answers it in its own handler. Without a
// target no text is supplied.
LRESULT CVrnBaseDialog::OnToolTipText(int, NMHDR* hdr, BOOL&) {
  HWND target = reinterpret_cast<HWND>(::GetWindowLongPtrW(hdr->hwndFrom, GWLP_USERDATA));
  return target ? ::SendMessageW(target, WM_VRN_TOOLTIP_TEXT, static_cast<WPARAM>(hdr->idFrom),
                                 reinterpret_cast<LPARAM>(hdr))
                : 0;
}

// The old measurement is dropped before the root gets the new client area, so the content is laid
// out for the current size.
LRESULT CVrnBaseDialog::OnSize(UINT, WPARAM, LPARAM, BOOL&) {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  InvalidateLayout();
  m_root->ResetMeasure();
  m_root->SetItemRect(client, 0);
  // Only the resizable template has a size box. It is kept in the bottom right corner: a 17 x 17
  // box in a 400 x 300 client area goes to 383,283. The bottom of the z-order keeps it behind the
  // content.
  if (m_templateId == kVrnResizableDialogTemplate) {
    if (HWND box = ::GetDlgItem(m_hWnd, kVrnDialogSizeBoxId)) {
      RECT r{};
      ::GetWindowRect(box, &r);
      ::SetWindowPos(box, HWND_BOTTOM, client.right - (r.right - r.left), client.bottom - (r.bottom - r.top), 0, 0,
                     SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }
  return 0;
}

// Stops the user from dragging the window below its minimum. Same sum as MinimumWindowSize, but
// with the current measurement instead of a forced new one.
LRESULT CVrnBaseDialog::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&) {
  auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
  SIZE measured{0, 0};
  m_root->GetMeasuredSize(&measured);
  RECT r{0, 0, std::max<LONG>(measured.cx, m_preferredWidth), std::max<LONG>(measured.cy, m_preferredHeight)};
  ::AdjustWindowRectEx(&r, GetStyle(), FALSE, GetExStyle());
  if (mmi) mmi->ptMinTrackSize = POINT{r.right - r.left, r.bottom - r.top};
  return 0;
}

LRESULT CVrnBaseDialog::OnCommandMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const WORD code = HIWORD(wParam), id = LOWORD(wParam);
  HWND control = reinterpret_cast<HWND>(lParam);
  if (code == 0 && id == IDOK) {
    // Moving the focus to the button makes the field being edited lose it, so the field can commit
    // its text before OnOK validates. If OnOK refuses, the user is put back where they were.
    HWND before = ::GetFocus();
    ::SetFocus(control);
    if (!OnOK() && before && ::IsWindow(before)) ::SetFocus(before);
  } else if (code == 0 && id == IDCANCEL) {
    OnCancel();
  } else if (code == 1 && !control) {
    if (IActionHandler* actions = GetActionHandler()) actions->Execute(id);
  } else {
    // Other notifications are left to the handlers further along.
    handled = FALSE;
  }
  return 0;
}

LRESULT CVrnBaseDialog::OnTranslateAccelerator(UINT, WPARAM, LPARAM lParam, BOOL&) {
  IActionHandler* actions = GetActionHandler();
  return actions && actions->TranslateAccelerator(reinterpret_cast<MSG*>(lParam)) ? 2 : 0;
}

LRESULT CVrnBaseDialog::OnExecuteCommand(UINT, WPARAM, LPARAM lParam, BOOL&) {
  IActionHandler* actions = GetActionHandler();
  return actions && actions->Execute(static_cast<int>(lParam)) ? 1 : 0;
}

LRESULT CVrnBaseDialog::OnShowWindow(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam) OnShow();
  handled = FALSE;  // the dialog manager keeps the focus over a hide
  return 0;
}

// The result 0 keeps the dialog manager from putting the focus on its own first control.
LRESULT CVrnBaseDialog::OnInitDialogMessage(UINT, WPARAM, LPARAM, BOOL&) {
  if (!OnInitDialog()) m_root->SetFocus();
  return 0;
}

// Keeps the cached styles equal to the real ones after creation, since the frame size is computed
// from the cache.
LRESULT CVrnBaseDialog::OnStyleChanged(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const auto* change = reinterpret_cast<const STYLESTRUCT*>(lParam);
  if (change && static_cast<int>(wParam) == GWL_STYLE)
    SetCachedStyle(change->styleNew);
  else if (change && static_cast<int>(wParam) == GWL_EXSTYLE)
    SetCachedExStyle(change->styleNew);
  else
    handled = FALSE;
  return 0;
}

LRESULT CVrnBaseDialog::OnCreate(UINT, WPARAM, LPARAM lParam, BOOL&) {
  // Only the visible bit is taken from the cached style; the other bits stay as given.
  if (auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam))
    cs->style = static_cast<LONG>((static_cast<DWORD>(cs->style) & ~WS_VISIBLE) | (GetStyle() & WS_VISIBLE));
  CreateContent();
  return 0;
}

// The content is taken down while the window still exists, and the message then goes on to the
// other handlers.
LRESULT CVrnBaseDialog::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  DestroyContent();
  handled = FALSE;
  return 0;
}

// Closing counts as cancelling. The window is not destroyed here: the result ends a modal run, and
// outside one OnCancel just hides the window.
LRESULT CVrnBaseDialog::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
  OnCancel();
  return 0;
}

LRESULT CVrnBaseDialog::OnHelpMessage(UINT, WPARAM, LPARAM, BOOL&) {
  OnHelp();
  return 1;
}
