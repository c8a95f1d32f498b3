// The program's module object: its command line and, later, the work around
// the message loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/hresult.h"

class CQMServer {
 public:
  CQMServer();
  ~CQMServer();

  // Parses argv (argv[0] is the program). Returns true when the program should
  // run; result receives the status (S_OK unless a registration switch ran).
  // A line that does not parse and names no registration switch does not run:
  // IsUsageError tells, and GetParseError says why.
  bool ParseCommandLine(const std::vector<std::string>& args, HRESULT* result);
  bool IsUsageError() const { return m_usageError; }
  // --help or --version was asked for (and printed) with no registration switch: the program ends
  // there, before it sets anything up.
  bool IsInformationRequest() const { return m_information; }
  // The options, for a usage message.
  static const char* Usage();

  const std::string& GetConfigPath() const { return m_configPath; }  // UTF-8; empty when none given
  std::uint16_t GetControlPort() const { return m_controlPort; }     // 0 when none given
  // Why TCLAP refused the command line (empty when it parsed).
  const std::string& GetParseError() const { return m_parseError; }
  // The registration switch that ran and failed, with its status code (empty when none failed).
  const std::string& GetRegistrationError() const { return m_registrationError; }

  // Writes (or removes) the program's class, its identifiers and its type library in the classes
  // hive, as one change: what RegServer and UnregServer do.
  static HRESULT RegisterServer(bool registering);
  // Whether the program was started to serve automation clients ("-Embedding" in its arguments).
  static bool IsEmbedded(const std::vector<std::string>& args);

 private:
  // The fallback parser for a command line TCLAP refused: registration switches.
  bool ParseRegistrationSwitches(const std::vector<std::string>& args, HRESULT* result);

  std::string m_configPath;
  std::uint16_t m_controlPort = 0;
  std::string m_parseError;
  std::string m_registrationError;
  bool m_usageError = false;
  bool m_information = false;
};
