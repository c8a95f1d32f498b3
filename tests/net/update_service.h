// The update service's stand-in for tests (update_service.py beside this file) and a certificate
// authority made with openssl for its HTTPS.
#pragma once

#include <cstddef>
#include <string>

#include "tests/child_process.h"
#include "tests/temp_home.h"

namespace q7test {

// A test CA and two certificates signed by it: "here" for 127.0.0.1, "other" for another name.
struct TestCertificates {
  TempDir dir;
  bool ok = false;
  TestCertificates();
  std::string Ca() const { return (dir / "ca.pem").string(); }
};
// Made once per test program.
const TestCertificates& Certificates();

class UpdateService {
 public:
  struct Tls {
    std::string certificate;  // "here" or "other"
    bool askClientCertificate = false;
  };
  // routes: the JSON table update_service.py reads; with tls, HTTPS.
  explicit UpdateService(const std::string& routes, const Tls* tls = nullptr);
  bool ok() const { return m_port != 0; }
  std::string Url(const std::string& path) const;
  // Every request seen, one JSON line each.
  std::string Requests() const;
  // How often the text occurs in Requests().
  std::size_t Count(const std::string& what) const;

 private:
  TempDir m_dir;
  ScopedChild m_child;
  std::string m_scheme = "http";
  int m_port = 0;
};

}  // namespace q7test
