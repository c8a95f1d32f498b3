/*
 * The constructor fills the wide form and GetUtf8 derives the UTF-8 form from it once, so later
 * calls return the same stored text.
 */
#include "common/app/text_cache.h"

#include <cstring>

#include "platform/base/unicode.h"

Utf8TextCache::Utf8TextCache(const char* cp437Text) {
  if (!cp437Text) return;
  std::wstring wide;
  plat::AppendCodePageAsWide(cp437Text, std::strlen(cp437Text), plat::CP_437, wide);
  if (!wide.empty()) m_wide = std::move(wide);
}

const char* Utf8TextCache::GetUtf8() {
  if (m_utf8) return m_utf8->c_str();
  if (!m_wide) return nullptr;
  m_utf8 = plat::WideToUtf8String(*m_wide);
  return m_utf8->c_str();
}
