// The update service's transport against a Python stand-in on 127.0.0.1 (tests/net/update_service.py),
// over HTTP and over HTTPS with a certificate authority made here with openssl.
#include "server/net/update_http.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/unicode.h"
#include "tests/free_port.h"
#include "tests/log_capture/log_capture.h"
#include "tests/net/update_service.h"

namespace {

using q7::http::HttpGetToBuffer;
using q7::http::HttpPostForm;
using q7::http::TransferOptions;

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::wstring Wide(const std::string& text) { return plat::Utf8ToWideString(text); }

using Service = q7test::UpdateService;

const q7test::TestCertificates& TestAuthority() { return q7test::Certificates(); }

TransferOptions Quick(int totalMs = 10000) {
  TransferOptions options;
  options.connectTimeout = std::chrono::milliseconds(5000);
  options.totalTimeout = std::chrono::milliseconds(totalMs);
  return options;
}

// Short enough for a test, long enough for a loopback exchange on a loaded machine to be no reason.
constexpr int kSilenceMs = 400;

constexpr char kRoutes[] = R"({
  "/reply": {"body": "<SoftwareUpdateInstance><Version>2.0</Version></SoftwareUpdateInstance>"},
  "/empty": {"body": ""},
  "/packed": {"body": "decoded text", "gzip": true},
  "/large": {"size": 2097152},
  "/silent": {"sleep": 3, "body": "late"},
  "/moved": {"location": "/reply"}
})";

TEST(UpdateHttp, GetAnswersByBodyNotByStatus) {
  q7::testing::CLogCapture log;
  Service service(kRoutes);
  const std::string closed = "http://127.0.0.1:" + std::to_string(q7test::FreeTcpPort()) + "/reply";
  struct Case {
    std::string url;
    bool ok;
    std::string body;
    int totalMs = 10000;
  } cases[] = {
      {service.Url("/reply"), true, "<SoftwareUpdateInstance><Version>2.0</Version></SoftwareUpdateInstance>"},
      {service.Url("/moved"), true, "<SoftwareUpdateInstance><Version>2.0</Version></SoftwareUpdateInstance>"},
      {service.Url("/unknown"), true, "<html><body>Not Found</body></html>"},  // a 404 with a body is a body
      {service.Url("/packed"), true, "decoded text"},
      {service.Url("/empty"), false, ""},
      {service.Url("/large"), false, ""},   // over the 1 MiB limit
      {service.Url("/silent"), false, "", kSilenceMs},  // past the time-out
      {closed, false, ""},                  // nothing listening
      {"ftp://127.0.0.1/reply", false, ""},
      {"file:///etc/passwd", false, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> buffer = {'>'};  // only ever appended to
    EXPECT_EQ(HttpGetToBuffer(Wide(c.url), buffer, Quick(c.totalMs)), c.ok) << c.url;
    EXPECT_EQ(Text(buffer), ">" + c.body) << c.url;
  }
  EXPECT_EQ(service.Count("\"method\": \"GET\""), 8u);
  const std::string logged = log.Text();
  EXPECT_NE(logged.find("Update request to " + service.Url("/large") + " failed: the reply is longer than 1048576"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("Update request to " + closed + " failed"), std::string::npos) << logged;
}

TEST(UpdateHttp, PostSendsTheFormHeadersAndTheUtf8Body) {
  Service service(kRoutes);
  std::vector<std::uint8_t> buffer;
  ASSERT_TRUE(HttpPostForm(Wide(service.Url("/reply?x=1")), L"name=Gr\u00fc\u00dfe&v=1", buffer, Quick()));
  EXPECT_EQ(Text(buffer), "<SoftwareUpdateInstance><Version>2.0</Version></SoftwareUpdateInstance>");
  const std::string seen = service.Requests();
  for (const char* expected :
       {R"("method": "POST", "path": "/reply?x=1")", R"(["User-Agent", "WinHTTP Example/1.0"])",
        R"(["Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0. 8"])",
        R"(["Accept-Encoding", "gzip,deflate"])", R"(["Accept-Language", "en-gb,en;q=0.5"])",
        R"(["Content-Type", "application/x-www-form-urlencoded"])", R"(["Content-Length", "16"])",
        R"("body": "6e616d653d4772c3bcc39f6526763d31")"})
    EXPECT_NE(seen.find(expected), std::string::npos) << expected << "\n" << seen;

  // An empty body: a length of 0, and a reply without a body still counts as read.
  buffer.clear();
  ASSERT_TRUE(HttpPostForm(Wide(service.Url("/empty")), L"", buffer, Quick()));
  EXPECT_TRUE(buffer.empty());
  EXPECT_NE(service.Requests().find(R"(["Content-Length", "0"])"), std::string::npos) << service.Requests();

  // A reply cut by the limit or the clock fails the call and appends nothing.
  for (const char* path : {"/large", "/silent"}) {
    buffer.clear();
    EXPECT_FALSE(HttpPostForm(Wide(service.Url(path)), L"a=b", buffer, Quick(kSilenceMs))) << path;
    EXPECT_TRUE(buffer.empty()) << path;
  }
}

TEST(UpdateHttp, ACancelledTransferEndsAndSaysSo) {
  q7::testing::CLogCapture log;
  Service service(R"({"/silent": {"sleep": 30, "body": "late"}})");
  std::atomic<bool> cancel{false};
  TransferOptions options;  // the default 60 s: only the flag can end it soon
  options.cancel = &cancel;
  std::thread stopper([&] {
    while (service.Count("\"method\": \"GET\"") == 0) std::this_thread::yield();
    cancel = true;
  });
  std::vector<std::uint8_t> buffer;
  EXPECT_FALSE(HttpGetToBuffer(Wide(service.Url("/silent")), buffer, options));
  stopper.join();
  EXPECT_TRUE(buffer.empty());
  EXPECT_NE(log.Text().find("failed: cancelled"), std::string::npos) << log.Text();
}

TEST(UpdateHttp, HttpsIsVerifiedAgainstTheTrustedAuthorities) {
  ASSERT_TRUE(TestAuthority().ok);
  const Service::Tls here{"here", false};
  const Service::Tls other{"other", false};
  Service good(kRoutes, &here);
  Service wrongName(kRoutes, &other);
  TransferOptions trusting = Quick();
  trusting.caFile = TestAuthority().Ca();
  std::string upper = good.Url("/reply");
  upper.replace(0, 5, "HTTPS");  // the scheme in any case
  struct Case {
    std::string url;
    TransferOptions options;
    bool ok;
  } cases[] = {
      {good.Url("/reply"), trusting, true},
      {upper, trusting, true},
      {good.Url("/reply"), Quick(), false},       // the system's store does not know the test authority
      {wrongName.Url("/reply"), trusting, false},  // a certificate for another name
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> get, post;
    EXPECT_EQ(HttpGetToBuffer(Wide(c.url), get, c.options), c.ok) << c.url;
    EXPECT_EQ(HttpPostForm(Wide(c.url), L"a=b", post, c.options), c.ok) << c.url;
    EXPECT_EQ(!get.empty(), c.ok) << c.url;
  }
  EXPECT_EQ(good.Count("\"method\": \"POST\""), 2u);
  EXPECT_EQ(wrongName.Count("\"method\": \"POST\""), 0u);
}

// B asks for a client certificate. Reached through A's redirect, the first handshake with B ends there
// and one POST goes straight to B; asked by the server the call began with, it goes on without one.
TEST(UpdateHttp, AClientCertificateRequestAfterARedirectIsAskedOnceMoreDirectly) {
  ASSERT_TRUE(TestAuthority().ok);
  TransferOptions trusting = Quick();
  trusting.caFile = TestAuthority().Ca();
  const Service::Tls asking{"here", true};
  Service b(R"({"/form": {"body": "from B"}})", &asking);
  Service a(R"({"/form": {"location": ")" + b.Url("/form") + R"("}})");
  std::vector<std::uint8_t> buffer;
  ASSERT_TRUE(HttpPostForm(Wide(a.Url("/form")), L"a=b", buffer, trusting)) << a.Requests() << b.Requests();
  EXPECT_EQ(Text(buffer), "from B");
  EXPECT_EQ(a.Count("\"method\": \"POST\""), 1u) << a.Requests();
  EXPECT_EQ(b.Count("\"method\": \"POST\""), 1u) << b.Requests();
  EXPECT_EQ(b.Count("\"client_cert\": true"), 0u) << b.Requests();
  EXPECT_EQ(b.Count("HANDSHAKE-FAILED"), 1u) << b.Requests();  // the first handshake, ended by the client

  Service asksItself(R"({"/form": {"body": "direct"}})", &asking);
  buffer.clear();
  ASSERT_TRUE(HttpPostForm(Wide(asksItself.Url("/form")), L"a=b", buffer, trusting)) << asksItself.Requests();
  EXPECT_EQ(Text(buffer), "direct");
  EXPECT_EQ(asksItself.Count("\"method\": \"POST\""), 1u);
  EXPECT_EQ(asksItself.Count("HANDSHAKE-FAILED"), 0u);
}

}  // namespace
