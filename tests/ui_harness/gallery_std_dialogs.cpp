// q7-ui-harness std-dialogs [--screenshot FILE.png] close|okcancel|wait|paged|savediscard: one of the
// ready-made dialogs run modally over a main window: a close dialog (an about box), an OK/Cancel dialog with
// its Help button, the wait dialog's marquee, a paged dialog of three pages, and the question dialog with its
// remember box. With --screenshot the picture is taken once the dialog is up and painted (the marquee set to
// a fixed step first), and the dialog is closed with Escape; else it stays with the user. Prints the
// top-levels' rectangles and, at the end, "result N".
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/app/app_context.h"
#include "common/app/msgbox.h"
#include "common/ui/controls/checkable_button.h"
#include "common/ui/controls/paged_dialog.h"
#include "common/ui/controls/save_discard_dialog.h"
#include "common/ui/controls/std_dialogs.h"
#include "common/ui/controls/vrn_edit.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/controls/wait_dialog.h"
#include "platform/base/fd_event.h"
#include "platform/comctl/commctrl.h"
#include "platform/ui/caret.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "tests/ui_harness/gallery.h"
#include "tests/ui_harness/modal_gallery.h"

namespace {

// Builds one of five dialogs, runs it modally over an owner window and prints its result.
// RunStdDialogs reads the kind and the picture's path, makes the owner and calls RunKind, which
// keeps the dialog on its stack while DoModalHwnd blocks. CurrentModalShot() is the state shared
// with the harness: the path must be in it before the dialog runs, the wait kind adds a hook to
// it, and it supplies the exit code. The small helpers lay controls out on a grid, captions in
// column 0 and fields in column 1.
CVrnStatic* Label(const wchar_t* text, int row, int column = 0) {
  auto* label = new CVrnStatic();
  label->SetText(text);
  label->SetLayoutRow(row);
  label->SetLayoutColumn(column);
  return label;
}

// The weight and the fill alignment together let the field take the column's spare width. Callers
// pass the new control straight to a panel's AddChild; nothing here deletes it.
CVrnEdit* Field(const wchar_t* text, int row) {
  auto* edit = new CVrnEdit();
  edit->SetText(text);
  edit->SetLayoutRow(row);
  edit->SetLayoutColumn(1);
  edit->SetWeightX(1);
  edit->SetAlignX(kAlignFill);
  edit->SetClientEdge(true);
  edit->SetTabStop(true);
  return edit;
}

// Spans two columns, so the box's text runs under both the captions and the fields.
CVrnCheckBox* Check(const wchar_t* text, int row, bool checked) {
  auto* box = new CVrnCheckBox();
  box->SetText(text);
  box->SetLayoutRow(row);
  box->SetSpanX(2);
  box->SetCheck(checked);
  return box;
}

class AboutDialog : public CVrnCloseDialog {
 public:
  AboutDialog() {
    SetText(L"About Q7");
    SetPreferredWidth(320);
    CVrnWindowlessPanel& root = GetRootPanel();
    root.AddChild(Label(L"Q7 Telemetry Server", 0));
    auto* detail = Label(L"Receives the data systems' packets and serves them to the team's outputs.", 1);
    detail->SetWeightX(1);
    detail->SetAlignX(kAlignFill);
    root.AddChild(detail);
  }
};

// The controls sit in a panel of their own, so their rows 0 to 2 are counted inside the form and
// not in the dialog's root panel. Each caption is added just before the field it names.
class OutputDialog : public CVrnOkCancelDialog {
 public:
  OutputDialog() {
    SetText(L"Output Properties");
    SetPreferredWidth(360);
    auto* form = new CVrnWindowlessPanel();
    form->SetWeightX(1);
    form->SetAlignX(kAlignFill);
    form->AddChild(Label(L"&Name:", 0));
    form->AddChild(Field(L"Pit wall", 0));
    form->AddChild(Label(L"&Port:", 1));
    form->AddChild(Field(L"7301", 1));
    form->AddChild(Check(L"&Compress the packets", 2, true));
    GetRootPanel().AddChild(form);
    SetHelpId(5);
  }
};

class OutputPage : public CVrnPagedDialogPage {
 public:
  OutputPage(const wchar_t* title, const wchar_t* first, const wchar_t* second, const wchar_t* check) {
    SetText(title);
    SetBorder(8);
    AddChild(Label(first, 0));
    AddChild(Field(L"", 0));
    AddChild(Label(second, 1));
    AddChild(Field(L"", 1));
    AddChild(Check(check, 2, false));
  }
};

// The pages are members of the dialog, not heap objects, so the base class must let go of them
// before they are destroyed.
class OutputSettingsDialog : public CVrnPagedDialog {
 public:
  OutputSettingsDialog()
      : m_general(L"General", L"&Name:", L"&Description:", L"&Enabled at start-up"),
        m_network(L"Network", L"&Group:", L"&Port:", L"&Multicast"),
        m_channels(L"Channels", L"&Filter:", L"&Rate:", L"&All channels") {
    SetText(L"Output Settings");
    m_keep = {&m_general, &m_network, &m_channels};
    for (OutputPage* page : m_keep) AddPage(page);
  }
  // This body runs before the members and the base class are destroyed, so the base no longer
  // lists a page when the page goes. The order is the reverse of adding: Channels, Network,
  // General.
  ~OutputSettingsDialog() override {
    for (auto it = m_keep.rbegin(); it != m_keep.rend(); ++it) RemovePage(*it);
  }

 private:
  OutputPage m_general, m_network, m_channels;
  // Non-owning pointers to the three members above, in the order the pages are added.
  std::vector<OutputPage*> m_keep;
};

// A kind that matches no branch gets the question dialog at the end. RunStdDialogs lets through
// just the five known words, so only "savediscard" arrives there.
int RunKind(const std::string& kind, HWND owner) {
  if (kind == "close") {
    AboutDialog dialog;
    return dialog.DoModalHwnd(owner);
  }
  if (kind == "okcancel") {
    OutputDialog dialog;
    return dialog.DoModalHwnd(owner);
  }
  if (kind == "wait") {
    // Declared before the dialog that is built on it, so it is destroyed after the dialog.
    plat::FdEvent done(true);  // never set: the user cancels
    CWaitEventDialog dialog(done);
    dialog.Message().SetText(L"Loading the recordings catalogue...");
    // The marquee where three of its steps take it, whatever the clock did meanwhile.
    q7test::harness::CurrentModalShot().beforeShot = [&dialog](HWND) {
      HWND bar = dialog.ProgressBar().GetHwnd();
      // The last argument is the step interval in milliseconds. At 1000000, over 16 minutes, the
      // bar's own timer adds no step between here and the picture.
      SendMessageW(bar, PBM_SETMARQUEE, TRUE, 1000000);
      for (int i = 0; i < 3; ++i) SendMessageW(bar, WM_TIMER, plat::comctl::kProgressMarqueeTimer, 0);
    };
    const int result = dialog.DoModalHwnd(owner);
    // The hook holds a reference to the local dialog, while the shot object outlives this block,
    // so it is cleared before the dialog goes out of scope.
    q7test::harness::CurrentModalShot().beforeShot = nullptr;
    return result;
  }
  if (kind == "paged") {
    OutputSettingsDialog dialog;
    return dialog.DoModalHwnd(owner);
  }
  CSaveDiscardDialog dialog(vrn::msgbox::kButtonYes | vrn::msgbox::kButtonNo | vrn::msgbox::kButtonCancel,
                            vrn::msgbox::kButtonYes, 32514, true, nullptr);
  dialog.SetText(L"Q7");
  dialog.SetHeading(L"Save the server configuration?");
  dialog.SetDetailText(L"The outputs \"Pit wall\" and \"Engineers\" have changes that are not saved yet.");
  return dialog.DoModalHwnd(owner);
}

// Arguments are read from index 2, after the program and the gallery name. The dialog's result is
// only printed; the return value is the shot's exit code, or 1 when no owner window could be made.
int RunStdDialogs(int argc, char** argv) {
  std::string kind;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // A trailing --screenshot with no file after it fails this test, is no kind either, and so
    // ends in the usage text.
    if (arg == "--screenshot" && i + 1 < argc)
      q7test::harness::CurrentModalShot().screenshot = argv[++i];
    else if (kind.empty() && (arg == "close" || arg == "okcancel" || arg == "wait" || arg == "paged" ||
                              arg == "savediscard"))
      kind = arg;
    else
      return q7test::harness::Usage();
  }
  if (kind.empty()) return q7test::harness::Usage();
  std::printf("backend %s\n", q7test::harness::ChooseBackend());
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&init);

  HWND owner = q7test::harness::MakeModalOwner(L"HarnessStdDialogOwner");
  if (!owner) return 1;
  GetAppContext()->SetMainWnd(owner);
  const int result = RunKind(kind, owner);
  std::printf("result %d\n", result);
  // The context drops the handle before the window is destroyed, so it never keeps a dead main
  // window.
  GetAppContext()->SetMainWnd(nullptr);
  DestroyWindow(owner);
  return q7test::harness::CurrentModalShot().ExitCode();
}

}  // namespace

// A new kind has to be added in three places: this usage text, the word test in RunStdDialogs and
// a branch in RunKind. Without the branch it would show the question dialog.
Q7_HARNESS_GALLERY("std-dialogs", "std-dialogs [--screenshot FILE.png] close|okcancel|wait|paged|savediscard",
                   RunStdDialogs);
