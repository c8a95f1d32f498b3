// A real q7 on the example configuration writes its output's images; separate client processes read
// them: q7_memmap_read and a Python ctypes client through the registered reader library (bound to
// output objects of their own, or to one an automation server hands out), and read_images.py
// through the mapping itself. q7 is held by SIGSTOP between two writes so that all of them see one
// image.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/base/unicode.h"
#include "platform/com/guid_text.h"
#include "platform/registry/registry.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/free_port.h"
#include "tests/net_namespace.h"
#include "tests/sanitizers.h"
#include "tests/temp_home.h"
#include "typelib/tests/product/double_ids.h"
#include "typelib/type_library.h"

namespace {

const std::string kSource = Q7_TEST_SOURCE_DIR;
const std::string kReadImages = kSource + "/server/pipeline/tests/peers/read_images.py";
const std::string kCompare = kSource + "/memmap/tests/peers/compare_reads.py";
const std::string kCtypesClient = kSource + "/memmap/tests/peers/ctypes_client.py";

// The q7 segments that process maps: other servers of the suite running meanwhile make segments too.
std::set<std::string> SharedSegmentsOf(pid_t pid) {
  std::set<std::string> names;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (const auto at = line.find("/dev/shm/q7."); at != std::string::npos) names.insert(line.substr(at));
  return names;
}

// The image type of a segment: byte 2 of its first field (1 metadata, 2 values); 0 for a mutex or none yet.
int ImageType(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size < 0x100000) return 0;
  const std::string head = q7test::ReadFile(path).substr(0, 3);
  return head.size() == 3 ? static_cast<unsigned char>(head[2]) : 0;
}

std::string NameOf(const std::string& path) { return std::filesystem::path(path).filename().string().substr(3); }

void Stop(pid_t pid) {
  ::kill(pid, SIGSTOP);
  int status = 0;
  ::waitpid(pid, &status, WUNTRACED);
}

void Continue(pid_t pid) {
  ::kill(pid, SIGCONT);
  int status = 0;
  ::waitpid(pid, &status, WCONTINUED);
}

// A q7 on the example configuration, its output "Live" of item "Simulator" publishing, and the
// names of that output's three objects: the mutex, the metadata and the values mapping.
struct RunningQ7 {
  q7test::ScopedChild q7;
  std::string mutex, metadata, values;

  void Start() {
    const int port = q7test::FreeTcpPort();
    q7.process = q7test::StartWithOutput(Q7_PROGRAM, {"-f", kSource + "/examples/default.q7cfg", "-p",
                                                      std::to_string(port)});
    ASSERT_GE(q7.process.pid, 0);
    ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "Item 'Simulator': output 'Live' publishes data"))
        << q7.text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((metadata.empty() || values.empty() || mutex.empty()) && std::chrono::steady_clock::now() < until) {
      for (const std::string& path : SharedSegmentsOf(q7.process.pid)) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && st.st_size < 4096) mutex = NameOf(path);
        if (const int type = ImageType(path); type == 1) metadata = NameOf(path);
        else if (type == 2) values = NameOf(path);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(mutex.empty() || metadata.empty() || values.empty())
        << q7test::ReadOutputFor(q7.process.fd, q7.text, 500);
  }

  // What compare_reads.py said of the readers' files, each reader run while q7 is stopped. A stop
  // that caught q7 holding the mutex leaves every reader waiting: it runs on and is stopped again.
  std::string CompareWhileStopped(const std::function<std::string()>& readAndCompare) {
    std::string verdict;
    for (int attempt = 0; attempt < 20 && verdict.rfind("SAME", 0) != 0; ++attempt) {
      Stop(q7.process.pid);
      verdict = readAndCompare();
      Continue(q7.process.pid);
      if (verdict.rfind("SAME", 0) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return verdict;
  }

  void End() {
    ::kill(q7.process.pid, SIGINT);
    const int status = q7.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << q7.text;
  }

  std::string ReadImages() const {
    return q7test::RunCommand("timeout 30 python3 " + q7test::ShellQuote(kReadImages) + " " + mutex + " " + metadata +
                              " " + values);
  }
};

std::string Compare(const std::vector<std::filesystem::path>& files) {
  std::string command = "timeout 30 python3 " + q7test::ShellQuote(kCompare);
  for (const auto& f : files) command += " " + q7test::ShellQuote(f.string());
  return q7test::RunCommand(command);
}

void RegisterReader() {
  const std::string regsvr = q7test::RunCommand("timeout 30 " + q7test::ShellQuote(Q7_REGSVR) + " " +
                                                q7test::ShellQuote(Q7_MEMMAP_LIBRARY));
  ASSERT_NE(regsvr.find("DllRegisterServer succeeded"), std::string::npos) << regsvr;
}

TEST(MemMapClients, TheLibraryAndAPythonReaderSeeTheSameValuesOfARunningServer) {
  Q7_IN_TEST_NETWORK();
  q7test::TempHome home;
  ASSERT_NO_FATAL_FAILURE(RegisterReader());
  RunningQ7 server;
  ASSERT_NO_FATAL_FAILURE(server.Start());

  const q7test::TempDir out;
  const std::string hive = std::string(std::getenv("VOREN_REGISTRY_DIR")) + "/classes.reg";
  const std::string read = "timeout 30 " + q7test::ShellQuote(Q7_MEMMAP_READ) + " --mutex " + server.mutex +
                           " --values " + server.values + " --mode ";
  const std::string verdict = server.CompareWhileStopped([&] {
    q7test::WriteFile(out / "array.json", q7test::RunCommand(read + "array"));
    q7test::WriteFile(out / "point.json", q7test::RunCommand(read + "point"));
    q7test::WriteFile(out / "python.txt", server.ReadImages());
    // python3 cannot host the thread sanitizer's runtime of the library: that build reads without it.
    if (Q7_UNDER_TSAN) return Compare({out / "array.json", out / "point.json", out / "python.txt"});
    q7test::WriteFile(out / "ctypes.json",
                      q7test::RunCommand(q7test::SanitizerPreload() + "timeout 30 python3 " +
                                         q7test::ShellQuote(kCtypesClient) + " " + q7test::ShellQuote(hive) + " " +
                                         server.mutex + " " + server.values + " array"));
    return Compare({out / "array.json", out / "point.json", out / "python.txt", out / "ctypes.json"});
  });
  // The example's simulator publishes channels with samples; the stream id is the metadata's MD5.
  ASSERT_EQ(verdict.rfind("SAME ", 0), 0u) << verdict << "\n" << q7test::ReadFile(out / "array.json") << "\n"
                                         << q7test::ReadFile(out / "ctypes.json");
  const std::string md5 =
      q7test::RunCommand("md5sum " + q7test::ShellQuote(kSource + "/examples/simulator-channels.xml")).substr(0, 32);
  EXPECT_NE(verdict.find(" " + md5 + " "), std::string::npos) << verdict;
  server.End();

  // Unregistered, the reader is not found any more.
  EXPECT_NE(q7test::RunCommand("timeout 30 " + q7test::ShellQuote(Q7_REGSVR) + " -u " +
                               q7test::ShellQuote(Q7_MEMMAP_LIBRARY))
                .find("DllUnregisterServer succeeded"),
            std::string::npos);
  EXPECT_NE(q7test::RunCommand(read + "point").find("\"step\": \"CLSIDFromProgID\""), std::string::npos);
}

// The reader bound to an automation server's output object in another process: the product
// double, started on demand with q7's names for its output, stands where q7's own objects will.
TEST(MemMapClients, TheReaderBoundToAServersOutputObjectSeesWhatThePythonReaderSees) {
  Q7_IN_TEST_NETWORK();
  q7test::TempHome home;
  ASSERT_NO_FATAL_FAILURE(RegisterReader());
  RunningQ7 server;
  ASSERT_NO_FATAL_FAILURE(server.Start());

  // The double's class, and q7's library, which its objects answer from, carried in its file.
  const std::string doubleServer = Q7_PRODUCT_DOUBLE;
  const std::wstring clsid = com::GuidText(productdouble::kClsid);
  plat::RegKey key;
  ASSERT_EQ(key.Create(plat::RegHive::ClassesRoot, L"CLSID\\" + clsid + L"\\LocalServer32"), ERROR_SUCCESS);
  key.SetString(L"", plat::Utf8ToWideString(doubleServer));
  ASSERT_EQ(key.Create(plat::RegHive::ClassesRoot, std::wstring(productdouble::kProgId) + L"\\CLSID"), ERROR_SUCCESS);
  key.SetString(L"", clsid);
  ASSERT_EQ(q7::typelib::RegisterModuleTypeLib(plat::Utf8ToWideString(doubleServer), true), S_OK);
  // A started server has its client's environment: q7's names, and where it counts its starts. It
  // keeps the client's output open until it ends, so it ends soon after each client.
  const q7test::TempDir out;
  q7test::ScopedEnv mutexName("Q7DOUBLE_MUTEX", server.mutex), metadataName("Q7DOUBLE_METADATA", server.metadata),
      valuesName("Q7DOUBLE_VALUES", server.values), starts("Q7TEST_STARTS", (out / "starts").string()),
      idle("Q7TEST_IDLE_MS", "200");

  const std::string read = "timeout 30 " + q7test::ShellQuote(Q7_MEMMAP_READ) +
                           " --server Q7Test.Q7Application --item Simulator --output Live --mode ";
  const std::string verdict = server.CompareWhileStopped([&] {
    q7test::WriteFile(out / "array.json", q7test::RunCommand(read + "array"));
    q7test::WriteFile(out / "point.json", q7test::RunCommand(read + "point"));
    q7test::WriteFile(out / "python.txt", server.ReadImages());
    return Compare({out / "array.json", out / "point.json", out / "python.txt"});
  });
  ASSERT_EQ(verdict.rfind("SAME ", 0), 0u) << verdict << "\n" << q7test::ReadFile(out / "array.json");
  // Started on demand, with -Embedding (only then does it count itself).
  EXPECT_FALSE(q7test::ReadFile(out / "starts").empty());
  // An output the server does not have is nothing to bind.
  EXPECT_NE(q7test::RunCommand("timeout 30 " + q7test::ShellQuote(Q7_MEMMAP_READ) +
                               " --server Q7Test.Q7Application --item Simulator --output Nowhere")
                .find("\"result\": \"false\", \"step\": \"Output\""),
            std::string::npos);
  server.End();
}

// The reader bound to q7's own output object: q7 registered as the local server of its class hands out
// the output; what the reader reads carries the stream id that the output's metadata object answers, and
// equals what read_images.py reads.
TEST(MemMapClients, TheReaderBoundToQ7sOwnOutputObjectReadsItsStream) {
  Q7_IN_TEST_NETWORK();
  q7test::TempHome home;
  ASSERT_NO_FATAL_FAILURE(RegisterReader());
  ASSERT_NE(q7test::RunCommand(q7test::ShellQuote(Q7_PROGRAM) + " -RegServer; echo status $?").find("status 0"),
            std::string::npos);
  RunningQ7 server;
  ASSERT_NO_FATAL_FAILURE(server.Start());
  const std::string read = q7test::RunCommand("timeout 30 " + q7test::ShellQuote(Q7_MEMMAP_READ) +
                                              " --server Voren.Q7Application --item Simulator --output Live");
  EXPECT_NE(read.find("\"result\": \"ok\""), std::string::npos) << read;
  const std::string hive = std::string(std::getenv("VOREN_REGISTRY_DIR")) + "/classes.reg";
  const std::string identity =
      q7test::RunCommand("timeout 30 python3 " + q7test::ShellQuote(kSource + "/server/app/tests/config_client.py") +
                         " " + q7test::ShellQuote(hive) + " metadata Simulator Live | sed -n 's/^identity //p'");
  ASSERT_GE(identity.size(), 32u) << identity;
  EXPECT_NE(read.find("\"id\": \"" + identity.substr(0, 32) + "\""), std::string::npos) << read << identity;
  EXPECT_NE(q7test::RunCommand("timeout 30 " + q7test::ShellQuote(Q7_MEMMAP_READ) +
                               " --server Voren.Q7Application --item Simulator --output Nowhere")
                .find("\"result\": \"false\", \"step\": \"Output\""),
            std::string::npos);

  // Bound to q7's output while q7 runs, the reader then reads what read_images.py reads with q7 held
  // between two writes (q7 answers no call meanwhile: the reading is the reader's own).
  const q7test::TempDir out;
  const std::string fifo = (out / "modes").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  q7test::ScopedChild bound;
  bound.process = q7test::StartWithOutput(
      "/bin/sh", {"-c", "exec " + q7test::ShellQuote(Q7_MEMMAP_READ) +
                            " --server Voren.Q7Application --item Simulator --output Live --mode stdin < " +
                            q7test::ShellQuote(fifo)});
  std::FILE* modes = std::fopen(fifo.c_str(), "w");
  ASSERT_NE(modes, nullptr);
  ASSERT_TRUE(q7test::ReadOutputUntil(bound.process.fd, bound.text, "bound\n")) << bound.text;
  auto reading = [&](const char* mode) {
    bound.text.clear();
    std::fprintf(modes, "%s\n", mode);
    std::fflush(modes);
    q7test::ReadOutputUntil(bound.process.fd, bound.text, "}\n");
    return bound.text;
  };
  const std::string verdict = server.CompareWhileStopped([&] {
    q7test::WriteFile(out / "array.json", reading("array"));
    q7test::WriteFile(out / "point.json", reading("point"));
    q7test::WriteFile(out / "python.txt", server.ReadImages());
    return Compare({out / "array.json", out / "point.json", out / "python.txt"});
  });
  EXPECT_EQ(verdict.rfind("SAME ", 0), 0u) << verdict << "\n" << q7test::ReadFile(out / "array.json");
  std::fclose(modes);
  bound.Wait();
  server.End();
}

}  // namespace
