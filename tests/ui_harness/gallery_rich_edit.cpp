// q7-ui-harness rich-edit [--screenshot FILE.png]: three rich edits: a terminal pane as the transport views
// fill it (Courier New on black, received bytes green, sent dark red, dropped runs orange, 64 columns), a
// line with a detected link, and a licence text streamed in as RTF in small pieces (headings, bold, italic,
// underline, colours, a second face).
#include <algorithm>
#include <cwchar>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/vrn_rich_edit.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/controls/windowless_panel.h"
#include "platform/ui/screen.h"
#include "platform/ui/scrollbar.h"
#include "tests/ui_harness/gallery.h"

namespace {

// Font sizes are in half points, so fs26 is 13 points and fs18 is 9. The colour table starts with
// an empty entry, the automatic colour, which makes cf1 the dark blue and cf2 the dark red. After
// uc1 each u escape is followed by one fallback character, here the question mark, which a Unicode
// reader skips.
constexpr std::string_view kLicence =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier New;}}"
    "{\\colortbl ;\\red0\\green0\\blue128;\\red128\\green0\\blue0;}"
    "{\\info{\\title Licence}}\\uc1\\pard\\fs26\\b\\cf1 End User Licence Agreement\\b0\\cf0\\fs18\\par\\par "
    "Please read this agreement before you use the telemetry server. By installing or using it you accept "
    "these terms.\\par\\par "
    "{\\b 1. Licence.} You may install the software on the machines of your race team and use it to receive, "
    "record and replay the data of your own vehicles.\\par "
    "{\\b 2. Restrictions.} You may not sell, rent or lend the software.\\par "
    "{\\b 3. No warranty.} The software is provided {\\i as is}, without warranty of any kind.\\par "
    "{\\b 4. Data.} Recorded sessions stay yours: {\\ul nothing is sent anywhere} unless you set up an "
    "output.\\par\\par {\\cf2 Questions:} {\\f1 licence@example.org} \\endash  r\\'e9sum\\'e9 \\u8364?5\\par }";

struct Source {
  std::string_view bytes;
  // Bytes already handed out; it never passes the end, as each read is capped by what is left.
  std::size_t at = 0;
};

// Hands the RTF out 37 bytes at a time, as a file read would in pieces.
DWORD FromMemory(DWORD_PTR cookie, BYTE* buf, LONG cb, LONG* pcb) {
  auto* s = reinterpret_cast<Source*>(cookie);
  // The smallest of the room in the buffer, 37 and the bytes left. A 100 byte text would go out as
  // 37, 37, 26 and then 0, and the zero count tells the control that the stream has ended. Pieces
  // this short also cut control words in two.
  const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(cb), 37, s->bytes.size() - s->at});
  std::copy_n(s->bytes.data() + s->at, n, buf);
  s->at += n;
  *pcb = static_cast<LONG>(n);
  // Zero means success; a nonzero result would abort the stream.
  return 0;
}

CHARFORMAT2W Format(COLORREF text, bool black) {
  CHARFORMAT2W cf{};
  cf.cbSize = sizeof cf;
  // Only the attributes named in the mask take effect, so crBackColor below is ignored unless
  // black is set.
  cf.dwMask = CFM_COLOR | (black ? CFM_BACKCOLOR : 0);
  cf.crTextColor = text;
  cf.crBackColor = RGB(0, 0, 0);
  return cf;
}

class RichScene {
 public:
  explicit RichScene(POINT at) {
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(0);
    root = new CVrnWindowlessPanel();
    root->SetBorder(10);
    root->SetAlignX(kAlignFill);
    root->SetAlignY(kAlignFill);
    root->SetWeightX(1);
    root->SetWeightY(1);
    top->AddChild(root);

    terminal = Field(L"Terminal:", 150);
    terminal->SetStringProperty(36, "Courier New");
    terminal->SetIntProperty(37, -14);
    // Replaces the general width set by Field with one measured for the same face and the same -14
    // height as set just above.
    terminal->SetPreferredWidth(TerminalWidth());
    terminal->SetReadOnly(true);
    terminal->SetStyle(terminal->GetStyle() | WS_VSCROLL);
    // Swaps the sunken client edge for the thinner static edge and leaves the other extended style
    // bits alone.
    terminal->SetExStyle((terminal->GetExStyle() & ~DWORD{WS_EX_CLIENTEDGE}) | WS_EX_STATICEDGE);
    link = Field(L"Link:", 40);
    link->SetAutoUrlDetect(true);
    link->SetText(L"Live data at http://example.org/telemetry for every car");
    licence = Field(L"Licence:", 170);
    licence->SetReadOnly(true);
    licence->SetAutoHScroll(false);
    licence->SetStyle(licence->GetStyle() | WS_VSCROLL);

    // The window handles are needed by the messages below, so creation comes first; the top window
    // is then sized to the measured layout before any text goes in.
    top->Create(nullptr);
    top->InvalidateLayout();
    top->ResetMeasure();
    SIZE size{};
    top->GetMeasuredSize(&size);
    top->SetWindowRect(RECT{at.x, at.y, at.x + size.cx, at.y + size.cy});
    FillTerminal();
    // Can live on the stack because SendMessageW returns only when the streaming is over, so the
    // callback never sees it afterwards.
    Source source{kLicence};
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&source), 0, &FromMemory};
    ::SendMessageW(licence->GetHwnd(), EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es));
    ::SendMessageW(licence->GetHwnd(), EM_SHOWSCROLLBAR, SB_VERT, TRUE);
  }
  ~RichScene() {
    if (top) top->Delete();
  }
  RichScene(const RichScene&) = delete;
  RichScene& operator=(const RichScene&) = delete;

  HWND Hwnd() const { return top->GetHwnd(); }

 private:
  // The transport view's flush: 64 columns, a chunk goes on where the last one stopped.
  void FillTerminal() {
    HWND h = terminal->GetHwnd();
    // Only the received format carries the black background; the other two change the text colour
    // alone.
    const CHARFORMAT2W received = Format(RGB(0, 192, 0), true), sent = Format(RGB(192, 0, 0), false),
                       dropped = Format(RGB(255, 128, 42), false);
    terminal->SetNormalCharFormat(received);
    ::SendMessageW(h, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&received));
    ::SendMessageW(h, EM_SETBKGNDCOLOR, 0, RGB(0, 0, 0));
    const struct {
      const CHARFORMAT2W* format;
      const wchar_t* text;
    } chunks[] = {
        {&sent, L"AT+STAT.."}, {&received, L"OK..$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A.."},
        {&sent, L"AT+RATE=200.."}, {&received, L"OK..CH14 200Hz CH15 200Hz CH16 50Hz.."},
        {&dropped, L"[412 bytes dropped]"}, {&received, L"..$GPGGA,123520,4807.040,N,01131.002,E,1,08,0.9,545.4,M*47.."},
    };
    ::SendMessageW(h, WM_SETREDRAW, FALSE, 0);
    for (const auto& c : chunks) {
      std::wstring rest = c.text;
      while (!rest.empty()) {
        // The column is read back from the control on each pass, which lets a chunk continue on a
        // line begun by another. EM_LINELENGTH wants a character index, not a line number, hence
        // the EM_LINEINDEX step.
        const auto count = ::SendMessageW(h, EM_GETLINECOUNT, 0, 0);
        const auto index = ::SendMessageW(h, EM_LINEINDEX, static_cast<WPARAM>(count - 1), 0);
        auto column = ::SendMessageW(h, EM_LINELENGTH, static_cast<WPARAM>(index), 0);
        // A full line is broken only when more text is waiting, so no empty line is left at the
        // end. The first chunk takes 9 columns, the next puts 55 of its 74 characters beside it
        // and 19 on a new line.
        if (64 - column <= 0) {
          terminal->AppendText(L"\r\n", *c.format);
          column = 0;
        }
        const std::size_t n = std::min<std::size_t>(rest.size(), static_cast<std::size_t>(64 - column));
        terminal->AppendText(rest.substr(0, n), *c.format);
        rest.erase(0, n);
      }
    }
    ::SendMessageW(h, WM_VSCROLL, SB_BOTTOM, 0);
    ::SendMessageW(h, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(h, nullptr, TRUE);
  }

  // 64 columns of the terminal's font, its margins, edge and scroll bar.
  static int TerminalWidth() {
    LOGFONTW lf{};
    lf.lfHeight = -14;
    std::wcscpy(lf.lfFaceName, L"Courier New");
    HFONT font = CreateFontIndirectW(&lf);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE s{};
    const std::wstring columns(64, L'M');
    GetTextExtentPoint32W(dc, columns.c_str(), static_cast<int>(columns.size()), &s);
    // The font must be out of the DC before DeleteObject, which fails on a selected one.
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    // With glyphs 8 pixels wide and a 17 pixel scroll bar this is 512 + 4 + 2 + 17 + 2 = 537.
    return s.cx + 4 + 2 + GetSystemMetrics(SM_CXVSCROLL) + 2;
  }

  // Adds a label and an edit on the same layout row and returns the edit for further setup; the
  // panel tree owns both.
  CVrnRichEdit* Field(const wchar_t* label, int height) {
    auto* s = new CVrnStatic();
    s->SetText(label);
    s->SetLayoutRow(m_row);
    s->SetPreferredWidth(60);
    s->SetAlignY(kAlignLeading);
    root->AddChild(s);
    auto* edit = new CVrnRichEdit();
    edit->SetMultiLine(true);
    // The increment comes after the label has used the same row number, so the pair stays together
    // and the next call starts a new row.
    edit->SetLayoutRow(m_row++);
    edit->SetLayoutColumn(1);
    edit->SetPreferredWidth(64 * 8 + 24);
    edit->SetPreferredHeight(height);
    root->AddChild(edit);
    return edit;
  }

  CVrnPanel* top = nullptr;  // owns the tree
  CVrnWindowlessPanel* root = nullptr;
  CVrnRichEdit* terminal = nullptr;
  CVrnRichEdit* link = nullptr;
  CVrnRichEdit* licence = nullptr;
  int m_row = 0;
};

int RunRichEdit(int argc, char** argv) {
  // Shared by both callbacks, so the scene lives until the second one resets it.
  std::unique_ptr<RichScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<RichScene>(POINT{10, 10});
        return {scene->Hwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("rich-edit", "rich-edit [--screenshot FILE.png]", RunRichEdit);
