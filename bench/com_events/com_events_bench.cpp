// The item-data event fired from the source's UI thread into 1 and into 5 sinks, each in a process of
// its own, until every sink has answered it (a firing only queues the event on each sink's connection),
// as a ratio to one remote Invoke of the same event into one of those sinks, in the same run.
// The sinks are forked children that advise on the bench process's sources and serve their UI loops.
//
// Then the same into q7 itself (the built program beside this one, run in the bench's home): a UDP item
// whose export fires one event per packet, fed by this process, heard by 1 and then 5 sinks of other
// processes on q7's application object. Per configuration: events per exported packet (each sink's
// events against the export's own count on /ui/Items) at 2,000 packets/s, and a firing (the time
// between two events at a sink while a burst keeps q7's queue full) as a ratio to the remote Invoke.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_report.h"
#include "platform/com/class_factory.h"
#include "platform/com/guid_text.h"
#include "platform/com/remote/connection.h"
#include "platform/com/remote/local_server.h"
#include "platform/registry/registry.h"
#include "platform/ui/window.h"
#include "server/pipeline/packet.h"
#include "typelib/q7.h"

namespace {

constexpr int kSinks = 5;
// The classes of the two sources: one that a single sink joins, one that all of them join.
constexpr CLSID kOneSink{0x7d1e2a40, 0x3c55, 0x4b8e, {0x91, 0x0a, 0x5e, 0x6f, 0x20, 0x31, 0x44, 0x01}};
constexpr CLSID kAllSinks{0x7d1e2a40, 0x3c55, 0x4b8e, {0x91, 0x0a, 0x5e, 0x6f, 0x20, 0x31, 0x44, 0x02}};

class CSource : public com::CComObjectRootEx<com::SingleThreadModel>,
                public com::IConnectionPointContainerImpl<CSource>,
                public CVrnQ7ApplicationEventsSource<CSource> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {
        {&uuidof<IConnectionPointContainer>(), &com::CastTo<CSource, IConnectionPointContainer>}, {nullptr, nullptr}};
    return e;
  }
  static const com::ConnectionPointEntry* GetConnectionPoints() {
    static const com::ConnectionPointEntry e[] = {
        {&uuidof<_IVrnQ7ApplicationEvents>(), &com::PointOf<CSource, &_IVrnQ7ApplicationEvents::kIID>},
        {nullptr, nullptr}};
    return e;
  }
};

CComPtr<CSource> g_one, g_all;

HRESULT CreateOne(IUnknown*, REFIID riid, void** ppv) { return g_one->QueryInterface(riid, ppv); }
HRESULT CreateAll(IUnknown*, REFIID riid, void** ppv) { return g_all->QueryInterface(riid, ppv); }

class CSink : public com::CComObjectRootEx<com::SingleThreadModel>, public com::IDispatchImpl<CVrnQ7ApplicationEventsSink> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {
        {&uuidof<_IVrnQ7ApplicationEvents>(), &com::CastTo<CSink, CVrnQ7ApplicationEventsSink>},
        {&uuidof<IDispatch>(), &com::CastTo<CSink, CVrnQ7ApplicationEventsSink>},
        {nullptr, nullptr}};
    return e;
  }
  HRESULT OnConfigChanged() override { return S_OK; }
  HRESULT OnItemDataArrived(BSTR item, BSTR output) override { return item && output ? S_OK : E_INVALIDARG; }
};

bool Join(const CLSID& clsid, IUnknown* sink) {
  CComPtr<IConnectionPointContainer> container;
  if (CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, uuidof<IConnectionPointContainer>(),
                       reinterpret_cast<void**>(&container)) != S_OK)
    return false;
  CComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  return container->FindConnectionPoint(uuidof<_IVrnQ7ApplicationEvents>(), &point) == S_OK &&
         point->Advise(sink, &cookie) == S_OK;
}

// A sink's process: waits for the sources, joins them, and serves until it is killed.
[[noreturn]] void RunSink(int go, bool alsoOne) {
  char c = 0;
  if (::read(go, &c, 1) != 1) ::_exit(1);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CComPtr<IUnknown> sink(static_cast<CVrnQ7ApplicationEventsSink*>(com::CComObject<CSink>::CreateInstance()));
  if (!Join(kAllSinks, sink) || (alsoOne && !Join(kOneSink, sink))) ::_exit(1);
  plat::ui::RunMessageLoop();
  ::_exit(0);
}

// ---- q7's own events

std::uint64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// A sink of q7's events: writes the time of each event of the fed item to its pipe (0 once it has joined).
class CQ7Sink : public com::CComObjectRootEx<com::SingleThreadModel>,
                public com::IDispatchImpl<CVrnQ7ApplicationEventsSink> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {
        {&uuidof<_IVrnQ7ApplicationEvents>(), &com::CastTo<CQ7Sink, CVrnQ7ApplicationEventsSink>},
        {&uuidof<IDispatch>(), &com::CastTo<CQ7Sink, CVrnQ7ApplicationEventsSink>},
        {nullptr, nullptr}};
    return e;
  }
  HRESULT OnConfigChanged() override { return S_OK; }
  HRESULT OnItemDataArrived(BSTR item, BSTR) override {
    if (BstrView(item) == L"Car") Report(NowNs());
    return S_OK;
  }
  void Report(std::uint64_t ns) {
    if (::write(out, &ns, sizeof ns) != sizeof ns) ::_exit(1);
  }
  int out = -1;
};

[[noreturn]] void RunQ7Sink(int go, int out) {
  char c = 0;
  if (::read(go, &c, 1) != 1) ::_exit(1);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto* sink = com::CComObject<CQ7Sink>::CreateInstance();
  CComPtr<IUnknown> keep(static_cast<CVrnQ7ApplicationEventsSink*>(sink));
  sink->out = out;
  if (!Join(CLSID_Q7, keep)) ::_exit(1);
  sink->Report(0);
  plat::ui::RunMessageLoop();
  ::_exit(0);
}

struct Q7Sinks {
  std::vector<pid_t> pids;
  std::vector<int> gos, outs;
  std::mutex lock;
  std::vector<std::vector<std::uint64_t>> events;  // per sink, the times of its events
  std::vector<bool> joined;
  std::atomic<bool> stop{false};
  std::thread reader;

  // Collects what the started sinks write until stopped.
  void Read() {
    std::vector<pollfd> fds;
    for (int fd : outs) fds.push_back({fd, POLLIN, 0});
    std::vector<std::string> partial(fds.size());
    while (!stop) {
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        char buffer[8192];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          fds[i].fd = -1;
          continue;
        }
        partial[i].append(buffer, static_cast<std::size_t>(n));
        std::lock_guard hold(lock);
        std::size_t at = 0;
        for (; at + 8 <= partial[i].size(); at += 8) {
          std::uint64_t ns = 0;
          std::memcpy(&ns, partial[i].data() + at, 8);
          if (ns == 0)
            joined[i] = true;
          else
            events[i].push_back(ns);
        }
        partial[i].erase(0, at);
      }
    }
  }
  std::vector<std::size_t> Counts() {
    std::lock_guard hold(lock);
    std::vector<std::size_t> n;
    for (const auto& e : events) n.push_back(e.size());
    return n;
  }
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Command(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Polls until done, every 20 ms, for at most seconds.
bool WaitFor(const std::function<bool()>& done, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (done()) return true;
    ::usleep(20000);
  }
  return done();
}

// A logger's stream as q7's tests feed it: stream information naming the channel file by its MD5, and
// data packets of DAQ packet 1.
class CFeed {
 public:
  CFeed(const std::string& host, int port, const std::uint8_t* streamId) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    m_to.sin_family = AF_INET;
    m_to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &m_to.sin_addr);
    const int buffer = 4 << 20;
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    std::memcpy(m_streamId, streamId, sizeof m_streamId);
  }
  ~CFeed() { ::close(m_fd); }
  void Info() {
    alignas(8) std::uint8_t bytes[q7::kPacketSize] = {};
    auto& info = reinterpret_cast<q7::CStreamInfoPacket&>(*bytes);
    info.SetMetaDataVersion(0);
    std::memcpy(bytes + q7::CStreamInfoPacket::kStreamIdOffset, m_streamId, sizeof m_streamId);
    info.UpdateCrc();
    Send(bytes, q7::kPacketStreamInfo, 26);
  }
  void Data() {
    alignas(8) std::uint8_t bytes[q7::kPacketSize] = {};
    auto& packet = reinterpret_cast<q7::CDataPacket&>(*bytes);
    constexpr std::uint16_t kPayload = 24;  // the head and four 16-bit values
    packet.SetPayloadLength(kPayload);
    packet.SetMetaDataVersion(0);
    packet.SetPacketId(1);
    packet.SetTimeStamp(static_cast<std::uint32_t>(NowNs() / 1000000u));
    for (int i = 0; i < 4; ++i) bytes[q7::CDataPacket::kValuesOffset + 2 * i + 1] = static_cast<std::uint8_t>(m_sent + i);
    packet.UpdateCrc();
    Send(bytes, q7::kPacketData, kPayload);
    ++m_sent;
  }
  // count packets at rate a second (0: as fast as they go), with stream information once a second.
  void Run(std::size_t count, double rate) {
    const std::uint64_t start = NowNs();
    std::uint64_t nextInfo = start;
    for (std::size_t n = 0; n < count; ++n) {
      const std::uint64_t due = rate > 0 ? start + static_cast<std::uint64_t>(static_cast<double>(n) * 1e9 / rate) : 0;
      std::uint64_t now = NowNs();
      if (now >= nextInfo) {
        Info();
        nextInfo = now + 1000000000u;
      }
      if (due > now) {
        timespec t{static_cast<time_t>(due / 1000000000u), static_cast<long>(due % 1000000000u)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
        }
      }
      Data();
    }
  }

 private:
  void Send(std::uint8_t* bytes, std::uint8_t type, std::uint16_t payload) {
    bytes[0] = 'q';
    bytes[1] = '7';
    bytes[2] = type;
    bytes[3] = static_cast<std::uint8_t>(payload >> 8);
    bytes[4] = static_cast<std::uint8_t>(payload);
    bytes[5] = static_cast<std::uint8_t>(m_sequence >> 8);
    bytes[6] = static_cast<std::uint8_t>(m_sequence);
    ++m_sequence;
    const std::size_t length = q7::kPacketHeaderSize + payload;
    while (::sendto(m_fd, bytes, length, 0, reinterpret_cast<const sockaddr*>(&m_to), sizeof m_to) < 0 &&
           (errno == EINTR || errno == ENOBUFS || errno == EAGAIN)) {
    }
  }
  int m_fd = -1;
  sockaddr_in m_to{};
  std::uint8_t m_streamId[q7::kStreamIdSize];
  std::uint16_t m_sequence = 0;
  std::size_t m_sent = 0;
};

// The export's own count of the packets it wrote ("metrics" of the Car item's export), -1 when unread.
long Exported(int controlPort) {
  const std::string json = Command("curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(controlPort) +
                                   "/ui/Items 2>/dev/null | python3 -c 'import json, sys\n"
                                   "for item in json.load(sys.stdin)[\"Items\"].values():\n"
                                   "  if item[\"name\"] == \"Car\":\n"
                                   "    for o in item[\"Outputs\"].values(): print(o[\"metrics\"].split(\" \")[0])'");
  try {
    return std::stol(json);
  } catch (...) {
    return -1;
  }
}

struct Q7Figures {
  double perExported[2] = {0, 0};  // the lowest of the sinks, at 2,000 packets/s
  double burstPerExported[2] = {0, 0};
  double firingNs[2] = {0, 0};
  long exported[2] = {0, 0};
};

// One configuration's figures: the first `sinks` sinks are advised.
bool MeasureQ7(Q7Sinks& sinks, std::size_t active, CFeed& feed, int control, double& perExported,
               double& burstPerExported, double& firingNs, long& exported) {
  // Events per exported packet, at the rate of a logger.
  auto phase = [&](std::size_t packets, double rate, double& ratio, std::vector<std::uint64_t>* times) {
    const long before = Exported(control);
    const std::vector<std::size_t> counts = sinks.Counts();
    feed.Run(packets, rate);
    long after = before;
    // Every sink has heard what the export wrote, or nothing comes for 3 s.
    std::vector<std::size_t> last = sinks.Counts();
    int quiet = 0;
    while (quiet < 150) {
      after = Exported(control);
      const std::vector<std::size_t> now = sinks.Counts();
      bool all = after >= 0;
      for (std::size_t i = 0; i < active; ++i) all = all && now[i] - counts[i] >= static_cast<std::size_t>(after - before);
      if (all) break;
      quiet = now == last ? quiet + 1 : 0;
      last = now;
      ::usleep(20000);
    }
    if (before < 0 || after <= before) return false;
    const std::vector<std::size_t> now = sinks.Counts();
    ratio = 1e9;
    for (std::size_t i = 0; i < active; ++i)
      ratio = std::min(ratio, static_cast<double>(now[i] - counts[i]) / static_cast<double>(after - before));
    exported += after - before;
    if (times) {
      std::lock_guard hold(sinks.lock);
      times->assign(sinks.events[0].begin() + static_cast<std::ptrdiff_t>(counts[0]), sinks.events[0].end());
    }
    return true;
  };
  if (!phase(4000, 2000, perExported, nullptr)) return false;
  // A firing: a burst far faster than q7 fires keeps its queue full; the first sink's events then come
  // one firing apart (into every advised sink, one after the other). Below the queue's bound: none dropped.
  std::vector<std::uint64_t> times;
  if (!phase(6000, 0, burstPerExported, &times) || times.size() < 1000) return false;
  // The middle of the burst: its start and end are the feed's and the last sink's.
  const std::size_t from = times.size() / 10, to = times.size() - times.size() / 10;
  firingNs = static_cast<double>(times[to - 1] - times[from]) / static_cast<double>(to - 1 - from);
  return true;
}

// Runs q7 in the bench's home and measures its events; prints the figures. False when a step failed.
bool RunQ7(Q7Sinks& sinks, const std::string& dir, double invokeNs) {
  namespace fs = std::filesystem;
  const fs::path q7 = fs::read_symlink("/proc/self/exe").parent_path() / "../../server/app/q7";
  if (::access(q7.c_str(), X_OK) != 0) {
    std::printf("\nq7's events: %s is not built\n", q7.c_str());
    return false;
  }
  const std::string quotedQ7 = "'" + q7.string() + "'";
  if (std::system((quotedQ7 + " -RegServer >'" + dir + "/reg.log' 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "q7 -RegServer failed\n");
    return false;
  }
  // Free ports of the system's choosing.
  std::istringstream ports(Command("python3 -c 'import socket\n"
                                   "t = socket.socket(); t.bind((\"127.0.0.1\", 0))\n"
                                   "u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind((\"0.0.0.0\", 0))\n"
                                   "print(t.getsockname()[1], u.getsockname()[1])'"));
  int control = 0, udp = 0;
  ports >> control >> udp;
  fs::copy_file(fs::path(Q7_EXAMPLES_DIR) / "simulator-channels.xml", fs::path(dir) / "simulator-channels.xml",
                fs::copy_options::overwrite_existing);
  // The simulator item puts the channel file into the metadata cache, where the fed item's export finds
  // the document its stream names; it exports nothing itself.
  {
    std::ofstream config(dir + "/car.q7cfg");
    config << "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items>"
              "<Item Name=\"Channels\"><Input><Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>"
              "<Transport id=\"Voren.Simulator\"><Settings chandesc=\"simulator-channels.xml\"/></Transport></Input>"
              "<Outputs><Output Name=\"Live\"><DAQ><Actions/></DAQ></Output></Outputs></Item>"
              "<Item Name=\"Car\"><Input><Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>"
              "<Transport id=\"Network.UDPServer\"><Address name=\"\" port=\""
           << udp
           << "\"/></Transport></Input><Outputs><Output Name=\"Live\"><DAQ><Actions><Export Name=\"Car\"/>"
              "</Actions></DAQ></Output></Outputs></Item></Items></Telemetry>\n";
  }
  const std::string log = dir + "/q7.log";
  std::fflush(nullptr);  // else the child writes what this process has buffered once more
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string port = std::to_string(control), file = dir + "/car.q7cfg";
    std::freopen(log.c_str(), "w", stdout);
    ::dup2(::fileno(stdout), 2);
    ::execl(q7.c_str(), "q7", "-f", file.c_str(), "-p", port.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool ok = false;
  std::smatch match;
  const std::regex socketLine("UDP socket ([0-9.]+):" + std::to_string(udp) + ": ");
  std::string text;
  // "All interfaces" is an adapter's address here: the one q7 reports for the input's socket.
  if (!WaitFor([&] { return std::regex_search(text = ReadText(log), match, socketLine); }, 30)) {
    std::fprintf(stderr, "q7 did not open its input:\n%s\n", ReadText(log).c_str());
  } else {
    const std::string host = match[1];
    std::uint8_t id[q7::kStreamIdSize] = {};
    const std::string md5 = Command("md5sum '" + dir + "/simulator-channels.xml'");
    for (std::size_t i = 0; i < sizeof id && md5.size() >= 32; ++i)
      id[i] = static_cast<std::uint8_t>(std::stoi(md5.substr(2 * i, 2), nullptr, 16));
    CFeed feed(host, udp, id);
    Q7Figures figures;
    ok = true;
    for (int config = 0; config < 2 && ok; ++config) {
      const std::size_t active = config == 0 ? 1 : sinks.pids.size();
      for (std::size_t i = config == 0 ? 0 : 1; i < active; ++i) (void)!::write(sinks.gos[i], "G", 1);
      ok = WaitFor(
          [&] {
            std::lock_guard hold(sinks.lock);
            return std::all_of(sinks.joined.begin(), sinks.joined.begin() + static_cast<std::ptrdiff_t>(active),
                               [](bool j) { return j; });
          },
          30);
      if (!ok) std::fprintf(stderr, "q7's sinks did not join\n");
      // The export publishes once the stream's metadata is found: a slow feed until the first sink hears.
      if (ok && config == 0)
        ok = WaitFor(
            [&] {
              feed.Run(10, 100);
              return sinks.Counts()[0] > 0;
            },
            30);
      if (ok)
        ok = MeasureQ7(sinks, active, feed, control, figures.perExported[config], figures.burstPerExported[config],
                       figures.firingNs[config], figures.exported[config]);
      if (!ok) std::fprintf(stderr, "q7's events with %zu sink(s) were not measured\n", active);
    }
    if (ok) {
      std::printf("\nq7's item-data events of a UDP item into sinks of other processes, against one remote Invoke "
                  "(%.0f ns); machine load %.1f:\n", invokeNs, [] {
                    double load = 0;
                    std::ifstream("/proc/loadavg") >> load;
                    return load;
                  }());
      for (int config = 0; config < 2; ++config) {
        const std::size_t n = config == 0 ? 1 : sinks.pids.size();
        std::printf("  %-52s %6.3f   (1.000; %ld exported)\n",
                    (std::string("events per exported packet, 2,000/s, ") + std::to_string(n) + " sink(s)").c_str(),
                    figures.perExported[config], figures.exported[config]);
        std::printf("  %-52s %6.3f   (1.000)\n",
                    (std::string("events per exported packet, burst, ") + std::to_string(n) + " sink(s)").c_str(),
                    figures.burstPerExported[config]);
        std::printf("  %-52s %6.2fx  (reported; %.0f ns)\n",
                    (std::string("a firing into ") + std::to_string(n) + " sink(s)").c_str(),
                    figures.firingNs[config] / invokeNs, figures.firingNs[config]);
      }
    }
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return ok;
}

CComBSTR g_item(L"Car 7"), g_output(L"Export");

// A firing queues the event on each sink's connection and returns; it counts here until every sink
// has answered it, as the baseline's call does.
void FireAndDeliver(CSource& source) {
  source.FireOnItemDataArrived(g_item, g_output);
  com::remote::WaitServing([] { return com::remote::ThreadQueuedCalls() == 0; });
}

void FireOne(benchmark::State& state) {
  for (auto _ : state) FireAndDeliver(*g_one);
  if (g_one->Connections().Connected() != 1) state.SkipWithError("a sink was dropped");
}

void FireAll(benchmark::State& state) {
  for (auto _ : state) FireAndDeliver(*g_all);
  if (g_all->Connections().Connected() != kSinks) state.SkipWithError("a sink was dropped");
}

// The baseline: the same call made once, straight into the single sink's proxy.
void RemoteInvoke(benchmark::State& state) {
  CComPtr<IEnumConnections> connections;
  CONNECTDATA got{};
  if (g_one->ConnectionPoint()->EnumConnections(&connections) != S_OK || connections->Next(1, &got, nullptr) != S_OK) {
    state.SkipWithError("no sink");
    return;
  }
  CComPtr<IUnknown> sink;
  sink.Attach(got.pUnk);
  CComPtr<IDispatch> dispatch;
  if (FAILED(sink.QueryInterface(&dispatch))) {
    state.SkipWithError("no dispatch");
    return;
  }
  for (auto _ : state) {
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = g_output;
    VariantInit(&args[1]);
    args[1].vt = VT_BSTR;
    args[1].bstrVal = g_item;
    DISPPARAMS params{args, nullptr, 2, 0};
    if (dispatch->Invoke(_IVrnQ7ApplicationEvents::kDispidOnItemDataArrived, GUID_NULL, 0x0400, DISPATCH_METHOD, &params,
                         nullptr, nullptr, nullptr) != S_OK)
      state.SkipWithError("call failed");
  }
}

BENCHMARK(RemoteInvoke);
BENCHMARK(FireOne);
BENCHMARK(FireAll);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char dir[] = "/tmp/q7bench-events.XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  ::setenv("XDG_RUNTIME_DIR", dir, 1);
  ::setenv("VOREN_REGISTRY_DIR", dir, 1);
  ::setenv("HOME", dir, 1);  // q7's preferences and metadata stay in the bench's folder
  const std::string noBus = std::string("unix:path=") + dir + "/no-system-bus";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", noBus.c_str(), 1);
  {
    plat::RegKey lib;  // the sinks answer late-bound calls while the library is registered
    lib.Create(plat::RegHive::ClassesRoot, kQ7TypeLibKey);
    for (const CLSID* clsid : {&kOneSink, &kAllSinks}) {
      plat::RegKey key;
      key.Create(plat::RegHive::ClassesRoot, L"CLSID\\" + com::GuidText(*clsid) + L"\\LocalServer32");
    }
  }
  std::vector<pid_t> sinks;
  std::vector<int> gos;
  for (int i = 0; i < kSinks; ++i) {
    int go[2];
    if (::pipe(go) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid == 0) RunSink(go[0], i == 0);
    ::close(go[0]);
    sinks.push_back(pid);
    gos.push_back(go[1]);
  }
  // q7's sinks, forked before this process has threads; each joins q7 when told.
  Q7Sinks q7Sinks;
  for (int i = 0; i < kSinks; ++i) {
    int go[2], out[2];
    if (::pipe(go) != 0 || ::pipe(out) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      ::close(out[0]);
      RunQ7Sink(go[0], out[1]);
    }
    ::close(go[0]);
    ::close(out[1]);
    q7Sinks.pids.push_back(pid);
    q7Sinks.gos.push_back(go[1]);
    q7Sinks.outs.push_back(out[0]);
  }
  q7Sinks.events.resize(kSinks);
  q7Sinks.joined.resize(kSinks);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  g_one = com::CComObject<CSource>::CreateInstance();
  g_all = com::CComObject<CSource>::CreateInstance();
  // As q7's application object: each sink's events through its own connection's queue.
  for (CSource* source : {g_one.Get(), g_all.Get()}) {
    source->Connections().SetQueued(true);
    source->Connections().SetDroppable(_IVrnQ7ApplicationEvents::kDispidOnItemDataArrived);
  }
  auto* one = new com::CComClassFactory(&CreateOne);
  auto* all = new com::CComClassFactory(&CreateAll);
  one->AddRef();
  all->AddRef();
  DWORD oneCookie = 0, allCookie = 0;
  if (FAILED(CoRegisterClassObject(kOneSink, one, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &oneCookie)) ||
      FAILED(CoRegisterClassObject(kAllSinks, all, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &allCookie)))
    return 1;
  for (int go : gos) {
    (void)!::write(go, "G", 1);
    ::close(go);
  }
  const bool joined = com::remote::WaitServing(
      [] { return g_one->Connections().Connected() == 1 && g_all->Connections().Connected() == kSinks; }, 60000);

  int missing = 1;
  if (joined) {
    q7bench::CCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    missing = q7bench::PrintRatios(collector, "RemoteInvoke",
                                   "\nThe item-data event fired into sinks of other processes, against one remote "
                                   "Invoke of it (%.0f ns):\n",
                                   {{"FireOne", "fired to 1 sink", "reported"}, {"FireAll", "fired to 5 sinks", "reported"}});
    const auto invoke = collector.times.find("RemoteInvoke");
    if (invoke != collector.times.end()) {
      q7Sinks.reader = std::thread([&] { q7Sinks.Read(); });
      if (!RunQ7(q7Sinks, dir, invoke->second)) ++missing;
      q7Sinks.stop = true;
      q7Sinks.reader.join();
    }
  } else {
    std::fprintf(stderr, "the sinks did not join\n");
  }
  for (pid_t pid : sinks) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  for (pid_t pid : q7Sinks.pids) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  CoRevokeClassObject(oneCookie);
  CoRevokeClassObject(allCookie);
  g_one.Release();
  g_all.Release();
  CoUninitialize();
  one->Release();
  all->Release();
  std::filesystem::remove_all(dir);
  benchmark::Shutdown();
  return missing;
}
