/*
 * Turns RTF bytes into styled text in one forward pass. Run takes bytes in order, saves and
 * restores State at braces, and hands backslashes to Control, which passes symbols to Symbol and
 * control words to Word. Other bytes go to Byte, which sends them by the current destination to a
 * font name, the colour table or Unit, where text reaches the result. Fonts, colours and the code
 * page sit outside State, so they outlive the group that set them. The first fault ends the loop
 * and keeps the text read so far.
 */
#include "platform/comctl/rtf_reader.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/unicode.h"

namespace plat::comctl::rtf {

namespace {

enum class Dest { Text, Skip, FontTable, ColorTable };

struct State {
  rich::Format format;
  int uc = 1;  // fallback characters after \u
  Dest dest = Dest::Text;
};

// Groups whose content is never text: skipped whole.
bool SkippedDestination(std::string_view word) {
  static constexpr std::string_view kSkipped[] = {
      "info",     "stylesheet", "pict",      "header",  "footer",          "headerl",    "headerr",   "headerf",
      "footerl",  "footerr",    "footerf",   "object",  "filetbl",         "listtable",  "listoverridetable",
      "revtbl",   "rsidtbl",    "xmlnstbl",  "themedata", "colorschememapping", "latentstyles", "datastore",
      "generator", "fldinst",   "nonshppict", "footnote", "annotation",     "bkmkstart",  "bkmkend"};
  return std::find(std::begin(kSkipped), std::end(kSkipped), word) != std::end(kSkipped);
}

bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }
// The value of a hex digit, or -1 for any other character, which Symbol treats as a fault.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  Reader(std::string_view bytes, const rich::Format& base) : m_bytes(bytes), m_base(base) { m_state.format = base; }

  // Can be called once: it consumes m_pos and moves the result out. Input that ends before the
  // outermost group closes, empty input included, comes back as faulted.
  Result Run() {
    bool done = false;
    while (!done && !m_out.faulted && m_pos < m_bytes.size()) {
      const char c = m_bytes[m_pos++];
      switch (c) {
        case '{':
          // 256 groups may be open at once; the next opening brace is the fault, which bounds the
          // stack whatever the input.
          if (static_cast<int>(m_stack.size()) >= kMaxDepth) {
            m_out.faulted = true;
            break;
          }
          m_stack.push_back(m_state);
          break;
        case '}':
          if (m_stack.empty()) {
            m_out.faulted = true;
            break;
          }
          CloseGroup();
          done = m_stack.empty();  // the document's own group closed: what follows is not read
          break;
        case '\\':
          Control();
          break;
        case '\r':
        case '\n':
          break;
        default:
          Byte(static_cast<unsigned char>(c));
          break;
      }
    }
    if (!done) m_out.faulted = true;  // cut off, or stopped at a fault
    Flush();
    return std::move(m_out);
  }

 private:
  void CloseGroup() {
    // The last font of a group may lack its semicolon, so it is stored here, before the state that
    // marks the font table is replaced.
    if (m_state.dest == Dest::FontTable) EndFont();
    const bool fontTableEnds = m_state.dest == Dest::FontTable && m_stack.back().dest != Dest::FontTable;
    m_state = m_stack.back();
    m_stack.pop_back();
    m_skip = 0;
    // \deff names a number before the table gives it a name, so the default face can only be set
    // once the whole table has closed. A face already changed from the base is left alone.
    if (fontTableEnds && m_deff >= 0 && m_state.format.face == m_base.face) {
      auto it = m_fonts.find(m_deff);
      if (it != m_fonts.end()) m_state.format.face = it->second;
    }
  }

  void Control() {
    if (m_pos >= m_bytes.size()) {
      m_out.faulted = true;
      return;
    }
    const char c = m_bytes[m_pos];
    if (!Letter(c)) {
      ++m_pos;
      Symbol(c);
      return;
    }
    std::size_t start = m_pos;
    while (m_pos < m_bytes.size() && Letter(m_bytes[m_pos])) {
      if (m_pos - start >= static_cast<std::size_t>(kMaxWordLetters)) {
        m_out.faulted = true;
        return;
      }
      ++m_pos;
    }
    const std::string_view word = m_bytes.substr(start, m_pos - start);
    bool hasParam = false;
    bool negative = false;
    std::int64_t value = 0;
    // A minus sign belongs to the number only when a digit follows; otherwise it stays in the
    // input and is read as text.
    if (m_pos + 1 < m_bytes.size() && m_bytes[m_pos] == '-' && Digit(m_bytes[m_pos + 1])) {
      negative = true;
      ++m_pos;
    }
    while (m_pos < m_bytes.size() && Digit(m_bytes[m_pos])) {
      hasParam = true;
      value = value * 10 + (m_bytes[m_pos++] - '0');
      // Checked at each digit so that value cannot overflow however many digits follow. 2147483648
      // passes here because its negative fits in int32; the check after the sign is applied
      // rejects the positive one.
      if (value > (std::int64_t{1} << 31)) {
        m_out.faulted = true;
        return;
      }
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) {
      m_out.faulted = true;
      return;
    }
    // One space ends the control word and is dropped; a second one is text.
    if (m_pos < m_bytes.size() && m_bytes[m_pos] == ' ') ++m_pos;
    Word(word, hasParam, static_cast<std::int32_t>(value));
  }

  void Symbol(char c) {
    switch (c) {
      case '\\':
      case '{':
      case '}':
        Byte(static_cast<unsigned char>(c));
        return;
      case '\'': {
        const int hi = m_pos < m_bytes.size() ? Hex(m_bytes[m_pos]) : -1;
        const int lo = m_pos + 1 < m_bytes.size() ? Hex(m_bytes[m_pos + 1]) : -1;
        if (hi < 0 || lo < 0) {
          m_out.faulted = true;
          return;
        }
        m_pos += 2;
        // Goes through Byte like a plain character, so the code page, the fallback count and the
        // destination all apply: \'e9 gives 14 * 16 + 9 = 233.
        Byte(static_cast<unsigned char>(hi * 16 + lo));
        return;
      }
      case '*':
        m_state.dest = Dest::Skip;
        return;
      case '~':
        Unit(0xA0);
        return;
      case '_':
        Unit(0x2011);
        return;
      case '\r':
      case '\n':
        Word("par", false, 0);
        return;
      default:
        return;  // \- and the other symbols show nothing
    }
  }

  void Word(std::string_view w, bool hasParam, std::int32_t n) {
    // Handled before the Skip and fallback tests: even in a skipped group the raw bytes must be
    // jumped, or a brace among them would upset the group count.
    if (w == "bin") {
      // Raw bytes follow, braces and backslashes among them: passed over whole, never past the end.
      if (hasParam && n > 0) m_pos += std::min<std::size_t>(static_cast<std::size_t>(n), m_bytes.size() - m_pos);
      return;
    }
    if (m_state.dest == Dest::Skip) return;
    if (m_state.dest == Dest::Text && m_skip > 0) {
      --m_skip;  // a control word stands for one fallback character
      return;
    }
    // A switch without a number turns on: \b and \b1 set bold, \b0 clears it.
    const bool on = !hasParam || n != 0;
    rich::Format& f = m_state.format;
    if (SkippedDestination(w)) {
      m_state.dest = Dest::Skip;
    } else if (w == "fonttbl") {
      m_state.dest = Dest::FontTable;
      m_fontNumber = -1;
    } else if (w == "colortbl") {
      m_state.dest = Dest::ColorTable;
      // A later colour table replaces the earlier one instead of adding to it, so \cf indexes
      // start again at 0.
      m_colors.clear();
      m_colorSet = false;
    } else if (m_state.dest == Dest::FontTable) {
      if (w == "f") {
        // A new number also closes the entry before it, in case no semicolon did.
        EndFont();
        m_fontNumber = n;
      }
    } else if (m_state.dest == Dest::ColorTable) {
      const int v = std::clamp(n, 0, 255);
      if (w == "red") m_rgb[0] = v;
      else if (w == "green") m_rgb[1] = v;
      else if (w == "blue") m_rgb[2] = v;
      else return;
      m_colorSet = true;
    } else if (w == "par" || w == "line") {
      Unit(L'\r');
      Unit(L'\n');
    } else if (w == "tab") {
      Unit(L'\t');
    } else if (w == "b") {
      f.bold = on;
    } else if (w == "i") {
      f.italic = on;
    } else if (w == "ul") {
      f.underline = on;
    } else if (w == "ulnone") {
      f.underline = false;
    } else if (w == "cf") {
      // An index outside the table leaves the colour as it was. An entry without components means
      // the automatic colour: after \colortbl;\red255; \cf0 is automatic and \cf1 is red.
      if (n >= 0 && static_cast<std::size_t>(n) < m_colors.size()) {
        f.autoColor = !m_colors[static_cast<std::size_t>(n)].has_value();
        f.color = f.autoColor ? 0 : *m_colors[static_cast<std::size_t>(n)];
      }
    } else if (w == "fs") {
      // \fs24 is 12 points, or 240 twips. The clamp comes before the multiplication, so the height
      // stops at 32760 and n * 10 cannot overflow.
      if (n > 0) f.height = std::min(n, 3276) * 10;  // half points to twips
    } else if (w == "f") {
      auto it = m_fonts.find(n);
      if (it != m_fonts.end()) f.face = it->second;
    } else if (w == "deff") {
      m_deff = n;
    } else if (w == "plain") {
      f = m_base;
      if (auto it = m_fonts.find(m_deff); m_deff >= 0 && it != m_fonts.end()) f.face = it->second;
    } else if (w == "ansicpg") {
      m_codePage = n == 437 ? CP_437 : CP_1252;
    } else if (w == "uc") {
      m_state.uc = std::clamp(n, 0, 16);
    } else if (w == "u") {
      // RTF writes units above 32767 as negative numbers: -3913 + 65536 = 61623, which is 0xF0B7.
      Unit(static_cast<char32_t>(n < 0 ? n + 65536 : n) & 0xFFFF);
      m_skip = m_state.uc;
    } else if (w == "emdash") {
      Unit(0x2014);
    } else if (w == "endash") {
      Unit(0x2013);
    } else if (w == "bullet") {
      Unit(0x2022);
    } else if (w == "lquote") {
      Unit(0x2018);
    } else if (w == "rquote") {
      Unit(0x2019);
    } else if (w == "ldblquote") {
      Unit(0x201C);
    } else if (w == "rdblquote") {
      Unit(0x201D);
    }
  }

  // One byte of text in the document's code page.
  void Byte(unsigned char b) {
    switch (m_state.dest) {
      case Dest::Skip:
        return;
      case Dest::FontTable:
        if (b == ';') EndFont();
        else if (m_fontNumber >= 0) m_fontName += static_cast<wchar_t>(CodePageByteToChar(b, m_codePage));
        return;
      case Dest::ColorTable:
        if (b == ';') {
          // A semicolon ends an entry even when no component was given; the empty entry is still
          // stored so that later indexes stay right. Components not named count as 0 because they
          // are reset after each entry.
          m_colors.push_back(m_colorSet ? std::optional<COLORREF>(RGB(m_rgb[0], m_rgb[1], m_rgb[2])) : std::nullopt);
          m_rgb[0] = m_rgb[1] = m_rgb[2] = 0;
          m_colorSet = false;
        }
        return;
      case Dest::Text:
        if (m_skip > 0) {
          --m_skip;
          return;
        }
        Unit(CodePageByteToChar(b, m_codePage));
        return;
    }
  }

  // One UTF-16 unit (or a whole character) of text; a pair of halves becomes one character.
  void Unit(char32_t u) {
    if (m_state.dest != Dest::Text) return;
    if (u >= 0xDC00 && u <= 0xDFFF && m_high) {
      // For example 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      u = 0x10000 + ((m_high - 0xD800) << 10) + (u - 0xDC00);
      m_high = 0;
    } else {
      Flush();
      if (u >= 0xD800 && u <= 0xDBFF) {
        m_high = u;
        return;
      }
      if (u >= 0xDC00 && u <= 0xDFFF) u = kReplacementChar;  // a low half alone
    }
    m_out.styled.Add(static_cast<wchar_t>(u), m_state.format);
  }

  // A high half that no low half followed.
  void Flush() {
    if (!m_high) return;
    m_high = 0;
    m_out.styled.Add(static_cast<wchar_t>(kReplacementChar), m_state.format);
  }

  // Stores the collected name under the current number, trimmed and cut to LF_FACESIZE - 1
  // characters to leave room for a terminator. An empty name stores nothing. Clearing the number
  // makes a second call harmless, which matters as a semicolon and the closing brace often both
  // end one entry.
  void EndFont() {
    if (m_fontNumber >= 0) {
      std::wstring name = m_fontName;
      while (!name.empty() && name.back() == L' ') name.pop_back();
      while (!name.empty() && name.front() == L' ') name.erase(0, 1);
      if (name.size() >= LF_FACESIZE) name.resize(LF_FACESIZE - 1);
      if (!name.empty()) m_fonts[m_fontNumber] = name;
    }
    m_fontNumber = -1;
    m_fontName.clear();
  }

  std::string_view m_bytes;
  std::size_t m_pos = 0;
  rich::Format m_base;
  State m_state;
  std::vector<State> m_stack;
  std::map<int, std::wstring> m_fonts;
  int m_fontNumber = -1;
  std::wstring m_fontName;
  // Negative until \deff is read; CloseGroup and \plain then leave the face alone.
  int m_deff = -1;
  std::vector<std::optional<COLORREF>> m_colors;
  int m_rgb[3] = {0, 0, 0};
  bool m_colorSet = false;
  std::uint32_t m_codePage = CP_1252;
  int m_skip = 0;
  char32_t m_high = 0;
  Result m_out;
};

}  // namespace

bool IsRtf(std::string_view bytes) { return bytes.substr(0, 5) == "{\\rtf"; }

Result Read(std::string_view bytes, const rich::Format& base) { return Reader(bytes, base).Run(); }

}  // namespace plat::comctl::rtf
