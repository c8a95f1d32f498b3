/*
 * Keeps character formats as runs over a text known here only by its length, and also builds
 * styled text, normalises line breaks and finds links. Each distinct format is stored once and
 * runs carry its index, so comparing two runs' formats is an integer compare. The run list is
 * never empty, starts at 0 and ascends, and a run reaches to the start of the next. Edits cut and
 * shift the list, then Merge repairs the seams. Splice must be told of the same change as the
 * text, or the positions drift apart.
 */
#include "platform/comctl/rich_text.h"

#include <algorithm>
#include <cwctype>
#include <functional>
#include <iterator>

namespace plat::comctl::rich {

// Works on its own copy of f, changing only fields named in dwMask. CFM_LINK is ignored.
Format Apply(Format f, const CHARFORMATW& cf) {
  const DWORD m = cf.dwMask, e = cf.dwEffects;
  if (m & CFM_COLOR) {
    f.autoColor = (e & CFE_AUTOCOLOR) != 0;
    // The colour is zeroed under the automatic one, so a leftover value cannot make otherwise
    // equal formats hash apart.
    f.color = f.autoColor ? 0 : cf.crTextColor;
  }
  if (m & CFM_BOLD) f.bold = (e & CFE_BOLD) != 0;
  if (m & CFM_ITALIC) f.italic = (e & CFE_ITALIC) != 0;
  if (m & CFM_UNDERLINE) f.underline = (e & CFE_UNDERLINE) != 0;
  if (m & CFM_SIZE) f.height = std::clamp<LONG>(cf.yHeight, 0, 1638 * 20);
  if (m & CFM_FACE) {
    // The search stops at LF_FACESIZE, so a name that fills the array without a terminator is
    // still read within bounds.
    const auto* end = std::find(cf.szFaceName, cf.szFaceName + LF_FACESIZE, L'\0');
    f.face.assign(cf.szFaceName, end);
  }
  // The cast is valid only when cbSize says the caller passed the larger structure; for a smaller
  // one, the background and weight bits are ignored.
  if (cf.cbSize >= sizeof(CHARFORMAT2W)) {
    const auto& cf2 = static_cast<const CHARFORMAT2W&>(cf);
    if (m & CFM_BACKCOLOR) {
      f.autoBack = (e & CFE_AUTOBACKCOLOR) != 0;
      f.back = f.autoBack ? 0 : cf2.crBackColor;
    }
    // Comes after CFM_BOLD, so the weight wins when both are named: CFE_BOLD with wWeight 400 ends
    // up not bold.
    if (m & CFM_WEIGHT) f.bold = cf2.wWeight >= 600;
  }
  return f;
}

// The opposite of Apply, filling a whole structure. CFM_LINK is in the mask but its effect bit
// stays clear here.
void Describe(const Format& f, CHARFORMAT2W& out) {
  out = CHARFORMAT2W{};
  out.cbSize = sizeof(CHARFORMAT2W);
  out.dwMask = CFM_COLOR | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_SIZE | CFM_FACE | CFM_BACKCOLOR | CFM_LINK;
  out.dwEffects = (f.autoColor ? CFE_AUTOCOLOR : 0) | (f.bold ? CFE_BOLD : 0) | (f.italic ? CFE_ITALIC : 0) |
                  (f.underline ? CFE_UNDERLINE : 0) | (f.autoBack ? CFE_AUTOBACKCOLOR : 0);
  out.crTextColor = f.color;
  out.crBackColor = f.back;
  out.yHeight = f.height;
  out.wWeight = static_cast<WORD>(f.bold ? 700 : 400);
  // At most 31 characters are copied; the zeroed structure supplies the terminator.
  const std::size_t n = std::min<std::size_t>(f.face.size(), LF_FACESIZE - 1);
  std::copy_n(f.face.data(), n, out.szFaceName);
}

std::size_t FormatHash::operator()(const Format& f) const {
  std::size_t h = std::hash<std::wstring>()(f.face);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(f.color);
  mix(f.back);
  mix(static_cast<std::size_t>(f.height));
  mix((f.autoColor ? 1u : 0u) | (f.autoBack ? 2u : 0u) | (f.bold ? 4u : 0u) | (f.italic ? 8u : 0u) |
      (f.underline ? 16u : 0u));
  return h;
}

Runs::Runs() { m_runs.push_back(Run{0, Intern(Format{})}); }

// An id is an index into m_formats. The table only grows, so ids held in runs and in m_applied
// stay valid.
std::uint32_t Runs::Intern(const Format& f) {
  auto it = m_ids.find(f);
  if (it != m_ids.end()) return it->second;
  const auto id = static_cast<std::uint32_t>(m_formats.size());
  m_formats.push_back(f);
  m_ids.emplace(f, id);
  return id;
}

// Same result as Intern(Apply(...)), with recent answers remembered to save building and hashing a
// Format. A change of face goes the long way, because Change does not record the name and two
// faces would look alike.
std::uint32_t Runs::Applied(std::uint32_t base, const CHARFORMATW& cf) {
  if (cf.dwMask & CFM_FACE) return Intern(Apply(FormatOf(base), cf));
  Change c;
  c.base = base;
  c.mask = cf.dwMask;
  c.effects = cf.dwEffects;
  c.color = cf.crTextColor;
  c.height = cf.yHeight;
  c.two = cf.cbSize >= sizeof(CHARFORMAT2W);
  if (c.two) {
    const auto& cf2 = static_cast<const CHARFORMAT2W&>(cf);
    c.back = cf2.crBackColor;
    c.weight = cf2.wWeight;
  }
  for (const Change& known : m_applied)
    if (known.Same(c)) return known.result;  // formats are never taken out of the table
  c.result = Intern(Apply(FormatOf(base), cf));
  // The table is a ring: once full, the oldest answer is overwritten.
  m_applied[m_nextApplied] = c;
  m_nextApplied = (m_nextApplied + 1) % std::size(m_applied);
  return c.result;
}

// Finds the last run starting at or before pos. With starts 0, 5, 9, position 5 gives run 1, and
// anything from 9 up gives run 2.
std::size_t Runs::IndexAt(std::size_t pos) const {
  if (pos >= m_runs.back().start) return m_runs.size() - 1;  // at the end, where a terminal appends
  auto it = std::upper_bound(m_runs.begin(), m_runs.end(), pos, [](std::size_t p, const Run& r) { return p < r.start; });
  return it == m_runs.begin() ? 0 : static_cast<std::size_t>(it - m_runs.begin()) - 1;
}

void Runs::Reset(std::size_t n, std::uint32_t format) {
  m_runs.assign(1, Run{0, format});
  m_size = n;
}

// Starts in fresh count from the insertion point. Example: runs 0:A, 5:B over 10 characters,
// replacing 4 at 3 with 2 of C. Then to is 7 and delta -2, B's run goes and comes back at 5,
// leaving 0:A, 3:C, 5:B over 8.
void Runs::Splice(std::size_t from, std::size_t removed, const std::vector<Run>& fresh, std::size_t inserted) {
  from = std::min(from, m_size);
  removed = std::min(removed, m_size - from);
  const std::size_t to = from + removed;
  const auto delta = static_cast<std::ptrdiff_t>(inserted) - static_cast<std::ptrdiff_t>(removed);
  // Runs [0, a) start before from and stay; [a, b) start inside [from, to] and go; the run holding to
  // goes on after the fresh ones.
  auto byStart = [](const Run& r, std::size_t p) { return r.start < p; };
  const auto a = static_cast<std::size_t>(std::lower_bound(m_runs.begin(), m_runs.end(), from, byStart) - m_runs.begin());
  const auto b = static_cast<std::size_t>(
      std::upper_bound(m_runs.begin(), m_runs.end(), to, [](std::size_t p, const Run& r) { return p < r.start; }) -
      m_runs.begin());
  // Read before the erase. Since the first run starts at 0, b is at least 1; when the range lies
  // inside one run, this is the run before a, whose format must resume after the insertion.
  const std::uint32_t atTo = m_runs[b - 1].format;
  std::vector<Run> middle;
  middle.reserve(fresh.size() + 1);
  if (inserted > 0)
    for (const Run& r : fresh)
      if (r.start < inserted) middle.push_back(Run{from + r.start, r.format});
  if (to < m_size) middle.push_back(Run{from + inserted, atTo});
  for (std::size_t i = b; i < m_runs.size(); ++i)
    m_runs[i].start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_runs[i].start) + delta);
  m_runs.erase(m_runs.begin() + static_cast<std::ptrdiff_t>(a), m_runs.begin() + static_cast<std::ptrdiff_t>(b));
  m_runs.insert(m_runs.begin() + static_cast<std::ptrdiff_t>(a), middle.begin(), middle.end());
  m_size = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_size) + delta);
  // Nothing is left of the text, but one run must remain to hold the format for what is inserted
  // next.
  if (m_runs.empty()) {
    m_runs.push_back(Run{0, fresh.empty() ? atTo : fresh.front().format});
    return;
  }
  m_runs.front().start = 0;
  // Only the new runs and their neighbours on either side can be empty or alike, so the rest is
  // not scanned.
  Merge(a > 0 ? a - 1 : 0, std::min(m_runs.size() - 1, a + middle.size()));
}

void Runs::Splice(std::size_t from, std::size_t removed, std::size_t inserted, std::uint32_t format) {
  // Appending at the end, as a terminal does: the last run grows or one more follows it.
  if (removed == 0 && from >= m_size) {
    if (inserted == 0) return;
    if (m_runs.back().format != format) {
      if (m_runs.back().start == m_size && m_runs.size() > 1 && m_runs[m_runs.size() - 2].format == format)
        m_runs.pop_back();  // an empty last run gives way to its like before it
      else if (m_runs.back().start == m_size)
        m_runs.back().format = format;  // an empty text's run
      else
        m_runs.push_back(Run{m_size, format});
    }
    m_size += inserted;
    return;
  }
  // With inserted 0 the single run is dropped, unless the text becomes empty: then its format is
  // the one kept.
  Splice(from, removed, std::vector<Run>{Run{0, format}}, inserted);
}

// Makes a run start at pos and returns its index, or the run count when pos is at the end. The two
// halves share a format, so the caller must Merge afterwards.
std::size_t Runs::SplitAt(std::size_t pos) {
  const std::size_t i = IndexAt(pos);
  if (m_runs[i].start == pos) return i;
  if (pos >= m_size) return m_runs.size();
  m_runs.insert(m_runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, Run{pos, m_runs[i].format});
  return i + 1;
}

void Runs::Restyle(std::size_t from, std::size_t to, const CHARFORMATW& cf) {
  to = std::min(to, m_size);
  if (from >= to) return;
  // The lower cut comes first: cutting at to inserts behind first and leaves that index right,
  // while the other order would shift last by one. Restyling [2, 5) of 0:A over 10 characters
  // gives 0:A, 2:new, 5:A.
  const std::size_t first = SplitAt(from);
  const std::size_t last = to < m_size ? SplitAt(to) : m_runs.size();
  std::unordered_map<std::uint32_t, std::uint32_t> changed;  // the same old format gives the same new one
  for (std::size_t i = first; i < last; ++i) {
    auto [it, fresh] = changed.emplace(m_runs[i].format, 0);
    if (fresh) it->second = Intern(Apply(m_formats[m_runs[i].format], cf));
    m_runs[i].format = it->second;
  }
  Merge(first > 0 ? first - 1 : 0, std::min(last, m_runs.size() - 1));
}

void Runs::Merge(std::size_t first, std::size_t last) {
  // Empty runs go and equal neighbours join, in one pass that keeps what stays.
  last = std::min(last, m_runs.size() - 1);
  std::size_t out = first;
  // Kept runs are written at out, which never passes i, so runs still to be read are intact. A run
  // like the last kept one is dropped, which lengthens that one: 0:A, 3:A, 5:B becomes 0:A, 5:B.
  for (std::size_t i = first; i <= last; ++i) {
    const Run r = m_runs[i];
    const bool empty = RunEnd(i) == r.start;
    if (empty && !(i + 1 == m_runs.size() && out == 0)) continue;  // an empty text keeps its one run
    if (out > 0 && m_runs[out - 1].format == r.format) continue;
    m_runs[out++] = r;
  }
  m_runs.erase(m_runs.begin() + static_cast<std::ptrdiff_t>(out), m_runs.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  m_runs.front().start = 0;
}

// Ids here index this object's own formats, not the table in Runs. m_known counts how many of them
// are already in m_ids; of duplicates, the first index is kept.
std::uint32_t Styled::Id(const Format& f) {
  // Formats put in by hand are learnt first.
  for (; m_known < formats.size(); ++m_known) m_ids.try_emplace(formats[m_known], static_cast<std::uint32_t>(m_known));
  auto [it, added] = m_ids.try_emplace(f, static_cast<std::uint32_t>(formats.size()));
  if (added) {
    formats.push_back(f);
    ++m_known;
  }
  return it->second;
}

void Styled::Add(const std::wstring& more, const Format& f) {
  if (more.empty()) return;
  // The run is added before the text grows, because its start is the old length. Text in the same
  // format as the last run needs no new one.
  if (runs.empty() || !(formats[runs.back().format] == f)) runs.push_back(Run{text.size(), Id(f)});
  text += more;
}

void Styled::Add(wchar_t ch, const Format& f) {
  if (runs.empty() || !(formats[runs.back().format] == f)) runs.push_back(Run{text.size(), Id(f)});
  text += ch;
}

bool HasLoneBreak(std::wstring_view text) {
  // Every CR and every LF is in a CR LF exactly when there are as many of each as of pairs: counts the
  // compiler does many characters at a time (each appended line starts with a break, so an early way out
  // would not come early).
  const std::size_t n = text.size();
  if (n == 0) return false;
  const wchar_t* t = text.data();
  // Counted in 32 bits a block at a time (the compiler's lanes), summed in 64.
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  // The last character is counted ahead, since the loop looks at t[i + 1] and must stop one short.
  // That look ahead also catches a pair split between blocks. For "a\r\nb\n" the counts are cr 1,
  // lf 2, pairs 1: a lone break.
  std::size_t cr = t[n - 1] == L'\r', lf = t[n - 1] == L'\n', pairs = 0;
  for (std::size_t at = 0; at + 1 < n; at += kBlock) {
    const std::size_t end = std::min(n - 1, at + kBlock);
    std::uint32_t blockCr = 0, blockLf = 0, blockPairs = 0;
    for (std::size_t i = at; i < end; ++i) {
      blockCr += t[i] == L'\r';
      blockLf += t[i] == L'\n';
      blockPairs += (t[i] == L'\r') & (t[i + 1] == L'\n');
    }
    cr += blockCr;
    lf += blockLf;
    pairs += blockPairs;
  }
  return cr != pairs || lf != pairs;
}

// Turns each lone CR or LF into CR LF and leaves existing pairs alone, so a second pass changes
// nothing. CR CR LF becomes two breaks.
std::wstring NormalizeBreaks(std::wstring_view text) {
  if (!HasLoneBreak(text)) return std::wstring(text);
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\r') {
      out += L"\r\n";
      if (i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    } else if (c == L'\n') {
      out += L"\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace plat::comctl::rich

namespace plat::comctl {

namespace {

bool Blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == 0xA0; }

// Only the text is folded, so prefix must be given in lower case.
bool StartsWithNoCase(const std::wstring& text, std::size_t at, std::size_t end, const wchar_t* prefix) {
  for (std::size_t i = 0; prefix[i]; ++i)
    if (at + i >= end || static_cast<wchar_t>(std::towlower(static_cast<wint_t>(text[at + i]))) != prefix[i]) return false;
  return true;
}

// The length of the link prefix at text[at], 0 when none starts there.
std::size_t PrefixAt(const std::wstring& text, std::size_t at, std::size_t end) {
  for (const wchar_t* p : {L"https:", L"http:", L"ftp:", L"mailto:", L"www."})
    if (StartsWithNoCase(text, at, end, p)) return std::char_traits<wchar_t>::length(p);
  return 0;
}

bool Opening(wchar_t c) { return c == L'(' || c == L'<' || c == L'[' || c == L'{' || c == L'"' || c == L'\''; }
bool Closing(wchar_t c) {
  return c == L'.' || c == L',' || c == L';' || c == L':' || c == L'!' || c == L'?' || c == L')' || c == L'>' ||
         c == L']' || c == L'}' || c == L'"' || c == L'\'';
}

}  // namespace

std::vector<LinkRange> FindLinks(const std::wstring& text, std::size_t from, std::size_t to) {
  std::vector<LinkRange> links;
  const std::size_t n = text.size();
  to = std::min(to, n);
  if (from > to) return links;
  // Links hold no blanks: the words that overlap [from, to) are all there is to look at.
  std::size_t i = from;
  while (i > 0 && !Blank(text[i - 1])) --i;
  // An empty range is a position: it finds the link with at <= from < end.
  while (i < n && (i < to || (i == to && from == to))) {
    while (i < n && Blank(text[i])) ++i;
    if (i >= n || i > to || (i == to && from != to)) break;
    std::size_t wordEnd = i;
    while (wordEnd < n && !Blank(text[wordEnd])) ++wordEnd;
    std::size_t at = i;
    while (at < wordEnd && Opening(text[at])) ++at;
    const std::size_t prefix = PrefixAt(text, at, wordEnd);
    if (prefix > 0) {
      std::size_t end = wordEnd;
      while (end > at + prefix && Closing(text[end - 1])) --end;
      // Overlap is tested again on the trimmed link, as the range may touch only the punctuation
      // cut from the word.
      if (end > at + prefix && end > from && (at < to || (from == to && at <= to)))
        links.push_back(LinkRange{at, end});
    }
    i = wordEnd;
  }
  return links;
}

}  // namespace plat::comctl
