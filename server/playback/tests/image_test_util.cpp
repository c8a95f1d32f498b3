/*
 * Turns image files into lists of text lines, so that tests can compare whole recordings as
 * strings. One path runs a Python script and splits its output; the other reads the file with the
 * project's own items, whose callbacks append a line as they fire. Both write packets and times as
 * text, with times in one fixed-width form. Lines keep the order in which they were produced,
 * which lets tests check the order of segments as well as their content.
 */
#include "server/playback/tests/image_test_util.h"

#include <fmt/format.h>

#include <sstream>

#include "common/stream/src/stream.h"
#include "tests/command.h"
#include "tests/hex.h"

namespace q7::testing {

namespace {
std::string Script() { return std::string(Q7_TEST_SOURCE_DIR) + "/tests/q7img.py"; }
}  // namespace

std::string TimeText(const CSystemTime& t) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(),
                     t.GetMinute(), t.GetSecond(), t.GetMilliseconds());
}

// Fields are narrowed to WORD unchecked, so callers must pass a real calendar date.
CSystemTime MakeTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = static_cast<WORD>(second);
  st.wMilliseconds = static_cast<WORD>(ms);
  CSystemTime time;
  time.Assign(st);
  // Through the file time once, so the day of the week is filled in as the writer stores it.
  time.FromFileTime(time.ToFileTime());
  return time;
}

// The result is whatever the command printed, so a failure also arrives as text and shows up in
// the comparison. Empty output gives an empty list.
std::vector<std::string> PythonRead(const std::filesystem::path& file) {
  const std::string out =
      q7test::RunCommand("python3 " + q7test::ShellQuote(Script()) + " read " + q7test::ShellQuote(file.string()));
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Matches the start of the line as plain text: "prop" picks every property, "prop end_time" just
// the one.
std::vector<std::string> Only(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

bool PythonFixture(const std::string& name, const std::filesystem::path& file) {
  // Success means empty output, so the script's fixture command must print nothing when it works.
  return q7test::RunCommand("python3 " + q7test::ShellQuote(Script()) + " fixture " + name + " " +
                            q7test::ShellQuote(file.string())) == "";
}

std::string HexOf(const std::uint8_t* bytes, std::size_t count) { return q7test::Hex(bytes, count); }

void CHookLog::Attach(stream::CImageItem& root) {
  // The callbacks hold a pointer to this log, so it must outlive them or they must be cleared
  // first.
  root.packetCallback = [this](const CSystemTime& time, const std::uint8_t* bytes, std::size_t count) {
    lines.push_back("packet " + TimeText(time) + " " + HexOf(bytes, count));
  };
  root.metaDataCallback = [this](const stream::Bytes& bytes) { lines.push_back(fmt::format("metadata {}", bytes.size())); };
  root.streamIdCallback = [this](const stream::Bytes& bytes) {
    lines.push_back("stream_id " + HexOf(bytes.data(), bytes.size()));
  };
  root.segmentCallback = [this](const CSystemTime& begin, const CSystemTime& end) {
    lines.push_back("segment " + TimeText(begin) + " " + TimeText(end));
  };
}

std::vector<std::string> ReadWithHooks(const std::filesystem::path& file, stream::CImageItem* root) {
  stream::CImageItem* own = root;
  if (own == nullptr) {
    own = new stream::CImageItem();
    // Each branch takes one reference and the Release at the end gives it back: an item made here
    // goes then, while a caller's root lives on.
    own->AddRef();
  } else {
    own->AddRef();
  }
  CHookLog log;
  log.Attach(*own);
  vrn::stream::CFileStream in;
  // A file that cannot be opened yields no lines.
  if (in.Open(file.wstring(), vrn::stream::kGenericRead, vrn::stream::kOpenExisting)) own->CheckHeader(&in);
  // The log dies with this function, so a caller's root must not keep callbacks into it. They are
  // cleared before Release, after which the item may be gone.
  own->packetCallback = nullptr;
  own->metaDataCallback = nullptr;
  own->streamIdCallback = nullptr;
  own->segmentCallback = nullptr;
  own->Release();
  return log.lines;
}

}  // namespace q7::testing
