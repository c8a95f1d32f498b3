// What q7 records is what the recordings catalogue lists: q7 records the simulator twice into the image
// folder of a temporary home, and a context of this process, on the same preferences and metadata cache,
// scans that folder through its catalogue. The files are read by the independent Python reader.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/app/pref.h"
#include "server/catalogue/image_db.h"
#include "server/core/context.h"
#include "server/playback/image_items.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/core/core_fixtures.h"
#include "tests/free_port.h"
#include "tests/pipeline/prefs_scope.h"
#include "tests/temp_home.h"
#include "tests/wait.h"

namespace fs = std::filesystem;

namespace {

// Runs the built q7 as a child process twice, then checks the database that an in-process scan
// fills against values worked out without it. The fixture saves the folder preferences, writes a
// configuration and drives each run by watching its recording and its status route. The test then
// scans, and builds one expected text row per recording from the Python reader, md5sum and the
// file's path. The sqlite3 command line must print exactly those rows. Both runs must have ended
// before the scan starts, and the scan before the database is queried.
constexpr const char* kExportId = "0A1B2C3D-0000-4000-8000-00000000CA7A";
const std::string kReader = std::string(Q7_TEST_SOURCE_DIR) + "/tests/q7img.py";

// Looks for q7 in the directory of the running test binary, so the working directory doesn't
// matter.
std::string Program() { return fs::read_symlink("/proc/self/exe").parent_path() / "q7"; }

// The lines returned keep their prefix, so a caller that parses one has to cut it off first.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

std::string Reader(const fs::path& file) {
  return q7test::RunCommand("timeout 20 python3 " + q7test::ShellQuote(kReader) + " read " + q7test::ShellQuote(file.string()));
}

// "YYYY-MM-DDTHH:MM:SS.mmm" (UTC) as a FILETIME count.
std::uint64_t FileTimeOf(const std::string& text) {
  // The fraction is read as a whole number of milliseconds, so it needs all three digits: ".250"
  // adds 2500000 ticks of 100 ns, but ".25" would add only 250000. Text without a fraction gives
  // 0.
  std::tm time{};
  const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &time);
  if (rest == nullptr || *rest != '.') return 0;
  // timegm reads the fields as UTC whatever the local time zone; the constant is the seconds from
  // 1601 to 1970. "1970-01-01T00:00:01.250" becomes 11644473601 seconds and then
  // 116444736012500000.
  const std::int64_t seconds = timegm(&time) + 11644473600LL;
  return static_cast<std::uint64_t>(seconds) * 10000000ULL + std::stoull(rest + 1) * 10000ULL;
}

// sqlite3 by default prints a row per line with "|" between columns, the form in which the test
// builds its expected text.
std::string Sqlite(const fs::path& file, const std::string& sql) {
  return q7test::RunCommand("timeout 20 sqlite3 " + q7test::ShellQuote(file.string()) + " " + q7test::ShellQuote(sql));
}

class CatalogueRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(Program().c_str(), X_OK) != 0) GTEST_SKIP() << Program() << " is not built";
    for (const auto& [key, folder] : {std::pair{"Voren.QM.Directories.TelemetryImageFolder", "images"},
                                      std::pair{"Voren.QM.Directories.TelemetryTempFolder", "temp"},
                                      std::pair{"Voren.QM.Directories.MetaDataFolder", "meta"}}) {
      prefs->SetString(key, (home / folder).wstring());
      prefs->Save(key, kPrefHiveUser);  // into the registry of the temporary home, where q7 reads it
    }
    fs::create_directories(home / "temp");
  }

  // A simulator item that records its input, on a channel file that carries one detail.
  fs::path WriteConfig() {
    std::string channels = q7test::ReadFile(fs::path(Q7_EXAMPLES_DIR) / "simulator-channels.xml");
    const std::string end = " </Telemetry>";
    // Goes in before the first closing tag that has exactly one leading space. If the example file
    // loses that form, find returns npos and insert throws.
    channels.insert(channels.find(end), "  <Details>\n   <Detail Name=\"Driver\" Value=\"D1\"/>\n  </Details>\n");
    const fs::path channelFile = home / "channels.xml";
    q7test::WriteFile(channelFile, channels);
    const fs::path config = home / "recording.q7cfg";
    q7test::WriteFile(config, std::string("<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items>") +
                                  "<Item Name=\"Sim\"><Input ExportId=\"" + kExportId + "\" Recording=\"1\">" +
                                  "<Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>" +
                                  "<Transport id=\"Voren.Simulator\"><Settings chandesc=\"" + channelFile.string() +
                                  "\"/></Transport></Input><Outputs/></Item></Items></Telemetry>\n");
    return config;
  }

  // One run of q7 until its new recording holds the channel document, then SIGTERM, which closes the file.
  void RecordOnce(const fs::path& config) {
    // Recordings are looked for in a subfolder named by the input's ExportId, so the configuration
    // and this path must use the same constant.
    const fs::path folder = home / "images" / kExportId;
    // The second run finds the first run's file here, already with its metadata; without this set
    // the wait below would end at once on the old recording.
    std::set<fs::path> before;
    if (fs::is_directory(folder))
      for (const auto& entry : fs::directory_iterator(folder)) before.insert(entry.path());
    const int port = q7test::FreeTcpPort();
    q7test::ScopedChild q7;
    q7.process = q7test::StartWithOutput(Program(), {"-f", config.string(), "-p", std::to_string(port)});
    ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "Server started")) << q7.text;
    ASSERT_TRUE(q7test::WaitUntil([&] {
      if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
          if (before.count(entry.path()) == 0 && !Lines(Reader(entry.path()), "metadata ").empty()) return true;
      return false;
    })) << q7test::ReadOutputFor(q7.process.fd, q7.text, 500);
    // Ten packets more, so that the closing data segment holds some: the input's count ("packets": "n"
    // in the one item's tree) read off the status route.
    const std::string items = "curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(port) + "/ui/Items";
    // atoll stops at the closing quote, so "packets": "42" gives 42. A missing key gives -1, which
    // the assertion below tells apart from a true count of 0.
    const auto count = [&] {
      const std::string text = q7test::RunCommand(items);
      const std::string key = "\"packets\": \"";
      const std::size_t at = text.find(key);
      return at == std::string::npos ? -1LL : std::atoll(text.c_str() + at + key.size());
    };
    const long long atMetadata = count();
    long long now = atMetadata;
    ASSERT_GE(atMetadata, 0) << q7test::RunCommand(items);
    // The condition stores each count in now, so a failure prints the last one seen. With 7
    // packets at the metadata, the wait ends at 17 or more.
    EXPECT_TRUE(q7test::WaitUntil([&] { return (now = count()) >= atMetadata + 10; }, q7test::kWaitLimit,
                                  std::chrono::milliseconds(10)))
        << atMetadata << " packets at the metadata, " << now << " now";
    kill(q7.process.pid, SIGTERM);
    // A q7 that the signal kills outright fails the next check, since WIFEXITED holds only for a
    // process that exits by itself.
    const int status = q7.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << q7.text;
  }

  // Declared before prefs, so the home is set up first and outlives it.
  q7test::TempHome home;
  q7::testing::CPrefsScope prefs;
};

}  // namespace

TEST_F(CatalogueRun, TheRecordingsOfTwoRunsAreCataloguedWithTheirDetailsAndTimes) {
  const fs::path config = WriteConfig();
  RecordOnce(config);
  RecordOnce(config);
  const fs::path images = home / "images";
  const fs::path file = images / "TelemetryImages.db";
  EXPECT_FALSE(fs::exists(file));  // q7 opens no catalogue until the recordings browser asks

  q7::stream::RegisterImageFileItems();
  q7::CContext::Services services;
  services.openImageDB = [](const std::wstring& folder) -> std::shared_ptr<q7::IImageDB> {
    return q7::CImageDB::Create(folder, false);
  };
  q7::CContext context(std::move(services));
  context.GetIOService().Start();
  auto catalogue = std::dynamic_pointer_cast<q7::CImageDB>(context.GetImageDB(images.wstring()));
  ASSERT_NE(catalogue, nullptr);
  catalogue->StartScan();
  ASSERT_TRUE(q7test::WaitUntil([&] { return !catalogue->IsScanning(); }));

  std::vector<fs::path> recorded;
  for (const auto& entry : fs::directory_iterator(images / kExportId)) recorded.push_back(entry.path());
  // Directory order is unspecified. Both files share one folder, so sorting by path gives the
  // order that ORDER BY f.Name gives the rows.
  std::sort(recorded.begin(), recorded.end());
  ASSERT_EQ(recorded.size(), 2u);
  std::string expected, read;
  for (const fs::path& path : recorded) {
    // Collected only to be printed if the comparison fails.
    read += Reader(path) + "\n";
    const std::vector<std::string> data = Lines(Reader(path), "data ");
    ASSERT_FALSE(data.empty()) << path;
    // Cuts off "data " and leaves the segment's begin and end times. The recording runs from the
    // first segment's begin to the last one's end.
    std::istringstream first(data.front().substr(5)), last(data.back().substr(5));
    std::string begin, end, ignored;
    first >> begin;
    last >> ignored >> end;
    if (!expected.empty()) expected += "\n";
    // The fields follow the column order of the SELECT below. md5sum prints 32 hex digits before
    // the file name, hence the substr.
    expected += "./" + std::string(kExportId) + "/" + path.filename().string() + "|" +
                q7test::RunCommand("md5sum " + q7test::ShellQuote(path.string())).substr(0, 32) + "|D1|" +
                std::to_string(FileTimeOf(begin)) + "|" + std::to_string(FileTimeOf(end)) + "|" + path.string();
  }
  // A subquery for one column: r is the outer query's recording, and {} gives way to the keyword.
  // The keyword lands inside single quotes unescaped, so it must contain none.
  const std::string detail = "(SELECT d.Value FROM RecordingDetails d, Keywords k WHERE d.RecordingId = r.Id AND "
                             "d.KeywordId = k.Id AND k.Keyword = '{}')";
  auto Detail = [&](const std::string& keyword) { return std::string(detail).replace(detail.find("{}"), 2, keyword); };
  EXPECT_EQ(Sqlite(file, "SELECT f.Name, f.Hash, " + Detail("Driver") + ", r.Begin, " + Detail("RecordingEnd (Q7)") +
                             ", " + Detail("RecordingName (Q7)") +
                             " FROM Files f, Recordings r WHERE r.FileId = f.Id ORDER BY f.Name;"),
            expected)
      << read << Sqlite(file, "SELECT * FROM Files; SELECT * FROM Recordings;");
  // The join above drops a file that has no recording; this count would still show it.
  EXPECT_EQ(Sqlite(file, "SELECT count(*) FROM Files;"), "2");
  catalogue.reset();
  context.GetIOService().Stop();
}
