// Text that arrives in code page 437 and is handed out as UTF-8, converted once.
#pragma once

#include <optional>
#include <string>

class Utf8TextCache {
 public:
  // The text is converted to wide characters at once; a null or empty text gives none.
  explicit Utf8TextCache(const char* cp437Text);
  // The zero-terminated UTF-8 form, made on the first request; null when there is no text.
  const char* GetUtf8();
  // The wide form; null when there is no text.
  const wchar_t* GetWide() const { return m_wide ? m_wide->c_str() : nullptr; }

 private:
  std::optional<std::wstring> m_wide;
  std::optional<std::string> m_utf8;
};
