/*
 * Runs a Python update server for tests and reads back the requests it logged. The constructor
 * writes the routes to a file, starts the server, with certificates if asked, and waits for its
 * first line to learn the port that Url needs. The certificates come from openssl and are shared
 * by the whole test process.
 */
#include "tests/net/update_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/command.h"

namespace q7test {

TestCertificates::TestCertificates() {
  const std::string d = ShellQuote(dir.str());
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
  const std::string out = RunCommand(
      "cd " + d + " && { openssl req -x509" + key + "-keyout ca.key -out ca.pem -days 2 -subj /CN=Q7-Test-CA" +
      " && printf 'subjectAltName=IP:127.0.0.1\\n' > here.ext && printf 'subjectAltName=DNS:elsewhere.test\\n' > other.ext" +
      " && for n in here other; do openssl req" + key + "-keyout $n.key -out $n.csr -subj /CN=$n &&" +
      " openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $n.pem -days 2 -extfile $n.ext" +
      " || exit 1; done; } >openssl.log 2>&1 || { cat openssl.log; exit 1; }");
  ok = out.find("(exit") == std::string::npos && std::filesystem::exists(dir / "here.pem") &&
       std::filesystem::exists(dir / "other.pem");
  if (!ok) ADD_FAILURE() << out;
}

const TestCertificates& Certificates() {
  // Made on the first call and kept until the program ends, so tests without TLS never run
  // openssl.
  static const TestCertificates certificates;
  return certificates;
}

UpdateService::UpdateService(const std::string& routes, const Tls* tls) {
  WriteFile(m_dir / "routes.json", routes);
  std::vector<std::string> args = {"python3", std::string(Q7_TESTING_NET_DIR) + "/update_service.py",
                                   (m_dir / "routes.json").string(), "--log", (m_dir / "requests.log").string()};
  if (tls != nullptr) {
    const std::filesystem::path ca = Certificates().dir.path();
    args.insert(args.end(), {"--cert", (ca / (tls->certificate + ".pem")).string(), "--key",
                             (ca / (tls->certificate + ".key")).string()});
    if (tls->askClientCertificate) args.insert(args.end(), {"--ask-client-cert", Certificates().Ca()});
    m_scheme = "https";
  }
  m_child.process = StartWithOutput("/usr/bin/env", args);
  if (ReadOutputUntil(m_child.process.fd, m_child.text, "\n")) {
    const auto at = m_child.text.find("PORT ");
    // The number starts five characters on, after "PORT "; stoi stops at the line end, so "PORT
    // 40123\n" gives 40123.
    if (at != std::string::npos) m_port = std::stoi(m_child.text.substr(at + 5));
  }
  if (m_port == 0) ADD_FAILURE() << "the update service did not start: " << m_child.text;
}

std::string UpdateService::Url(const std::string& path) const {
  return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string UpdateService::Requests() const { return ReadFile(m_dir / "requests.log"); }

std::size_t UpdateService::Count(const std::string& what) const {
  const std::string text = Requests();
  std::size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count: "aa" is found
  // twice in "aaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace q7test
