// Locale identifiers and the user's locale from the environment.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace plat {

// The user's locale name as the C library sees it (LC_ALL, LC_MESSAGES, LANG), e.g. "de_DE.UTF-8"; "C" when unset.
std::string UserLocaleName();
// ISO 639 language of the user's locale ("de"; "en" for the "C" and "POSIX" locales).
std::string UserLanguage();
// The Windows locale identifier of a POSIX locale name ("de_DE.UTF-8" -> 0x0407); en-US for unknown names.
LCID LcidFromLocaleName(const std::string& posixName);
// The POSIX name ("de_DE") of a Windows locale identifier; empty when unknown.
std::string LocaleNameFromLcid(LCID lcid);
LCID UserDefaultLcid();

}  // namespace plat
