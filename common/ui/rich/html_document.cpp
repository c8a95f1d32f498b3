#include "common/ui/rich/html_document.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>

#include "common/app/byte_buffer.h"
#include "common/app/file_digest.h"
#include "common/app/helpers.h"
#include "platform/base/unicode.h"
#include "common/app/path_utils.h"
#include "platform/fs/file_system.h"
#include "platform/ui/drop_files.h"

namespace vrn::html {

std::wstring EditCommandScriptName(DWORD id) {
  static const auto* names = new std::map<DWORD, std::wstring>{
      {IDM_SELECTALL, L"selectAll"},
      {IDM_CUT, L"cut"},
      {IDM_COPY, L"copy"},
      {IDM_PASTE, L"paste"},
      {IDM_DELETE, L"delete"},
      {IDM_UNDO, L"undo"},
      {IDM_REDO, L"redo"},
      {IDM_BOLD, L"bold"},
      {IDM_ITALIC, L"italic"},
      {IDM_SUPERSCRIPT, L"superscript"},
      {IDM_SUBSCRIPT, L"subscript"},
      {IDM_INDENT, L"indent"},
      {IDM_OUTDENT, L"outdent"},
      {IDM_ORDERLIST, L"insertOrderedList"},
      {IDM_UNORDERLIST, L"insertUnorderedList"},
      {IDM_REMOVEFORMAT, L"removeFormat"},
      {IDM_HORIZONTALLINE, L"insertHorizontalRule"},
      {IDM_FONTSIZE, L"fontSize"},
      {IDM_BACKCOLOR, L"backColor"},
      {IDM_FORECOLOR, L"foreColor"},
      {IDM_BLOCKFMT, L"formatBlock"},
      {IDM_JUSTIFYLEFT, L"justifyLeft"},
      {IDM_JUSTIFYRIGHT, L"justifyRight"},
      {IDM_JUSTIFYCENTER, L"justifyCenter"},
  };
  auto it = names->find(id);
  return it == names->end() ? std::wstring() : it->second;
}

const std::vector<std::wstring>& BlockFormatNames() {
  static const auto* names = new std::vector<std::wstring>{
      L"Normal",    L"Formatted", L"Address",   L"Heading 1", L"Heading 2",
      L"Heading 3", L"Heading 4", L"Heading 5", L"Heading 6"};
  return *names;
}

std::wstring ColorText(COLORREF color) {
  wchar_t buf[8];
  std::swprintf(buf, 8, L"#%02x%02x%02x", static_cast<unsigned>(color & 0xFF),
                static_cast<unsigned>((color >> 8) & 0xFF), static_cast<unsigned>((color >> 16) & 0xFF));
  return buf;
}

namespace {

// What ECMAScript's "." does not match: \n, \r, U+2028, U+2029 (UTF-8 E2 80 A8/A9).
bool HasLineTerminator(const std::string& s, std::size_t from, std::size_t to) {
  for (std::size_t k = from; k < to; ++k) {
    const char c = s[k];
    if (c == '\n' || c == '\r') return true;
    if (static_cast<unsigned char>(c) == 0xE2 && k + 2 < s.size() && static_cast<unsigned char>(s[k + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[k + 2]) == 0xA8 || static_cast<unsigned char>(s[k + 2]) == 0xA9))
      return true;
  }
  return false;
}

}  // namespace

// The replacement of (<[^>]+class=)([^ >"]+)(.*?>) by $1"$2"$3, left to right without overlap, without the
// regex machine's recursion. A match starts at a "<"; its tag ends at the first ">" after it, since no part
// of the match before that ">" may hold one. Within, "class=" candidates go from the last to the first (the
// greedy [^>]+ backing off); a candidate needs a value of at least one character and no line terminator
// between the value and the ">". A "<" without a match moves the search on by one character.
std::string QuoteClassAttributesUtf8(const std::string& html) {
  std::string out;
  out.reserve(html.size() + html.size() / 64);
  std::size_t copied = 0;
  std::size_t i = html.find('<');
  while (i != std::string::npos) {
    const std::size_t close = html.find('>', i + 1);
    if (close == std::string::npos) break;  // no ">" after here: no more matches
    bool matched = false;
    // "<", one character at least, "class=", a value character at least, then the ">".
    if (close >= i + 9) {
      for (std::size_t at = html.rfind("class=", close - 7); at != std::string::npos && at > i + 1;
           at = at == 0 ? std::string::npos : html.rfind("class=", at - 1)) {
        const std::size_t valueStart = at + 6;
        std::size_t valueEnd = valueStart;
        while (valueEnd < close && html[valueEnd] != ' ' && html[valueEnd] != '"') ++valueEnd;
        if (valueEnd == valueStart || HasLineTerminator(html, valueEnd, close)) continue;
        out.append(html, copied, valueStart - copied);
        out += '"';
        out.append(html, valueStart, valueEnd - valueStart);
        out += '"';
        out.append(html, valueEnd, close + 1 - valueEnd);
        copied = close + 1;
        matched = true;
        break;
      }
    }
    i = html.find('<', matched ? close + 1 : i + 1);
  }
  out.append(html, copied, std::string::npos);
  return out;
}

std::int64_t GetFileLength(const std::wstring& path) {
  struct stat st {};
  if (::stat(plat::WideToNativePath(path).c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool GetImageMimeType(const std::wstring& path, std::wstring& mime) {
  const std::size_t slash = path.find_last_of(L'/');
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of(L'.');
  std::wstring ext = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
  TrimChar(ext, L'.');
  struct stat st {};
  if (::stat(plat::WideToNativePath(path).c_str(), &st) != 0) return false;
  std::wstring type;
  if (ext == L"png" || ext == L"gif" || ext == L"jpeg")
    type = ext;
  else if (ext == L"jpg")
    type = L"jpeg";
  else
    return false;
  mime = L"image/" + type;
  return static_cast<std::uint64_t>(GetFileLength(path)) <= kMaxPictureBytes;
}

bool BuildImageTag(const std::vector<std::uint8_t>& bytes, const std::wstring& mime, std::wstring& out) {
  std::string base64;
  if (!Base64EncodeBytes(bytes, base64)) return false;
  out += L"<img src=\"data:";
  out += mime;
  out += L";base64,";
  out += plat::Utf8ToWideString(base64);
  out += L"\"></img>";
  return true;
}

bool MakeImageTag(const std::wstring& path, std::wstring& out) {
  std::wstring mime;
  if (!GetImageMimeType(path, mime)) return false;
  // Only a regular file, opened without waiting on a FIFO; the size is checked again on what was read,
  // for a file that grew since.
  plat::UniqueFd fd = plat::OpenRegularFile(plat::WideToNativePath(path));
  if (!fd.Valid()) return false;
  ByteBuffer bytes;
  if (!ReadHandleContents(bytes, fd.Get(), kMaxPictureBytes + 1) || bytes.size() > kMaxPictureBytes) return false;
  return BuildImageTag(bytes, mime, out);
}

bool GetDroppedFiles(IDataObject* data, std::vector<std::wstring>& files) {
  files.clear();
  IEnumFORMATETC* formats = nullptr;
  if (!data || FAILED(data->EnumFormatEtc(DATADIR_GET, &formats)) || !formats) return false;
  FORMATETC format{};
  while (formats->Next(1, &format, nullptr) == S_OK) {
    STGMEDIUM medium{};
    if (format.cfFormat != CF_HDROP || FAILED(data->GetData(&format, &medium))) continue;
    const UINT count = DragQueryFileW(medium.hGlobal, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      std::wstring name(DragQueryFileW(medium.hGlobal, i, nullptr, 0) + 1, L'\0');
      name.resize(DragQueryFileW(medium.hGlobal, i, name.data(), static_cast<UINT>(name.size())));
      files.push_back(std::move(CanonicalizePath(name)));
    }
    ReleaseStgMedium(&medium);
  }
  formats->Release();
  return !files.empty();
}

}  // namespace vrn::html
