// Helpers of the image-file tests: the independent Python reader and writer, and the hooks of a
// reader written down as lines in the order they ran.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "server/runtime/system_time.h"
#include "server/playback/image_items.h"

namespace q7::testing {

// "YYYY-MM-DDTHH:MM:SS.mmm".
std::string TimeText(const CSystemTime& time);
CSystemTime MakeTime(int year, int month, int day, int hour, int minute, int second, int ms);

// The Python reader's lines for a file ("root <length> <size>", "prop ...", "data ...", "packet ...",
// "metadata ...", "stream_id ..."; see tests/q7img.py), or one line with the failure.
std::vector<std::string> PythonRead(const std::filesystem::path& file);
// Those lines that start with the prefix.
std::vector<std::string> Only(const std::vector<std::string>& lines, const std::string& prefix);
// Writes one of the Python writer's fixtures; false when python3 failed.
bool PythonFixture(const std::string& name, const std::filesystem::path& file);

// Every hook of a root reports into the lines: "packet <time> <hex>", "metadata <length>",
// "stream_id <hex>", "segment <begin> <end>".
struct CHookLog {
  std::vector<std::string> lines;
  void Attach(stream::CImageItem& root);
};

// Reads a file with all hooks set (and whatever the caller set before): the hook lines.
std::vector<std::string> ReadWithHooks(const std::filesystem::path& file, stream::CImageItem* root = nullptr);

std::string HexOf(const std::uint8_t* bytes, std::size_t count);

}  // namespace q7::testing
