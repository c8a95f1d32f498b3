// The private key that opens protected logged data. It is no part of the
// program: the installation supplies it as the file "q7-decryption.key" beside
// the machine's registry hive, holding the base64 text of the key's private
// export (white space around the text is ignored).
#pragma once

#include <filesystem>
#include <string_view>

#include "common/stream/src/keys.h"

namespace vrn::stream {

inline constexpr const char* kDecryptionKeyFileName = "q7-decryption.key";

// Decodes the base64 text and imports it. True only for a private key; on
// failure the key is empty.
bool LoadDecryptionKey(std::string_view base64Text, CKey& key);

// Where the setting lives: /etc/voren/q7-decryption.key, or the same name in
// $VOREN_REGISTRY_DIR when that is set.
std::filesystem::path DecryptionKeyFile();

// Loads the setting. A missing or unreadable file, or text that is no private
// key, leaves the key empty and logs one warning naming the file; a file that
// group or others may read is loaded and warned about. Key text is never logged.
bool LoadConfiguredDecryptionKey(CKey& key);

}  // namespace vrn::stream
