// Locales of settings documents. Documents record C-runtime locale names of
// the Windows form ("English_United States.1252"); on this system they map to
// and from POSIX locales ("en_US.UTF-8") through one table. Numbers are written
// in the "C" locale whatever the user's settings.
#pragma once

#include <locale.h>

#include <string>

#include "platform/base/types.h"

struct IChunkReader;

namespace Storage {

// The process-wide "C" locale object and its name (those of the application
// helpers), made once and never changed.
locale_t DefaultLocale();
const char* DefaultLocaleName();

// The C-runtime name of a Windows locale id: English language name, "_" and
// English country name, "." and the ANSI code page ("German_Germany.1252").
// Unknown ids give the name of en-US.
std::wstring GetLocaleName(LCID lcid);
// The POSIX base name ("de_DE") of a C-runtime name, a POSIX name or a bare
// language name ("German"); empty when the table does not know it. "C" and
// "POSIX" map to themselves.
std::string PosixLocaleFromCrtName(const std::string& name);

// A locale object made for a document's locale name; null when no installed
// locale answers to it, and numbers then parse in the thread's current locale.
class LocaleHolder {
 public:
  explicit LocaleHolder(std::string name);
  ~LocaleHolder();
  LocaleHolder(const LocaleHolder&) = delete;
  LocaleHolder& operator=(const LocaleHolder&) = delete;
  const std::string& name() const { return m_name; }
  locale_t get() const { return m_locale; }

 private:
  std::string m_name;
  locale_t m_locale = nullptr;
};

// Switches the calling thread (only) to the locale a chunk's "Locale"
// attribute names, until the object is destroyed; changed() is false when the
// chunk names none or no installed locale answers to it.
class ScopedDocumentLocale {
 public:
  explicit ScopedDocumentLocale(IChunkReader& chunk);
  ~ScopedDocumentLocale();
  ScopedDocumentLocale(const ScopedDocumentLocale&) = delete;
  ScopedDocumentLocale& operator=(const ScopedDocumentLocale&) = delete;
  bool changed() const { return m_previous != nullptr; }

 private:
  locale_t m_locale = nullptr;
  locale_t m_previous = nullptr;
};

// The document locale of a chunk for the calling thread, as a guard: the
// thread's previous locale comes back when the result is destroyed.
inline ScopedDocumentLocale ApplyDocumentLocale(IChunkReader& chunk) { return ScopedDocumentLocale(chunk); }

}  // namespace Storage
