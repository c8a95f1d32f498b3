// The details a catalogue stores for a logged-data file written by tests/ld_fixture.py, and the hash by
// which it tells a changed file, checked against Python's zlib.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/app/conversion.h"
#include "common/ld/src/ld_details.h"
#include "tests/command.h"
#include "tests/ld_fixture.h"
#include "tests/log_capture/log_capture.h"
#include "tests/temp_home.h"

namespace {

// Each test writes a logged-data file into its own temporary folder, then either reads its details
// back through Read or hashes it with ComputeFileHash. Read turns the stored details into a plain
// map of UTF-8 values and also checks whether reading was meant to succeed. The hash tests take
// PythonHash as the independent answer, so both sides must cover the same bytes in the same order.
class LdDetails : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& name, const std::string& json) {
    const std::filesystem::path path = dir / name;
    EXPECT_EQ(q7test::WriteLdFixtures({{path.string(), json}}), "");
    return path;
  }
  std::map<std::string, std::string> Read(const std::filesystem::path& path, bool expected = true) {
    ld::CFileDetails details;
    EXPECT_EQ(details.Read(path.wstring()), expected) << path;
    std::map<std::string, std::string> out;
    details.ForEach([&](const std::string& k, const std::wstring& v) { out[k] = WideToUtf8(v); });
    return out;
  }
  // What Python's zlib makes of the first 128 KiB and the companion.
  std::string PythonHash(const std::filesystem::path& path) {
    // 131072 is 128 * 1024. The companion is found by swapping the extension for .ldx, and its
    // bytes follow the file's own in one checksum. The format 08X pads to eight upper-case digits,
    // so the two hashes can be compared as text.
    const std::string script =
        "import sys, zlib, os\n"
        "p = sys.argv[1]\n"
        "data = open(p, 'rb').read(131072)\n"
        "x = os.path.splitext(p)[0] + '.ldx'\n"
        "data += open(x, 'rb').read() if os.path.exists(x) else b''\n"
        "print(format(zlib.crc32(data), '08X'), end='')\n";
    return q7test::RunCommand("timeout 20 python3 -c " + q7test::ShellQuote(script) + " " +
                              q7test::ShellQuote(path.string()));
  }

  q7test::TempDir dir;
};

TEST_F(LdDetails, DerivesSizeDateAndYearFromTheHeader) {
  // The patch puts one byte at offset 1572863, which makes the file 1572864 bytes long, or 1.5 *
  // 1048576. The header's date has the day first, so 05/11/2013 must come back as 2013-11-05.
  const auto path = Write("big.ld", R"({"date": "05/11/2013", "time": "09:05:07", "driver": "Ann",
      "event": {"event": "Test", "venue": {"venue": "Hill", "vehicle": {"id": "V7", "desc": "Blue"}}},
      "patch": [{"at": 1572863, "hex": "00"}]})");
  ASSERT_EQ(std::filesystem::file_size(path), 1572864u);
  const auto details = Read(path);
  EXPECT_EQ(details.at("FileSize"), "1.5 Mb");
  EXPECT_EQ(details.at("DateTime"), "2013-11-05 09:05:07");
  EXPECT_EQ(details.at("Log Date"), "2013-11-05");
  EXPECT_EQ(details.at("Log Time"), "09:05:07");
  EXPECT_EQ(details.at("Year"), "2013");
  EXPECT_EQ(details.at("Driver"), "Ann");
  EXPECT_EQ(details.at("Event"), "Test");
  EXPECT_EQ(details.at("Vehicle Desc"), "Blue");
}

TEST_F(LdDetails, DatesTimesAndNumbersTakeTheirStoredForms) {
  ld::CFileDetails details;
  SYSTEMTIME time{};
  // 30 December 1899 is day zero of OLE automation dates, so this value counts as a time without a
  // date and must be stored as 07:08:09 alone.
  time.wYear = 1899;
  time.wMonth = 12;
  time.wDay = 30;
  time.wHour = 7;
  time.wMinute = 8;
  time.wSecond = 9;
  details.AddDateTime("Fitted", time);
  SYSTEMTIME bad{};
  bad.wYear = 2013;
  bad.wMonth = 2;
  // February has no 30th day. The entry is kept with an error text, and its 2013 must not reach
  // Year.
  bad.wDay = 30;
  details.AddDateTime("Broken", bad);
  SYSTEMTIME later{};
  later.wYear = 2014;
  later.wMonth = 5;
  later.wDay = 3;
  details.AddDateTime("Other", later);
  details.AddNumeric("Ratio", 3.14159, "", 2);
  // With no decimals 7.6 rounds to 8, and the unit is not part of the value that ForEach hands
  // out.
  details.AddNumeric("Whole", 7.6, "m", 0);
  // A name given twice keeps the later value, even when a text follows a number.
  details.AddText("Ratio", L"replaced");
  std::map<std::string, std::wstring> seen;
  std::vector<std::string> order;
  details.ForEach([&](const std::string& k, const std::wstring& v) {
    seen[k] = v;
    order.push_back(k);
  });
  EXPECT_EQ(seen.at("Fitted"), L"07:08:09");
  EXPECT_EQ(seen.at("Broken"), L"Invalid DateTime");
  EXPECT_EQ(seen.at("Other"), L"2014-05-03");
  EXPECT_EQ(seen.at("Year"), L"2014");  // only a real date sets the year
  EXPECT_EQ(seen.at("Ratio"), L"replaced");
  EXPECT_EQ(seen.at("Whole"), L"8");
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST_F(LdDetails, LogTimeAloneGivesNoDateTime) {
  // No header block: the companion alone brings a time.
  const auto path = Write("t.ld", R"({"header_at": 0, "companion":
      "<L><Layers><Details><DateTime Id='Log Time' Value='10:11:12'/></Details></Layers></L>"})");
  const auto details = Read(path);
  EXPECT_EQ(details.at("Log Time"), "10:11:12");
  EXPECT_EQ(details.count("DateTime"), 0u);
  EXPECT_EQ(details.count("Year"), 0u);
  EXPECT_EQ(details.count("FileSize"), 1u);
}

TEST_F(LdDetails, FilesWithoutALeadingBlockOrNotRegularFail) {
  q7::testing::CLogCapture log;
  const auto empty = dir / "empty.ld";
  std::ofstream(empty).close();
  Read(empty, false);
  const auto fifo = dir / "pipe.ld";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Read(fifo, false);  // refused at once, never waited on
  Read(dir / "missing.ld", false);
  // Three reads fail but only two lines carry this text; the missing file is checked by its own
  // message, whose code is the HRESULT for a file not found.
  EXPECT_EQ(q7::testing::CountLogLines(log, "whilst updating database"), 2u);
  EXPECT_EQ(q7::testing::CountLogLines(log, "Failed to open '" + (dir / "missing.ld").string() + "' [0x80070002]"),
            1u);
  EXPECT_EQ(ld::ComputeFileHash(fifo.wstring()), "");
  EXPECT_EQ(ld::ComputeFileHash((dir / "missing.ld").wstring()), "");
}

TEST_F(LdDetails, KeepsTheTwentyTwoKeywords) {
  const auto& keywords = ld::GetDetailKeywords();
  EXPECT_EQ(keywords.size(), 22u);
  for (const char* k : {"DateTime", "Device Serial", "FileSize", "Folder", "Total Laps", "Venue", "Year"})
    EXPECT_EQ(keywords.count(k), 1u) << k;
  EXPECT_EQ(keywords.count("Venue Comment"), 0u);
}

TEST_F(LdDetails, HashCoversTheFirst128KiBAndTheCompanion) {
  // The patch at offset 3145727 stretches the file to 3 MiB, so most of it lies beyond the hashed
  // part.
  const auto path = Write("h.ld", R"({"driver": "D", "patch": [{"at": 3145727, "hex": "00"}]})");
  const std::string first = ld::ComputeFileHash(path.wstring());
  EXPECT_EQ(first, PythonHash(path));
  EXPECT_EQ(first.size(), 8u);

  {  // the tail rewritten and extended
    // Opening with both in and out keeps the contents, where out alone would truncate the file.
    // The block closes the stream, so the bytes are written before the next hash.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // Offset 131072 is the first byte outside the hashed range, which ends at 131071.
    f.seekp(131072);
    f << "changed tail";
    f.seekp(0, std::ios::end);
    f << "more";
  }
  EXPECT_EQ(ld::ComputeFileHash(path.wstring()), first);

  const auto companion = dir / "h.ldx";
  q7test::WriteFile(companion, "<L/>");
  const std::string withCompanion = ld::ComputeFileHash(path.wstring());
  EXPECT_NE(withCompanion, first);
  EXPECT_EQ(withCompanion, PythonHash(path));
  q7test::WriteFile(companion, "<M/>");
  EXPECT_NE(ld::ComputeFileHash(path.wstring()), withCompanion);
  // With the companion gone the first hash must return, although the file's tail and its
  // modification time have changed since.
  std::filesystem::remove(companion);
  EXPECT_EQ(ld::ComputeFileHash(path.wstring()), first);

  {  // a byte inside the first 128 KiB
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(131071);
    f << 'x';
  }
  EXPECT_NE(ld::ComputeFileHash(path.wstring()), first);
  EXPECT_EQ(ld::ComputeFileHash(path.wstring()), PythonHash(path));

  const auto small = dir / "small.ld";
  // Four bytes, far fewer than 128 KiB: the hash takes what there is.
  q7test::WriteFile(small, "tiny");
  EXPECT_EQ(ld::ComputeFileHash(small.wstring()), PythonHash(small));
}

}  // namespace
