/*
 * Exercises the log manager and its sinks: the manager takes lines, tracks section depth, counts
 * by level and hands each line to the sinks in its list. The fixture attaches a sink that copies
 * every record it is given, so a test logs something and then reads back level, depth and text.
 * The file and console loggers are checked through a real file and a pipe. Objects are reference
 * counted, so AddRef and create calls are paired with Release, and changes to the sink list or the
 * counts work only on the thread that created the manager.
 */
#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

#include "common/app/log_mgr.h"
#include "tests/temp_home.h"

namespace {

struct Seen {
  std::int32_t level;
  std::int32_t depth;
  // The line carries the time stamp when the sink has one switched on; the text below stays
  // without it.
  std::wstring line;
  std::wstring text;
};

// Write stores whatever reaches it. Disabling and time stamps are handled before that point, so
// tests of them need no code here.
class CTestSink : public com::CComObjectRootEx<com::SingleThreadModel>, public CLogger {
 public:
  CTestSink() : CLogger(L"test") {}
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<ILogger>(), &com::CastTo<CTestSink, ILogger>}, {nullptr, nullptr}};
    return e;
  }
  void Write(const LogRecord* r) override { seen.push_back({r->level, r->depth, r->line, r->text}); }
  std::vector<Seen> seen;
};

// A sink that shows what came before it, as the log window does.
class CLateSink : public CTestSink {
 public:
  bool TakesStartupLines() override { return true; }
};

struct LogFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(CreateLogMgr(&mgr));
    sink = com::CComObject<CTestSink>::CreateInstance();
    // The fixture's own reference keeps the sink readable after a test has removed it from the
    // manager.
    sink->AddRef();
    mgr->AddLogger(sink);
  }
  void TearDown() override {
    sink->Release();
    mgr->Release();
  }
  ILogMgr* mgr = nullptr;
  com::CComObject<CTestSink>* sink = nullptr;
};

}  // namespace

TEST_F(LogFixture, SectionsCarryDepth) {
  // The begin line is logged before the depth rises and the end line after it has dropped, which
  // gives depths 0, 1 and 0.
  mgr->BeginSection(L"begin");
  mgr->Log(kLogInfo, std::wstring(L"inner"));
  mgr->EndSection(L"end");
  ASSERT_EQ(sink->seen.size(), 3u);
  EXPECT_EQ(sink->seen[0].depth, 0);
  EXPECT_EQ(sink->seen[1].depth, 1);
  EXPECT_EQ(sink->seen[2].depth, 0);
  EXPECT_EQ(sink->seen[2].level, kLogInfo);

  mgr->EndSection(L"again");  // at depth 0 stays 0 and still logs
  mgr->BeginSection(static_cast<const wchar_t*>(nullptr));  // no line, but one deeper
  mgr->BeginSection(std::wstring());  // empty message
  mgr->Log(kLogInfo, std::string("x"));
  // Three earlier lines plus "again", the empty message and "x" make six; the null message adds a
  // level but no line.
  ASSERT_EQ(sink->seen.size(), 6u);
  EXPECT_EQ(sink->seen[3].depth, 0);
  EXPECT_EQ(sink->seen[4].text, L"");
  EXPECT_EQ(sink->seen[4].depth, 1);
  EXPECT_EQ(sink->seen[5].depth, 2);
}

TEST_F(LogFixture, CountersAndDisabledSinks) {
  // Counting happens whether or not a sink takes the line. Level 0 counts as an error, 1 as a
  // warning and 5 among the others.
  sink->SetEnabled(false);
  mgr->Log(0, std::wstring(L"e"));
  mgr->Log(1, std::wstring(L"w"));
  mgr->Log(5, std::wstring(L"o"));
  std::uint64_t e, w, o;
  mgr->GetCounts(e, w, o);
  EXPECT_EQ(e, 1u);
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(o, 1u);
  EXPECT_TRUE(sink->seen.empty());
  mgr->ResetCounts();
  mgr->GetCounts(e, w, o);
  EXPECT_EQ(e + w + o, 0u);
}

TEST_F(LogFixture, SinkChangesOnlyOnCreatingThread) {
  mgr->AddLogger(sink);  // twice: every line twice
  mgr->Log(kLogInfo, std::wstring(L"x"));
  EXPECT_EQ(sink->seen.size(), 2u);
  std::thread([&] {
    mgr->RemoveLogger(sink);
    mgr->AddLogger(sink);
    mgr->ResetCounts();
  }).join();
  std::uint64_t e, w, o;
  mgr->GetCounts(e, w, o);
  EXPECT_EQ(o, 1u);  // the reset from another thread was ignored
  mgr->Log(kLogInfo, std::wstring(L"y"));
  // The calls from the other thread changed nothing: the sink is still listed twice, so "y" adds
  // two lines, 2 + 2 = 4.
  EXPECT_EQ(sink->seen.size(), 4u);
  mgr->RemoveLogger(sink);  // one removal removes one entry
  mgr->Log(kLogInfo, std::wstring(L"z"));
  EXPECT_EQ(sink->seen.size(), 5u);
  // Logging from another thread is fine.
  std::thread([&] { mgr->Log(kLogWarning, std::wstring(L"t")); }).join();
  EXPECT_EQ(sink->seen.size(), 6u);
}

TEST_F(LogFixture, TimeStampPrefix) {
  sink->SetTimeStamp(true);
  sink->SetTimeFormat(L"%Y");
  // 366 days after the epoch is 2 January 1971 in UTC. The spare day keeps the year at 1971 in
  // time zones behind UTC as well.
  mgr->Log(kLogInfo, std::wstring(L"msg"), 86400 * 366);  // 1971
  mgr->Log(kLogInfo, std::wstring(L"ends\n"), 86400 * 366);
  ASSERT_EQ(sink->seen.size(), 2u);
  // A missing line feed is added to the message, while one already there, as in the second line,
  // is not doubled.
  EXPECT_EQ(sink->seen[0].line, L"1971:    msg\n");
  EXPECT_EQ(sink->seen[0].text, L"msg\n");
  EXPECT_EQ(sink->seen[1].line, L"1971:    ends\n");
}

TEST(FileLogger, WritesLinesWithAndWithoutStamp) {
  q7test::TempDir dir;
  auto path = dir / "q7.log";
  ILogMgr* mgr = nullptr;
  CFileLogger* file = nullptr;
  ASSERT_TRUE(CreateLogMgr(&mgr));
  ASSERT_TRUE(CreateFileLogger(&file));
  mgr->AddLogger(file);
  // Logged before Open, so it is lost: the file content checked below starts with the next line.
  mgr->Log(kLogInfo, std::wstring(L"not open"));
  ASSERT_TRUE(file->Open(path.wstring()));
  mgr->Log(kLogInfo, std::wstring(L"plain \u00e9"));
  file->SetTimeStamp(true);
  file->SetTimeFormat(L"[%Y]");
  mgr->Log(kLogInfo, std::wstring(L"stamped"), 86400 * 366);
  file->Release();
  mgr->Release();  // final release closes the file
  // Without a stamp the text is written as given, with no line feed, so the stamped line follows
  // directly. The accented letter becomes two UTF-8 bytes.
  EXPECT_EQ(q7test::ReadFile(path), "plain \xc3\xa9[1971]:    stamped\n");
}

TEST(ConsoleLogger, AddsLineFeedAfterEachLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  CConsoleLogger* console = nullptr;
  ASSERT_TRUE(CreateConsoleLogger(&console));
  console->SetOutputFd(fds[1]);
  console->SetTimeStamp(true);
  console->SetTimeFormat(L"T");
  // The record goes straight to the logger, without a manager. Its text already ends in a line
  // feed.
  LogRecord r{2, 1, 0, L"hello\n", L"hello\n", nullptr};
  console->Log(&r);
  console->Release();
  // With the write end closed, a logger that wrote nothing would give end of file below and not a
  // read that waits forever.
  close(fds[1]);
  char buf[64] = {};
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  // One line feed comes from the record and the second from the console logger. The format "T" has
  // no conversions, so it appears as it stands.
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "T:    hello\n\n");
}

// The lines logged from the start reach the first sink that takes them, first and in order, with their levels
// and depths; sinks that do not take them, and a second one that does, see only what comes after them.
TEST_F(LogFixture, TheStartUpLinesReachTheFirstSinkThatTakesThemBeforeAnyLaterLine) {
  mgr->Log(kLogInfo, std::wstring(L"starting; control port 8888"));
  mgr->BeginSection(L"loading");
  mgr->Log(kLogWarning, std::wstring(L"inner"));
  // Without a message the section closes silently, so three start-up lines are kept and "after"
  // makes the fourth.
  mgr->EndSection();
  auto* late = com::CComObject<CLateSink>::CreateInstance();
  late->AddRef();
  mgr->AddLogger(late);
  mgr->Log(kLogError, std::wstring(L"after"));
  ASSERT_EQ(late->seen.size(), 4u);
  EXPECT_EQ(late->seen[0].text, L"starting; control port 8888");
  EXPECT_EQ(late->seen[1].text, L"loading");
  EXPECT_EQ(late->seen[2].level, kLogWarning);
  EXPECT_EQ(late->seen[2].depth, 1);
  EXPECT_EQ(late->seen[3].text, L"after");
  // The first late sink has used up the kept lines, so this one starts empty although it asks for
  // them.
  auto* second = com::CComObject<CLateSink>::CreateInstance();
  second->AddRef();
  auto* plain = com::CComObject<CTestSink>::CreateInstance();
  plain->AddRef();
  mgr->AddLogger(second);
  mgr->AddLogger(plain);
  EXPECT_TRUE(second->seen.empty());
  EXPECT_TRUE(plain->seen.empty());
  for (CTestSink* s : {static_cast<CTestSink*>(late), static_cast<CTestSink*>(second), static_cast<CTestSink*>(plain)}) {
    mgr->RemoveLogger(s);
    s->Release();
  }
}

// Kept lines are bounded: a start-up that logs without end keeps its first lines only.
TEST_F(LogFixture, TheStartUpLinesKeptAreBounded) {
  for (int i = 0; i < 5000; ++i) mgr->Log(kLogInfo, std::to_wstring(i));
  auto* late = com::CComObject<CLateSink>::CreateInstance();
  late->AddRef();
  mgr->AddLogger(late);
  // Of 5000 lines the first 2000 are kept, numbers 0 to 1999; the later ones are dropped, not the
  // oldest.
  ASSERT_EQ(late->seen.size(), 2000u);
  EXPECT_EQ(late->seen.front().text, L"0");
  EXPECT_EQ(late->seen.back().text, L"1999");
  mgr->RemoveLogger(late);
  late->Release();
}
