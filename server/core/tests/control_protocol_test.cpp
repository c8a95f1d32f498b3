/*
 * Checks how a client asks a stream's server over HTTP for its info, metadata and images, with a
 * scripted Python peer playing the server. GetInfo and GetMetaData return false while they have
 * nothing, starting a request if none is running, so a test calls once, lets the peer check and
 * answer the request, then polls for the outcome. GetImage blocks until the transfer is over, so
 * there the peer is driven from a second thread. Connections are counted from 1 for each peer, and
 * an unexpected extra request shows up as a wrong count or a wrong request text.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/app/byte_text.h"
#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/helpers.h"
#include "server/core/context.h"
#include "server/core/control_protocol.h"
#include "server/core/paths.h"
#include "server/net/http_message.h"
#include "server/transports/voren_udp_transport.h"
#include "tests/command.h"
#include "tests/core/core_fixtures.h"
#include "tests/hex.h"
#include "tests/net_namespace.h"
#include "tests/python_peer.h"
#include "tests/temp_home.h"
#include "tests/wait.h"

using namespace std::chrono_literals;
using q7::CControlProtocolDiscovery;
using q7::CControlProtocolTcp;
using q7::CInfo;
using q7test::PythonTcpPeer;

namespace {

constexpr const char* kStream = "PC 1.Simulator.Live";  // the space is sent percent-encoded

using q7test::Hex;

std::string HexId(const std::array<std::uint8_t, 16>& id) {
  return q7test::Hex(std::vector<std::uint8_t>(id.begin(), id.end()));
}

// Has to match the client's request byte for byte, header order included, because Answer reads
// exactly this many bytes and compares them.
std::string Get(const std::string& path) {
  return "GET " + path + " HTTP/1.0\r\nAccept: */*\r\nConnection: close\r\n\r\n";
}

// The length is taken from the body, so the reply is complete without a close. Tests that need a
// false or unfinished length write the header by hand.
std::string Reply(int status, const std::string& body) {
  return "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// Gives the digest as 16 raw bytes in the order md5sum prints them, which is the form GetMetaData
// takes as identity.
std::array<std::uint8_t, 16> Md5(const std::string& bytes) {
  const GUID digest = Md5OfBuffer(bytes.data(), bytes.size());
  std::array<std::uint8_t, 16> id;
  std::memcpy(id.data(), GuidBytes(digest), 16);
  return id;
}

// Base64 in lines of 76 characters, as a mail program would write it.
std::string LineBroken(const std::string& document) {
  std::string text;
  EXPECT_TRUE(Base64EncodeBytes(std::vector<std::uint8_t>(document.begin(), document.end()), text));
  std::string broken;
  // substr stops at the end of the text, so the last line may be shorter, and it gets a line break
  // too. A text of 100 characters becomes lines of 76 and 24.
  for (std::size_t i = 0; i < text.size(); i += 76) broken += text.substr(i, 76) + "\r\n";
  return broken;
}

// Builds the entry that discovery would hold for a server. The address must be IPv6 text, since
// make_address_v6 throws on anything else, and the scope travels separately as a number.
vrn::discovery::CServiceInfo Record(const std::string& name, const std::string& address, std::uint16_t port,
                                    std::uint32_t scope = 0) {
  vrn::discovery::CServiceInfo record;
  record.name = name;
  record.type = "_voren-q7._tcp";
  record.loc = "L" + address;
  record.valid = true;
  record.endpoint.family = vrn::CIPEndpoint::kFamilyIPv6;
  const auto v6 = boost::asio::ip::make_address_v6(address).to_bytes();
  std::copy(v6.begin(), v6.end(), record.endpoint.address.begin());
  record.endpoint.port = port;
  record.endpoint.scopeId = scope;
  return record;
}

// Holds one client and one peer for each test. A test calls Serve before Answer, because Answer
// uses m_peer without checking that it exists.
class ControlProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_transport.SetAddressName(kStream);
    m_protocol = std::make_unique<CControlProtocolDiscovery>(m_transport);
    m_protocol->SetRequestTimeout(2000ms);
  }

  // Serves a peer on the address and makes discovery know it under the stream's name.
  PythonTcpPeer& Serve(const std::string& address = "::1", std::uint32_t scope = 0) {
    m_peer = std::make_unique<PythonTcpPeer>(address);
    // An EXPECT, because the ASSERT macros return without a value and so can't be used in a
    // function that returns something.
    EXPECT_TRUE(m_peer->ok());
    // The port is the one the peer reports, so the record can only be made once the peer is up.
    m_fixture.Context().GetDiscoveryClient().OnInterfaceAdded(Record(kStream, address, m_peer->port(), scope));
    return *m_peer;
  }

  // The n-th connection sends exactly this request; the peer then answers (and closes when told). A whole
  // reply is never followed by a close: the client may have made its next connection by then, and the
  // peer closes the newest one.
  void Answer(int n, const std::string& request, const std::string& reply, bool close = false) {
    // A failed ASSERT leaves only this helper, not the calling test, which then runs on with the
    // failure recorded.
    ASSERT_EQ(m_peer->Command("WAITCONN " + std::to_string(n)), "COUNT " + std::to_string(n));
    // Reads as many bytes as the expected request has. Both sides are compared in hex, which keeps
    // the line breaks of the request out of the peer's one-line answers.
    ASSERT_EQ(m_peer->Command("READ " + std::to_string(request.size())), "READ " + Hex(request));
    // An empty reply means silence: the request is checked and the connection stays open, for a
    // time-out or for a file sent afterwards.
    if (!reply.empty()) {
      EXPECT_EQ(m_peer->Command("SEND " + Hex(reply)), "OK");
    }
    if (close) {
      EXPECT_EQ(m_peer->Command("CLOSE"), "OK");
    }
  }

  bool InfoArrives(CInfo& info) {
    // Each poll is a real GetInfo call. Polling adds no connections while a request is running,
    // but with none running and no info held it would start one.
    return q7test::WaitUntil([&] { return m_protocol->GetInfo(info); });
  }

  bool FetchEnds() {
    // Tells only that no fetch is running, not that it succeeded. Callers look at GetMetaData or
    // the stored files for that.
    return q7test::WaitUntil([&] { return !m_protocol->IsFetchingMetaData(); });
  }

  std::vector<std::filesystem::path> MetaFiles() {
    std::vector<std::filesystem::path> files;
    // The folder need not exist when nothing has been stored, and directory_iterator would throw
    // on a missing one. A missing folder therefore counts as no files.
    if (std::filesystem::exists(m_fixture.home / "meta"))
      for (const auto& entry : std::filesystem::directory_iterator(m_fixture.home / "meta"))
        files.push_back(entry.path());
    return files;
  }

  // Members are destroyed in reverse order: the peer first, then the protocol, then the transport
  // it was built on, and the context last. Keep this order when adding members.
  q7::testing::CContextFixture m_fixture;
  q7::CVorenUDPTransport m_transport;
  std::unique_ptr<CControlProtocolDiscovery> m_protocol;
  std::unique_ptr<PythonTcpPeer> m_peer;
};

const std::string kInfoPath = "/control/PC%201.Simulator.Live/info";
const std::string kNamePath = "/control/PC%201.Simulator.Live/metadata";

TEST_F(ControlProtocolTest, InfoComesOnceAskedAndAgainAfterRediscover) {
  CInfo info;
  EXPECT_FALSE(m_protocol->GetInfo(info));  // no server known yet
  Serve();
  EXPECT_FALSE(m_protocol->GetInfo(info));  // asks now
  ASSERT_EQ(m_peer->Command("WAITCONN 1"), "COUNT 1");
  // The COUNT check further down shows that neither this call nor the later polling opened a
  // second connection.
  EXPECT_FALSE(m_protocol->GetInfo(info));  // still running: nothing more is asked
  const std::string md5 = "00112233445566778899aabbccddeeff";
  // The digest is sent in upper case and expected back in lower case, so the comparison is on the
  // parsed bytes and not on the text.
  Answer(1, Get(kInfoPath),
         Reply(200, R"({"status":"ok","MD5":")" + std::string("00112233445566778899AABBCCDDEEFF") + R"(","McastAddress":"ff18::1:2","McastPort":4567})"));
  ASSERT_TRUE(InfoArrives(info));
  EXPECT_EQ(HexId(info.identifier), md5);
  EXPECT_EQ(info.multicastAddress, "ff18::1:2");
  EXPECT_EQ(info.multicastPort, 4567);
  EXPECT_EQ(info.scope, 0);
  EXPECT_EQ(m_peer->Command("COUNT"), "COUNT 1");

  // The sender's error answer leaves an empty info, which the transport cannot use.
  m_protocol->Rediscover();
  // False again although an info had arrived before: Rediscover drops it, and this call sends the
  // second request.
  EXPECT_FALSE(m_protocol->GetInfo(info));
  Answer(2, Get(kInfoPath), Reply(200, R"({"status":"error"})"));
  ASSERT_TRUE(InfoArrives(info));
  EXPECT_TRUE(info.multicastAddress.empty());
  EXPECT_EQ(info.multicastPort, 0);
}

TEST_F(ControlProtocolTest, OversizedOrSilentInfoEndsEmptyAndBounded) {
  Serve();
  q7test::TempDir dir;
  // 10 * 1024 * 1024 is 10485760 bytes of opening braces, announced honestly by Reply, so only the
  // size and the content are wrong.
  const std::string big(10 * 1024 * 1024, '{');
  q7test::WriteFile(dir / "big", Reply(200, big));
  CInfo info;
  EXPECT_FALSE(m_protocol->GetInfo(info));
  // With an empty reply this only checks the request. The oversized answer is then sent from a
  // file.
  Answer(1, Get(kInfoPath), {}, false);
  m_peer->Command("SENDFILE " + (dir / "big").string() + " 7");  // broken off when the client has had enough
  // An unusable reply still completes the request: GetInfo turns true with empty fields, so the
  // caller isn't left waiting.
  ASSERT_TRUE(InfoArrives(info));
  EXPECT_TRUE(info.multicastAddress.empty());
  EXPECT_EQ(info.multicastPort, 0);

  // Silence: the request ends with the time-out, and a new one is asked for after Rediscover.
  m_protocol->SetRequestTimeout(200ms);
  m_protocol->Rediscover();
  EXPECT_FALSE(m_protocol->GetInfo(info));
  Answer(2, Get(kInfoPath), {}, false);
  ASSERT_TRUE(InfoArrives(info));
  EXPECT_EQ(info.multicastPort, 0);
}

// Calls the parser directly, without a peer. Only the identifier decides whether a reply is taken;
// address and port fall back to empty and 0.
TEST(ControlInfoReply, TakesOnlyAWholeIdentifier) {
  const q7::ControlEndpoint loopback(boost::asio::ip::make_address("::1"), 80);
  // The scope is given as a number to the address_v6 constructor, with the bytes of the parsed
  // address, so no interface of that index has to exist.
  const q7::ControlEndpoint scoped(boost::asio::ip::address_v6(boost::asio::ip::make_address_v6("fe80::5").to_bytes(), 7),
                                   80);
  // In the second case the port is not a number, yet the reply is taken with port 0. The third has
  // 30 hex digits, 15 bytes instead of 16, and is refused although its address and port are good.
  // The sixth has a whole identifier but is cut off as JSON, and is refused as well.
  struct {
    std::string body;
    bool taken;
    std::string address;
    int port;
  } cases[] = {
      {R"({"MD5":"000102030405060708090a0b0c0d0e0f","McastAddress":"ff18::9","McastPort":5})", true, "ff18::9", 5},
      {R"({"MD5":"000102030405060708090a0b0c0d0e0f","McastPort":"many"})", true, "", 0},
      {R"({"MD5":"000102030405060708090a0b0c0d0e","McastAddress":"ff18::9","McastPort":5})", false, "", 0},
      {R"({"MD5":"zz0102030405060708090a0b0c0d0e0f","McastPort":5})", false, "", 0},
      {R"({"status":"error"})", false, "", 0},
      {R"({"MD5":"000102030405060708090a0b0c0d0e0f", )", false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : cases) {
    CInfo info;
    // The fields are checked for refused replies too: a refusal must leave the info at its
    // defaults, without the address or port that stood beside a bad identifier.
    EXPECT_EQ(q7::CInfoTransport::ParseReply(c.body, loopback, info), c.taken) << c.body;
    EXPECT_EQ(info.multicastAddress, c.address) << c.body;
    EXPECT_EQ(info.multicastPort, c.port) << c.body;
    EXPECT_EQ(info.scope, 0) << c.body;
  }
  CInfo info;
  ASSERT_TRUE(q7::CInfoTransport::ParseReply(R"({"MD5":"000102030405060708090a0b0c0d0e0f"})", scoped, info));
  // The body names no scope, so the 7 can only come from the endpoint the reply was received from.
  EXPECT_EQ(info.scope, 7);
}

TEST_F(ControlProtocolTest, ScopedServerGivesItsInterfaceIndex) {
  Q7_IN_TEST_NETWORK();
  // The scope 10 is put into the discovery record. The reply doesn't mention it, so finding it in
  // the info shows that it was carried over from the server's address.
  Serve(q7test::kTestNetworkV0IPv6, 10);
  CInfo info;
  EXPECT_FALSE(m_protocol->GetInfo(info));
  Answer(1, Get(kInfoPath), Reply(200, R"({"MD5":"000102030405060708090a0b0c0d0e0f","McastPort":9})"));
  ASSERT_TRUE(InfoArrives(info));
  EXPECT_EQ(info.scope, 10);
  EXPECT_EQ(info.multicastPort, 9);
}

TEST_F(ControlProtocolTest, MetaDataByIdentityThenByNameIsStoredOnce) {
  Serve();
  // 10 + 5000 + 11 = 5021 bytes, which give 6696 Base64 characters. LineBroken makes 89 lines of
  // them, so the decoder has to get past many line breaks.
  const std::string document = "<MetaData>" + std::string(5000, 'm') + "</MetaData>";
  const auto id = Md5(document);
  const std::string byId = q7::MakeMetaDataHashPath(id.data());
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(m_protocol->GetMetaData(id.data(), bytes));
  EXPECT_TRUE(m_protocol->IsFetchingMetaData());
  EXPECT_FALSE(m_protocol->GetMetaData(id.data(), bytes));  // one fetch at a time
  // The 404 for the identity path is what sends the client on to the path with the stream's name,
  // on a new connection.
  Answer(1, Get(byId), Reply(404, std::string(q7::http::ErrorPage(404))));
  Answer(2, Get(kNamePath), Reply(200, LineBroken(document)));
  ASSERT_TRUE(FetchEnds());
  // Served from what was stored: the count below is still 2 after this call.
  ASSERT_TRUE(m_protocol->GetMetaData(id.data(), bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), document);
  EXPECT_EQ(m_peer->Command("COUNT"), "COUNT 2");
  const auto files = MetaFiles();
  ASSERT_EQ(files.size(), 1u);
  // md5sum reads the stored file independently of the code under test. Its output starts with the
  // 32 hex digits, which must match both the file name and the identity asked for.
  const std::string sum = q7test::RunCommand("md5sum " + q7test::ShellQuote(files[0].string()));
  const auto lower = [](std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  };
  EXPECT_EQ(sum.substr(0, 32), lower(files[0].filename().string())) << sum;
  EXPECT_EQ(sum.substr(0, 32), lower(HexId(id)));
}

TEST_F(ControlProtocolTest, RefusedMetaDataStoresNothingAndIsAskedForAgain) {
  Serve();
  m_protocol->SetRequestTimeout(300ms);
  const std::string document = "<MetaData>refused</MetaData>";
  const auto id = Md5(document);
  const std::string byId = Get(q7::MakeMetaDataHashPath(id.data()));
  q7test::TempDir dir;
  q7test::WriteFile(dir / "huge", Reply(200, std::string(10485760, 'A')));
  // Each case lists the exchanges of one failing fetch. Only a 404 by identity is followed by a
  // request by name; a wrong digest, silence or a broken body ends the fetch after one request.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> exchanges;  // request, reply ("" = silence)
    bool closeMidBody;
    bool huge;
  } cases[] = {
      {"wrong digest", {{byId, Reply(200, LineBroken("<MetaData>other</MetaData>"))}}, false, false},
      {"404 twice", {{byId, Reply(404, "")}, {Get(kNamePath), Reply(404, "")}}, false, false},
      {"404 then server error", {{byId, Reply(404, "")}, {Get(kNamePath), Reply(500, "")}}, false, false},
      {"silence", {{byId, ""}}, false, false},
      {"closed mid-body", {{byId, "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nAAAA"}}, true, false},
      {"10 MiB of Base64", {{byId, ""}}, false, true},
  };
  // Runs on through all cases, because they share one peer. The first case uses connection 1, then
  // 2 and 3 for the fetch that follows it; the second uses 4 and 5, then 6 and 7.
  int connections = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(m_protocol->GetMetaData(id.data(), bytes));
    for (const auto& [request, reply] : c.exchanges) Answer(++connections, request, reply);
    // The close comes after the partial body has been sent, so the client sees 4 of the 1000
    // announced bytes and then the end of the connection.
    if (c.closeMidBody) {
      EXPECT_EQ(m_peer->Command("CLOSE"), "OK");
    }
    if (c.huge) {
      // The result isn't checked, since the client may break off before the whole file is sent.
      m_peer->Command("SENDFILE " + (dir / "huge").string() + " 3");
    }
    ASSERT_TRUE(FetchEnds());
    EXPECT_FALSE(m_protocol->GetMetaData(id.data(), bytes));  // asked again at once
    EXPECT_TRUE(MetaFiles().empty());
    // The new fetch is answered with a 404 by identity and by name, then the next case begins.
    Answer(++connections, byId, Reply(404, ""));
    Answer(++connections, Get(kNamePath), Reply(404, ""));
    // The next case needs an idle client: with this fetch still running, its first GetMetaData
    // would start nothing and the connection numbers would be off.
    ASSERT_TRUE(FetchEnds());
  }
}

// A reply that announces a body past what a document can be ends the fetch at its head: with a time-out
// longer than any wait here, only the refusal of the announced length can end it.
TEST_F(ControlProtocolTest, AnAnnouncedBodyPastTheBoundEndsTheFetchAtItsHead) {
  Serve();
  m_protocol->SetRequestTimeout(std::chrono::hours(1));
  const auto id = Md5("<MetaData>big</MetaData>");
  const std::string byId = Get(q7::MakeMetaDataHashPath(id.data()));
  // The first length is the smallest one past the bound, the second is 25 * 1048576 = 26214400
  // bytes. Nothing is stored in the first pass, so the second starts a fetch of its own.
  for (const std::size_t announced : {q7::CMetaDataTransport::kMaxBody + 1, std::size_t{25} << 20}) {
    SCOPED_TRACE(announced);
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(m_protocol->GetMetaData(id.data(), bytes));
    // Only 4 bytes of body follow and the peer doesn't close, so neither a complete body nor a
    // lost connection can be what ends the fetch.
    Answer(announced == q7::CMetaDataTransport::kMaxBody + 1 ? 1 : 2, byId,
           "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\nAAAA");
    EXPECT_TRUE(FetchEnds());
    EXPECT_TRUE(MetaFiles().empty());
  }
}

TEST_F(ControlProtocolTest, TcpVariantAsksByIdentityOnlyAndOnlyOnceAddressed) {
  // Used instead of the fixture's protocol. The peer is still put into m_peer, because Answer
  // talks to that one.
  CControlProtocolTcp tcp;
  m_peer = std::make_unique<PythonTcpPeer>("127.0.0.1");
  ASSERT_TRUE(m_peer->ok());
  const std::string document = "<MetaData>tcp</MetaData>";
  const auto id = Md5(document);
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(tcp.GetMetaData(id.data(), bytes));
  EXPECT_FALSE(tcp.IsFetchingMetaData());  // no address: nothing asked
  tcp.SetServerAddress(0x7F000001, 0);
  EXPECT_FALSE(tcp.GetMetaData(id.data(), bytes));
  EXPECT_FALSE(tcp.IsFetchingMetaData());
  CInfo info;
  // Being given an address doesn't make this variant deliver an info.
  EXPECT_FALSE(tcp.GetInfo(info));

  tcp.SetServerAddress(0x7F000001, m_peer->port());
  EXPECT_FALSE(tcp.GetMetaData(id.data(), bytes));
  Answer(1, Get(q7::MakeMetaDataHashPath(id.data())), Reply(404, ""));
  ASSERT_TRUE(q7test::WaitUntil([&] { return !tcp.IsFetchingMetaData(); }));
  EXPECT_EQ(m_peer->Command("COUNT"), "COUNT 1");  // without a name there is no second path

  EXPECT_FALSE(tcp.GetMetaData(id.data(), bytes));
  std::string text;
  ASSERT_TRUE(Base64EncodeBytes(std::vector<std::uint8_t>(document.begin(), document.end()), text));
  // Here the Base64 is one unbroken line, so both forms of the text are covered between this test
  // and the one by identity and name.
  Answer(2, Get(q7::MakeMetaDataHashPath(id.data())), Reply(200, text));
  ASSERT_TRUE(q7test::WaitUntil([&] { return tcp.GetMetaData(id.data(), bytes); }));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), document);
}

TEST_F(ControlProtocolTest, RequestsOutliveTheirProtocol) {
  Serve();
  const std::string document = "<MetaData>late</MetaData>";
  const auto id = Md5(document);
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(m_protocol->GetMetaData(id.data(), bytes));
  // The connection must exist before the protocol is destroyed. Otherwise the test could pass
  // without a request being under way.
  ASSERT_EQ(m_peer->Command("WAITCONN 1"), "COUNT 1");
  m_protocol.reset();
  // Answered after its protocol is gone, the fetch still stores the document.
  std::string text;
  ASSERT_TRUE(Base64EncodeBytes(std::vector<std::uint8_t>(document.begin(), document.end()), text));
  Answer(1, Get(q7::MakeMetaDataHashPath(id.data())), Reply(200, text));
  // Looks in the context's store directly, as there is no protocol left to ask.
  ASSERT_TRUE(q7test::WaitUntil([&] { return m_fixture.Context().LoadMetaData(id.data(), bytes); }));

  m_protocol = std::make_unique<CControlProtocolDiscovery>(m_transport);
  CInfo info;
  EXPECT_FALSE(m_protocol->GetInfo(info));
  ASSERT_EQ(m_peer->Command("WAITCONN 2"), "COUNT 2");
  m_protocol.reset();
  Answer(2, Get(kInfoPath), Reply(200, R"({"MD5":"000102030405060708090a0b0c0d0e0f"})"), false);
  // The client closes its end once the request has completed.
  EXPECT_EQ(m_peer->Command("WAITEOF"), "EOF 0");
}

// ---------------------------------------------------------------------------------------------------------

class RequestImageTest : public ControlProtocolTest {
 protected:
  // The base SetUp runs first to build the client. The folder is created before TMPDIR points at
  // it, so that temporary reply files land where the test can count them.
  void SetUp() override {
    ControlProtocolTest::SetUp();
    std::filesystem::create_directories(m_temp.path() / "t");
    m_tmpdir = std::make_unique<q7test::ScopedEnv>("TMPDIR", (m_temp.path() / "t").string());
  }

  // Blocks until the transfer ends, so the peer must already be running in another thread. The
  // last progress value must be 100 on failure as well as on success.
  bool Fetch(const std::filesystem::path& destination, const std::function<bool()>& cancel = {}) {
    std::vector<std::uint64_t> progress;
    const bool ok = m_protocol->GetImage(
        1000, 2000, Utf8ToWide(destination.string()),
        [&progress](std::uint64_t done, std::uint64_t) { progress.push_back(done); }, cancel);
    EXPECT_FALSE(progress.empty());
    if (!progress.empty()) {
      EXPECT_EQ(progress.back(), 100u);
    }
    return ok;
  }

  // The temporary folder is a subfolder of its own, so the destinations and reply files that tests
  // put beside it don't count.
  bool TempFolderEmpty() { return std::filesystem::is_empty(m_temp.path() / "t"); }

  const std::string m_path = Get("/control/PC%201.Simulator.Live/image/1000/2000");
  q7test::TempDir m_temp;
  // Declared after m_temp and so destroyed before it, which ends the TMPDIR setting before the
  // folder it names goes away.
  std::unique_ptr<q7test::ScopedEnv> m_tmpdir;
};

TEST_F(RequestImageTest, WholeReplyReplacesTheDestination) {
  Serve();
  const auto destination = m_temp.path() / "out.q7img";
  q7test::WriteFile(destination, "old");
  std::string image(300000, '\0');
  // The i / 251 part keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256 is
  // 1793 modulo 256, which is 1. A lost or shifted block would therefore show, and zero bytes are
  // included.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + i / 251);
  q7test::WriteFile(m_temp.path() / "reply", Reply(200, image));
  q7test::WriteFile(m_temp.path() / "expected", image);
  std::thread peer([&] {
    Answer(1, m_path, {}, false);
    m_peer->Command("SENDFILE " + (m_temp.path() / "reply").string() + " 11");
    // Closing after a whole reply is fine here, as this test makes no further connection that the
    // peer could close by mistake.
    m_peer->Command("CLOSE");
  });
  const bool ok = Fetch(destination);
  peer.join();
  EXPECT_TRUE(ok);
  // cmp prints nothing when the files are equal, so the expected output is empty.
  EXPECT_EQ(q7test::RunCommand("cmp " + q7test::ShellQuote(destination.string()) + " " +
                               q7test::ShellQuote((m_temp.path() / "expected").string())),
            "");
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(RequestImageTest, ReplyOnAnotherFileSystemIsCopiedBeside) {
  Q7_IN_TEST_NETWORK();  // a mount namespace of its own, where a tmpfs can be mounted
  const auto other = m_temp.path() / "tmpfs";
  std::filesystem::create_directories(other);
  ASSERT_EQ(::mount("tmpfs", other.c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
  struct stat a {}, b {};
  ASSERT_EQ(::stat(other.c_str(), &a), 0);
  ASSERT_EQ(::stat((m_temp.path() / "t").c_str(), &b), 0);
  // Makes sure the test means something: a rename can't cross file systems, so the reply in the
  // temporary folder can't simply be moved to this destination.
  ASSERT_NE(a.st_dev, b.st_dev);
  Serve();
  const auto destination = other / "out.q7img";
  q7test::WriteFile(destination, "old");
  const std::string image(70000, 'i');
  std::thread peer([&] { Answer(1, m_path, Reply(200, image)); });
  const bool ok = Fetch(destination);
  peer.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(q7test::ReadFile(destination), image);
  EXPECT_TRUE(TempFolderEmpty());
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(other)) ++entries;
  EXPECT_EQ(entries, 1u);  // no copy left beside it
  ::umount(other.c_str());
}

TEST_F(RequestImageTest, FailuresLeaveTheDestinationAndNoTemporary) {
  Serve();
  m_protocol->SetRequestTimeout(300ms);
  const auto destination = m_temp.path() / "out.q7img";
  q7test::WriteFile(destination, "old");
  // Atomic because the peer thread sets it while the fetch reads it through the cancel callback.
  std::atomic<bool> cancel{false};
  struct Case {
    const char* name;
    std::string reply;
    bool close;
    bool cancel;
  } cases[] = {
      {"404", Reply(404, std::string(q7::http::ErrorPage(404))), true, false},
      {"silence", "", false, false},
      {"closed mid-body", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc", true, false},
      {"cancelled", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc", false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is shared by the cases, so it is cleared before each peer thread starts.
    cancel = false;
    std::thread peer([&] {
      // n is changed in the peer thread without a lock. That works because each thread is joined
      // before the next one starts.
      Answer(++n, m_path, c.reply, c.close);
      if (c.cancel) {
        // Set only after the first part was sent, so the cancel hits a running transfer. With the
        // 4 bytes sent next, at most 7 of the 100 announced arrive, so the body never completes.
        cancel = true;
        m_peer->Command("SEND " + Hex("more"));
      }
    });
    EXPECT_FALSE(Fetch(destination, [&cancel] { return cancel.load(); }));
    peer.join();
    // The old content must survive, which means the destination isn't touched before a whole reply
    // is there.
    EXPECT_EQ(q7test::ReadFile(destination), "old");
    EXPECT_TRUE(TempFolderEmpty());
  }
  // A destination in a folder that does not exist: the rename fails, and that is a failure too.
  std::thread peer([&] { Answer(++n, m_path, Reply(200, "image")); });
  EXPECT_FALSE(Fetch(m_temp.path() / "missing" / "out.q7img"));
  peer.join();
  EXPECT_TRUE(TempFolderEmpty());
}

}  // namespace
