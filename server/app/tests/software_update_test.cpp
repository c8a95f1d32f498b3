// The update model: the query the service sees, the replies it may give, and which installers start,
// against the Python stand-in service and real files signed with openssl.
#include "server/app/software_update.h"
#include "server/app/task_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/unicode.h"
#include "tests/command.h"
#include "tests/free_port.h"
#include "tests/log_capture/log_capture.h"
#include "tests/net/update_service.h"
#include "tests/temp_home.h"
#include "tests/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace q7;

std::wstring Wide(const std::string& text) { return plat::Utf8ToWideString(text); }

// The product name is fixed here, so it shows up as the product parameter in every query these
// tests expect. Leaving out the verifier gives a description with no release key, which is enough
// for cases that never get as far as installing.
std::unique_ptr<CVrnSoftwareUpdateDescription> Description(const std::string& base, const std::wstring& version,
                                                           int type, int offer, CInstallerVerifier verifier = {}) {
  return std::make_unique<CVrnSoftwareUpdateDescription>(Wide(base), L"q7Server.x64", version, type, offer,
                                                         std::move(verifier));
}

TEST(SoftwareUpdate, ReleaseTypesParseWithoutRegardToCase) {
  // Matching ignores case but is otherwise exact: the trailing space in "BETA " makes it unknown,
  // and so does a first letter that merely resembles an a. Unknown and empty texts both give 0,
  // the same as "None".
  const std::pair<const wchar_t*, int> cases[] = {
      {L"Beta", 2}, {L"BETA", 2}, {L"beta", 2}, {L"bEtA", 2}, {L"ALPHA", 3}, {L"alpha", 3}, {L"Release", 1},
      {L"None", 0}, {L"", 0},     {L"gamma", 0}, {L"BETA ", 0}, {L"\u00e4lpha", 0}};
  for (const auto& [text, type] : cases) EXPECT_EQ(ParseReleaseType(text), type) << plat::WideToUtf8String(text);
}

TEST(SoftwareUpdate, TheDescriptionAsksByProductVersionTypeAndOffer) {
  // The offer picks the service method. Offers 0 and 2 go to FindSoftwareUpdate and are left out
  // of the query, while offer 3 goes to FindSoftwareUpdateWithOffer and is appended as offer=3.
  struct Case {
    std::wstring version;
    int type, offer;
    std::wstring url;
  } cases[] = {
      {L"7.1.0", 1, 0, L"http://s/Services/SoftwareUpdate.asmx/FindSoftwareUpdate?product=q7Server.x64&version=7.1.0&type=1"},
      {L"7.1.0", 2, 2, L"http://s/Services/SoftwareUpdate.asmx/FindSoftwareUpdate?product=q7Server.x64&version=7.1.0&type=2"},
      {L"7.1.0", 1, 3,
       L"http://s/Services/SoftwareUpdate.asmx/FindSoftwareUpdateWithOffer?product=q7Server.x64&version=7.1.0&type=1&offer=3"},
      // A version text cannot add a parameter.
      {L"7.1&type=3 #", 1, 0,
       L"http://s/Services/SoftwareUpdate.asmx/FindSoftwareUpdate?product=q7Server.x64&version=7.1%26type%3D3%20%23&type=1"},
  };
  for (const Case& c : cases) {
    const auto description = Description("http://s", c.version, c.type, c.offer);
    EXPECT_EQ(description->GetUrl(), c.url);
    EXPECT_TRUE(description->IsShown());
    EXPECT_FALSE(description->IsSelectable());
    EXPECT_EQ(description->GetImage(), 1);
    EXPECT_EQ(description->GetTitle({}), L"Application");
  }
}

// The flags form a bit set: 1 for a version, 2 for a URL, 4 for a notes URL. The code follows from
// them: a URL gives 3, a version without a URL gives 2, and anything else gives 1. An empty
// Version element sets no bit and its instance is dropped, yet an empty NotesUrl still sets 4 and
// keeps its instance. Truncated or foreign text gives 1 with nothing appended.
TEST(SoftwareUpdate, RepliesGiveTheirCodeAndInstances) {
  struct Case {
    std::string reply;
    int code;
    std::vector<std::uint32_t> flags;  // of the instances appended
  } cases[] = {
      {"<SoftwareUpdateInstance><Version>2.0</Version><Type>1</Type></SoftwareUpdateInstance>", 2, {1}},
      {"<SoftwareUpdateInstance><Version>2.0</Version><Url>http://u/i</Url></SoftwareUpdateInstance>", 3, {3}},
      {"<SoftwareUpdateInstance><Url>http://u/i</Url></SoftwareUpdateInstance>", 3, {2}},
      {"<SoftwareUpdateInstance><NotesUrl></NotesUrl></SoftwareUpdateInstance>", 1, {4}},
      {"<SoftwareUpdateInstance><Version></Version><Type>2</Type></SoftwareUpdateInstance>", 1, {}},
      {"<Other><Version>2.0</Version><Url>http://u/i</Url></Other>", 1, {}},
      {"", 1, {}},
      {"not xml at all", 1, {}},
      {"<SoftwareUpdateInstance><Version>2.0", 1, {}},
  };
  for (const Case& c : cases) {
    // Each reply gets a new request, because parsing appends to the request's instances and
    // earlier ones would otherwise be counted again.
    UpdateRequest request(Description("http://s", L"1", 1, 0));
    EXPECT_EQ(ParseUpdateReply(request, std::vector<std::uint8_t>(c.reply.begin(), c.reply.end())), c.code) << c.reply;
    std::vector<std::uint32_t> flags;
    for (const UpdateInstance& i : request.instances) flags.push_back(i.flags);
    EXPECT_EQ(flags, c.flags) << c.reply;
  }
  UpdateRequest request(Description("http://s", L"1", 1, 0));
  const std::string full =
      "<SoftwareUpdateInstance><Version>1</Version><Version>2.0</Version><Filename>q7-2.0.run</Filename>"
      "<Url>https://u/q7-2.0.run</Url><NotesUrl>https://u/notes</NotesUrl></SoftwareUpdateInstance>";
  ASSERT_EQ(ParseUpdateReply(request, std::vector<std::uint8_t>(full.begin(), full.end())), 3);
  ASSERT_EQ(request.instances.size(), 1u);
  const UpdateInstance& i = request.instances[0];
  // Version 1, URL 2 and notes URL 4 add up to 7; the file name is stored but has no bit of its
  // own.
  EXPECT_EQ(i.flags, 7u);
  EXPECT_EQ(i.version, "2.0");  // a repeated element overwrites the earlier one
  EXPECT_EQ(i.fileName, "q7-2.0.run");
  EXPECT_EQ(i.url, "https://u/q7-2.0.run");
  EXPECT_EQ(i.notesUrl, "https://u/notes");
}

TEST(SoftwareUpdate, ARequestAsksTheServiceAndReadsItsAnswer) {
  q7test::UpdateService service(R"({
    "/Services/SoftwareUpdate.asmx/FindSoftwareUpdate": {"body": "<SoftwareUpdateInstance><Version>2.0</Version></SoftwareUpdateInstance>"},
    "/Services/SoftwareUpdate.asmx/FindSoftwareUpdateWithOffer": {"body": "<SoftwareUpdateInstance><Url>http://u/i</Url></SoftwareUpdateInstance>"}
  })");
  ASSERT_TRUE(service.ok());
  const std::string base = service.Url("");
  UpdateRequest plain(Description(base, L"7.1", 1, 0));
  EXPECT_EQ(ExecuteUpdateRequest(plain), 2);
  UpdateRequest offered(Description(base, L"7.1", 1, 4));
  EXPECT_EQ(ExecuteUpdateRequest(offered), 3);
  // The closing quote is part of the text searched for, so a request with anything after type=1
  // would not be counted. A count of exactly one also rules out a repeated request.
  EXPECT_EQ(service.Count(R"("path": "/Services/SoftwareUpdate.asmx/FindSoftwareUpdate?product=q7Server.x64&version=7.1&type=1")"), 1u)
      << service.Requests();
  EXPECT_EQ(service.Count(R"("path": "/Services/SoftwareUpdate.asmx/FindSoftwareUpdateWithOffer?product=q7Server.x64&version=7.1&type=1&offer=4")"), 1u)
      << service.Requests();

  UpdateRequest missing(Description(service.Url("/elsewhere"), L"7.1", 1, 0));  // a 404 page is no answer
  EXPECT_EQ(ExecuteUpdateRequest(missing), 1);
  EXPECT_TRUE(missing.instances.empty());
  // Nothing listens on this port, so the connection itself fails. That gives 0, distinct from the
  // 1 of a service that was reached but had no usable answer.
  UpdateRequest nobody(Description("http://127.0.0.1:" + std::to_string(q7test::FreeTcpPort()), L"7.1", 1, 0));
  EXPECT_EQ(ExecuteUpdateRequest(nobody), 0);
}

// A release key pair, an installer script that leaves a marker saying how it was started, and a fake
// xdg-open on PATH that records what it was handed.
class Installer : public ::testing::Test {
 public:  // the cases' builders reach it through a reference
  void SetUp() override {
    // The installer checks look at who may write to a folder, so the permissions are set outright
    // instead of being left to the umask.
    fs::permissions(m_dir.path(), fs::perms::owner_all, fs::perm_options::replace);
    // Two unrelated key pairs are made: release.pub is what the verifier is given, and
    // stranger.key produces signatures that are well formed but must not be accepted.
    Run("openssl ecparam -name prime256v1 -genkey -noout -out release.key && "
        "openssl ec -in release.key -pubout -out release.pub && "
        "openssl ecparam -name prime256v1 -genkey -noout -out stranger.key");
    fs::create_directories(m_dir / "bin");
    q7test::WriteFile(m_dir / "bin/xdg-open", "#!/bin/sh\necho \"$1\" >> " + (m_dir / "opened").string() + "\n");
    fs::permissions(m_dir / "bin/xdg-open", fs::perms::owner_all);
    // The fake directory goes in front, so its xdg-open wins over a real one while sh, mv and
    // openssl are still found through the rest of PATH.
    m_path = std::make_unique<q7test::ScopedEnv>("PATH", (m_dir / "bin").string() + ":" + std::getenv("PATH"));
    fs::create_directories(Mine());
    fs::permissions(Mine(), fs::perms::owner_all, fs::perm_options::replace);
  }

  // Commands run inside the temporary directory, which is why key files can be named without a
  // path. A failure is recognised by "(exit" in the returned output and is recorded without
  // stopping the test.
  std::string Run(const std::string& command) {
    const std::string out = q7test::RunCommand("cd " + q7test::ShellQuote(m_dir.str()) + " && { " + command + "; }");
    EXPECT_EQ(out.find("(exit"), std::string::npos) << command << ": " << out;
    return out;
  }
  // The space in the name is deliberate: every path below it has to survive quoting and being
  // passed on as a single argument.
  fs::path Mine() const { return m_dir / "my folder"; }
  fs::path Marker() const { return m_dir / "marker"; }
  CInstallerVerifier Release() const { return CInstallerVerifier(q7test::ReadFile(m_dir / "release.pub")); }

  // A script that writes argv[0], whether it leads its own session, and whether descriptor `fd` is open.
  fs::path WriteInstaller(const std::string& name, int fd) {
    const fs::path path = Mine() / name;
    q7test::WriteFile(path, "#!/bin/sh\n{ echo \"argv0=$0\"; read -r _ _ _ _ _ sid _ < /proc/$$/stat; "
                            "[ \"$sid\" = \"$$\" ] && echo session=own || echo session=shared; "
                            "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo fd=open || echo fd=closed; } > " +
                                q7test::ShellQuote(Marker().string() + ".tmp") + " && mv " +
                                q7test::ShellQuote(Marker().string() + ".tmp") + " " +
                                q7test::ShellQuote(Marker().string()) + "\n");
    // The file is left without execute permission, like a fresh download, so a successful start
    // shows that Install added it.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    return path;
  }
  // The signature is detached and is looked for beside the file under the same name plus ".sig".
  // It covers the bytes as they are now, so sign only after the last write.
  void Sign(const fs::path& file, const std::string& key = "release.key") {
    Run("openssl dgst -sha256 -sign " + key + " -out " + q7test::ShellQuote(file.string() + ".sig") + " " +
        q7test::ShellQuote(file.string()));
  }
  std::string WaitForMarker() {
    // The script writes a temporary file and renames it: the marker, once there, is whole.
    EXPECT_TRUE(q7test::WaitUntil([&] { return fs::exists(Marker()); })) << Marker() << " never appeared";
    return q7test::ReadFile(Marker());
  }

  // Members are destroyed in reverse order, so PATH is restored before the directory it points
  // into is removed.
  q7test::TempDir m_dir;
  std::unique_ptr<q7test::ScopedEnv> m_path;
};

TEST_F(Installer, ASignedInstallerInTheUsersFolderStartsInASessionOfItsOwn) {
  q7::testing::CLogCapture log;
  const int inherited = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  // Descriptors 0 to 2 are the standard streams, which a child may rightly have open; only a
  // higher number can show that the rest were closed. The check also catches a failed open, which
  // returns -1.
  ASSERT_GE(inherited, 3);
  const fs::path path = WriteInstaller("setup q7.run", inherited);
  Sign(path);
  auto description = Description("http://s", L"1", 1, 0, Release());
  EXPECT_TRUE(description->Install(Wide(path.string())));
  EXPECT_TRUE(description->IsInstalled());
  // Install returns once the script is started, not when it ends, so the result has to be waited
  // for.
  EXPECT_EQ(WaitForMarker(), "argv0=" + path.string() + "\nsession=own\nfd=closed\n");
  // The file was written with read and write only; the execute bit seen here came from Install,
  // and group and others still have nothing.
  EXPECT_EQ((fs::status(path).permissions() & fs::perms::all), fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(m_dir / "opened"));
  ::close(inherited);
  EXPECT_TRUE(log.Lines().empty()) << log.Text();
}

TEST_F(Installer, AnInstallerThatDoesNotVerifyOrIsNotTheUsersAloneNeverStarts) {
  struct Case {
    const char* name;
    // Builds the situation in the fixture's folders and returns the path to hand to Install.
    std::function<fs::path(Installer&)> make;
    bool keyed = true;
  } cases[] = {
      {"unsigned", [](Installer& t) { return t.WriteInstaller("a.run", 99); }},
      {"signed by another key",
       [](Installer& t) {
         const fs::path p = t.WriteInstaller("a.run", 99);
         // The signature file exists and is valid for its own key, so this differs from the
         // unsigned case: the refusal must come from checking against the release key.
         t.Sign(p, "stranger.key");
         return p;
       }},
      {"changed after signing",
       [](Installer& t) {
         const fs::path p = t.WriteInstaller("a.run", 99);
         t.Sign(p);
         std::string bytes = q7test::ReadFile(p);
         // The last byte is the newline, so this flips one bit in the byte before it. The length
         // stays the same and the signature is still the one made for the old bytes.
         bytes[bytes.size() - 2] ^= 1;
         q7test::WriteFile(p, bytes);
         return p;
       }},
      {"no release key",
       [](Installer& t) {
         const fs::path p = t.WriteInstaller("a.run", 99);
         t.Sign(p);
         return p;
       },
       false},
      {"in a group-writable folder",
       [](Installer& t) {
         fs::create_directories(t.m_dir / "shared");
         fs::permissions(t.m_dir / "shared", fs::perms::owner_all | fs::perms::group_all, fs::perm_options::replace);
         // The copy is signed correctly under its final name, leaving the folder's permissions as
         // the only ground for refusal: anyone in the group could replace the file after the
         // check.
         const fs::path p = t.m_dir / "shared" / "a.run";
         fs::copy_file(t.WriteInstaller("a.run", 99), p);
         t.Sign(p);
         return p;
       }},
      {"a symbolic link to a signed one",
       [](Installer& t) {
         const fs::path real = t.WriteInstaller("real.run", 99);
         t.Sign(real);
         fs::create_symlink(real, t.Mine() / "a.run");
         // The signature is copied to the link's name so that it is found and matches. Only the
         // link itself is then left to object to.
         fs::copy_file(real.string() + ".sig", (t.Mine() / "a.run").string() + ".sig");
         return t.Mine() / "a.run";
       }},
      {"a second name of a signed one",
       [](Installer& t) {
         const fs::path real = t.WriteInstaller("real.run", 99);
         t.Sign(real);
         // A hard link is an ordinary file to most checks, but its contents can be changed through
         // the other name, which may lie in a folder with different permissions.
         fs::create_hard_link(real, t.Mine() / "a.run");
         fs::copy_file(real.string() + ".sig", (t.Mine() / "a.run").string() + ".sig");
         return t.Mine() / "a.run";
       }},
  };
  for (const Case& c : cases) {
    // The cases reuse the name a.run, and creating a link fails if the name is taken. A leftover
    // signature could also change the next case's outcome.
    fs::remove_all(Mine());
    fs::create_directories(Mine());
    fs::permissions(Mine(), fs::perms::owner_all, fs::perm_options::replace);
    // Made anew for each case, so that the single expected line belongs to this refusal.
    q7::testing::CLogCapture log;
    const fs::path path = c.make(*this);
    auto description = Description("http://s", L"1", 1, 0, c.keyed ? Release() : CInstallerVerifier());
    EXPECT_FALSE(description->Install(Wide(path.string()))) << c.name;
    EXPECT_FALSE(description->IsInstalled()) << c.name;
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u) << c.name << "\n" << log.Text();
    EXPECT_EQ(lines[0].level, 1) << c.name;
    EXPECT_NE(log.Text().find("Not starting the installer"), std::string::npos) << c.name << log.Text();
    usleep(20000);  // what a wrongly started script would have written by now
    EXPECT_FALSE(fs::exists(Marker())) << c.name;
    // A refused file must not reach the desktop's opener either; that fallback is for verified
    // files that cannot be executed.
    EXPECT_FALSE(fs::exists(m_dir / "opened")) << c.name;
  }
}

TEST_F(Installer, AFileSwappedBetweenTheCheckAndTheStartIsNotStarted) {
  q7::testing::CLogCapture log;
  const fs::path path = WriteInstaller("a.run", 99);
  Sign(path);
  auto description = Description("http://s", L"1", 1, 0, Release());
  // The hook runs after the file has passed its check. Renaming over the path puts a different
  // file there in one step, with the right owner and permissions, so only noticing that it is no
  // longer the checked file can stop it.
  description->SetBeforeStartHook([&] {
    const fs::path other = Mine() / "other.run";
    q7test::WriteFile(other, "#!/bin/sh\ntouch " + q7test::ShellQuote(Marker().string()) + "\n");
    fs::permissions(other, fs::perms::owner_all, fs::perm_options::replace);
    fs::rename(other, path);
  });
  EXPECT_FALSE(description->Install(Wide(path.string())));
  EXPECT_NE(log.Text().find("it changed after it was checked"), std::string::npos) << log.Text();
  usleep(20000);
  EXPECT_FALSE(fs::exists(Marker()));
}

TEST_F(Installer, ASignedFileThatIsNoProgramGoesToTheDesktopsOpen) {
  q7::testing::CLogCapture log;
  const fs::path path = Mine() / "notes.pdf";
  // With neither a "#!" line nor a binary header the kernel refuses to execute it, which is the
  // "Exec format error" expected in the log. It is still signed, because verification comes before
  // any attempt to start.
  q7test::WriteFile(path, "%PDF-1.4 not a program\n");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  Sign(path);
  auto description = Description("http://s", L"1", 1, 0, Release());
  EXPECT_TRUE(description->Install(Wide(path.string())));
  EXPECT_TRUE(description->IsInstalled());
  // Read without waiting, so this relies on the opener having finished by the time Install
  // returns.
  EXPECT_EQ(q7test::ReadFile(m_dir / "opened"), path.string() + "\n");
  EXPECT_NE(log.Text().find("Failed to install '" + path.string() + "' using posix_spawn(): Exec format error. "
                            "Attempting to xdg-open"),
            std::string::npos)
      << log.Text();
  EXPECT_FALSE(description->Install(Wide((Mine() / "absent.run").string())));  // no file: no message
  // The one line is the earlier fallback message; the absent file added none.
  EXPECT_EQ(log.Lines().size(), 1u) << log.Text();
}

// The whole road: the service (HTTPS, the test authority) offers an installer; both files are fetched
// into a folder of the user's alone, each the task of a measured tree; the signed installer starts.
TEST_F(Installer, AnOfferedInstallerIsFetchedVerifiedAndStarted) {
  const fs::path staged = WriteInstaller("setup.run", 99);
  Sign(staged);
  fs::create_directories(m_dir / "served");
  // Moving both files out leaves the user's folder empty, so whatever is started later can only
  // have come through the download.
  fs::rename(staged, m_dir / "served" / "setup.run");
  fs::rename(staged.string() + ".sig", (m_dir / "served" / "setup.run.sig").string());
  const std::string served = (m_dir / "served").string();
  const q7test::UpdateService::Tls tls{"here", false};
  q7test::UpdateService service(R"({
    "/Services/SoftwareUpdate.asmx/FindSoftwareUpdate": {"body":
      "<SoftwareUpdateInstance><Version>8.0</Version><Filename>setup.run</Filename><Url>{base}/files/setup.run</Url></SoftwareUpdateInstance>"},
    "/files/setup.run": {"file": ")" + served + R"(/setup.run"},
    "/files/setup.run.sig": {"file": ")" + served + R"(/setup.run.sig"}
  })", &tls);
  ASSERT_TRUE(service.ok());
  http::TransferOptions options;
  // The service's certificate comes from the test authority, so both the query and the file
  // downloads need these options to connect.
  options.caFile = q7test::Certificates().Ca();

  UpdateRequest request(Description(service.Url(""), L"7.1", ParseReleaseType(L"release"), 0, Release()));
  ASSERT_EQ(ExecuteUpdateRequest(request, options), kUpdateDownloadable) << service.Requests();
  ASSERT_EQ(request.instances.size(), 1u);
  const UpdateInstance offer = request.instances[0];
  const std::vector<std::string> urls = {offer.url, offer.url + ".sig"};

  // The rehearsal sizes every file's task; the real pass fetches.
  CRootTask root;
  // While measuring, each SetPos adds to the expected total: two files at 100 each give the range
  // of 200 checked below.
  root.SetFlags(kTaskMeasuring);
  ITask* download = root.BeginTask("download");
  for (const std::string& url : urls) download->BeginTask(url)->SetPos(100);
  std::int32_t low, high;
  root.GetRange(low, high);
  EXPECT_EQ(high - low, 200);
  root.SetFlags(0);
  const fs::path target = Mine() / offer.fileName;
  for (const std::string& url : urls) {
    // The names and order repeat those of the rehearsal, so each file advances the part measured
    // for it and the root ends at 200.
    ITask* file = download->BeginTask(url);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(http::HttpGetToBuffer(Wide(url), bytes, options)) << url;
    // The signature is saved under the installer's local name plus ".sig", since Install looks for
    // it beside the file.
    const fs::path to = url == offer.url ? target : fs::path(target.string() + ".sig");
    q7test::WriteFile(to, std::string(bytes.begin(), bytes.end()));
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    file->SetPos(100);
    download->EndTask(file);
  }
  EXPECT_EQ(root.GetPos(), 200);
  EXPECT_TRUE(request.description->Install(Wide(target.string())));
  EXPECT_EQ(WaitForMarker(), "argv0=" + target.string() + "\nsession=own\nfd=closed\n");
}

}  // namespace
