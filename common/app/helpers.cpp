/*
 * Gives out process-wide objects and does small edits on values and texts. The locale, the random
 * engine and its mutex are function-local statics, so each is made once even when threads race for
 * the first call. The text helpers change their argument in place.
 */
#include "common/app/helpers.h"

#include <ctime>
#include <tomcrypt.h>

#include "common/app/path_utils.h"

const wchar_t* TempFilePrefix() { return L"VRN"; }

namespace {

struct CLocaleHolder {
  // Null when newlocale fails; CLocale then returns null and the destructor has nothing to free.
  locale_t loc = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
  ~CLocaleHolder() {
    if (loc) ::freelocale(loc);
  }
};

}  // namespace

locale_t CLocale() {
  static CLocaleHolder holder;
  return holder.loc;
}

const char* CLocaleName() { return "C"; }

std::mt19937& ProcessRandomEngine() {
  static std::mt19937 engine(static_cast<std::uint32_t>(std::time(nullptr)));
  return engine;
}

std::mutex& ProcessRandomMutex() {
  static std::mutex mutex;
  return mutex;
}

std::uint32_t DrawProcessRandom() {
  std::lock_guard<std::mutex> lock(ProcessRandomMutex());
  return static_cast<std::uint32_t>(ProcessRandomEngine()());
}

std::wstring& AssignPath(std::wstring& path, const wchar_t* text) { return SetCanonicalPath(path, text); }

// A null pointer is ignored. With lower above upper the result is upper, since that test comes
// last.
void Clamp(std::int32_t* value, std::int32_t lower, std::int32_t upper) {
  if (!value) return;
  if (*value < lower) *value = lower;
  if (*value > upper) *value = upper;
}

void ToLowerAscii(std::wstring& text) {
  for (auto& ch : text)
    if (ch >= L'A' && ch <= L'Z') ch = wchar_t(ch + (L'a' - L'A'));
}

// A text made only of ch gives npos, and erase then empties it.
void TrimLeftChar(std::wstring& text, wchar_t ch) { text.erase(0, text.find_first_not_of(ch)); }

void TrimRightChar(std::wstring& text, wchar_t ch) {
  auto last = text.find_last_not_of(ch);
  text.erase(last == std::wstring::npos ? 0 : last + 1);
}

void TrimChar(std::wstring& text, wchar_t ch) {
  TrimLeftChar(text, ch);
  TrimRightChar(text, ch);
}

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  // An empty from would be found again at every step, and the loop would not stop.
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool Base64EncodeBytes(const std::vector<std::uint8_t>& bytes, std::string& out) {
  out.clear();
  if (bytes.empty()) return true;
  if (bytes.size() > kMaxBase64Input) return false;
  // Four characters for each group of up to three bytes, plus the encoder's terminating zero. The
  // single byte 'A' gives 5; the encoder sets length to 4 for "QQ==", and stripping the padding
  // leaves "QQ".
  unsigned long length = 4 * ((bytes.size() + 2) / 3) + 1;
  std::string buffer(length, '\0');
  if (base64_encode(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(buffer.data()), &length) != CRYPT_OK)
    return false;
  buffer.resize(length);
  while (!buffer.empty() && buffer.back() == '=') buffer.pop_back();
  out = std::move(buffer);
  return true;
}
