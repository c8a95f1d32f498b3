// Every common dialog of ours ends as Cancel does on Escape, on IDCANCEL, on WM_CLOSE and on a click on its
// drawn close box, and the call answers the cancel. The folder browser is opened as the framework's folder
// dialog opens it (an edit box, the new style, validation, a folder selected as it starts), which left the
// focus outside it. A watchdog ends a dialog that does not end (the test then fails instead of hanging).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/comdlg/browse_folder.h"
#include "platform/comdlg/color_dialog.h"
#include "platform/comdlg/commdlg.h"
#include "platform/comdlg/file_dialog.h"
#include "platform/comdlg/font_dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"
#include "tests/temp_home.h"
#include "tests/ui/dialog_script.h"

namespace fs = std::filesystem;
using Step = q7test::DialogScript::Step;

namespace {

// The screen point of the dialog's close box, found by its hit code along the caption.
POINT CloseBox(HWND dialog) {
  RECT w{};
  GetWindowRect(dialog, &w);
  for (int y = w.top; y < w.top + 30; ++y)
    for (int x = w.right - 1; x > w.right - 40; --x)
      if (SendMessageW(dialog, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == HTCLOSE) return POINT{x - 4, y + 4};
  return POINT{-1, -1};
}

struct Ending {
  const char* name;
  Step step;
};

const std::vector<Ending>& Endings() {
  static const std::vector<Ending> endings{
      {"Escape",
       [](HWND) {
         plat::ui::input::KeyEvent(VK_ESCAPE, true);
         plat::ui::input::KeyEvent(VK_ESCAPE, false);
       }},
      {"IDCANCEL", [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); }},
      {"WM_CLOSE", [](HWND dialog) { PostMessageW(dialog, WM_CLOSE, 0, 0); }},
      {"close box",
       [](HWND dialog) {
         const POINT at = CloseBox(dialog);
         ASSERT_GE(at.x, 0) << "no close box";
         plat::ui::input::MouseMove(at);
         plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, at);
         plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, at);
       }},
  };
  return endings;
}

// Ends the dialog that is up with IDCANCEL when the call has not returned after its ending was given,
// and remembers that it had to.
class Watchdog {
 public:
  void Arm(HWND dialog) {
    Disarm();
    m_ended = false;
    m_thread = std::thread([this, dialog] {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_ended; })) {
        m_fired = true;
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      }
    });
  }
  void Disarm() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_ended = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }
  bool Fired() {
    const bool f = m_fired;
    m_fired = false;
    return f;
  }
  ~Watchdog() { Disarm(); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_ended = true;
  bool m_fired = false;
  std::thread m_thread;
};

int SelectAtStart(HWND browser, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED)
    SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

class ModalEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_env = std::make_unique<q7test::ScopedEnv>("XDG_DESKTOP_DIR", (m_home / "Desktop").string());
    m_folder = (fs::canonical(m_home.path()) / "setups").wstring();
    fs::create_directories(fs::path(m_folder) / "sub");
  }
  // Runs the dialog call once per ending; each must answer the cancel without the watchdog.
  void EachEnding(const char* dialog, const std::function<bool()>& runAnswersCancel) {
    for (const Ending& e : Endings()) {
      SCOPED_TRACE(std::string(dialog) + " on " + e.name);
      m_script.Set({[this, &e](HWND d) {
        m_dog.Arm(d);
        e.step(d);
      }});
      EXPECT_TRUE(runAnswersCancel());
      m_dog.Disarm();
      EXPECT_FALSE(m_dog.Fired()) << "it did not end";
      EXPECT_EQ(CommDlgExtendedError(), 0u);
      EXPECT_EQ(m_script.StepsRun(), 1u);
    }
  }

  q7test::TempHome m_home;
  std::unique_ptr<q7test::ScopedEnv> m_env;
  std::wstring m_folder;
  q7test::DialogScript m_script;
  Watchdog m_dog;
};

TEST_F(ModalEndTest, TheFolderBrowserEndsAsCancelDoesWhicheverWay) {
  wchar_t name[260] = {};
  std::wstring start = m_folder + L"/sub";
  BROWSEINFOW info{};
  info.pszDisplayName = name;
  info.lpszTitle = L"Choose the folder";
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE | BIF_VALIDATE | BIF_STATUSTEXT;
  info.lpfn = &SelectAtStart;
  info.lParam = reinterpret_cast<LPARAM>(start.c_str());
  EachEnding("folder browser", [&] {
    LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
    ILFree(chosen);
    return chosen == nullptr;
  });
}

TEST_F(ModalEndTest, TheFileDialogsEndAsCancelDoesWhicheverWay) {
  std::vector<wchar_t> buffer(4096, L'\0');
  OPENFILENAMEW info{};
  info.lStructSize = sizeof info;
  info.lpstrFilter = L"All files\0*.*\0";
  info.nFilterIndex = 1;
  info.lpstrFile = buffer.data();
  info.nMaxFile = static_cast<DWORD>(buffer.size());
  info.lpstrInitialDir = m_folder.c_str();
  info.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLESIZING;
  EachEnding("open", [&] { return GetOpenFileNameW(&info) == FALSE; });
  EachEnding("save", [&] { return GetSaveFileNameW(&info) == FALSE; });
}

TEST_F(ModalEndTest, TheColourAndFontDialogsEndAsCancelDoesWhicheverWay) {
  COLORREF custom[16] = {};
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.lpCustColors = custom;
  cc.Flags = CC_FULLOPEN;
  EachEnding("colour", [&] { return ChooseColorW(&cc) == FALSE; });
  LOGFONTW lf{};
  CHOOSEFONTW cf{};
  cf.lStructSize = sizeof cf;
  cf.lpLogFont = &lf;
  EachEnding("font", [&] { return ChooseFontW(&cf) == FALSE; });
}

}  // namespace
