// A remote property get of a BSTR and a method taking 1000 doubles, each as a ratio to a bare round
// trip over a Unix socket of as many bytes each way, between the same two processes in the same run.
// The server is a forked child serving both the class socket and the bare socket from its UI loop.
// Then q7's metadata object on an export's image of 500 channels: Channels read and every channel's
// Name through the enumerator, as a ratio to the remote get of a BSTR.
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "common/app/new_enum.h"
#include "server/app/metadata_objects.h"
#include "server/metadata/metadata.h"
#include "platform/com/guid_text.h"
#include "platform/com/remote/local_server.h"
#include "platform/com/remote/tests/echo_object.h"
#include "platform/registry/registry.h"
#include "platform/ui/window.h"

namespace {

// Set in main before the fork, so the child binds and the parent connects to the same path.
std::string g_barePath;
// Both proxies belong to the parent: created after the fork, and released before CoUninitialize.
CComPtr<IDispatch> g_echo;
CComPtr<IDispatch> g_metaData;
constexpr int kChannels = 500;
// The same value names the registry key, the class registration in the child and the parent's
// CoCreateInstance, so the three must stay in step.
constexpr CLSID kMetaDataClsid{0x3b0c41d2, 0x6a7e, 0x4f01, {0x9c, 0x11, 0x2d, 0x55, 0x7a, 0x10, 0x42, 0x01}};
// Built during static initialisation, before the fork, so both processes hold names with the
// parent's pid. That lets the parent unlink what the child created.
const std::wstring kImage = L"BENCH-METADATA-" + std::to_wstring(::getpid());
const std::wstring kMutex = L"Local\\BENCH-METADATA-MUTEX-" + std::to_wstring(::getpid());

// The metadata image of 500 channels an export would write, in its mapping.
bool WriteImage(q7::mmap::CSharedMemory& memory) {
  // One packet with id 1 lists channels 0 to 499, and each id in the packet matches a channel
  // added to the decode section.
  q7::CMetaData m;
  auto packet = std::make_shared<q7::CDAQPacketDescriptor>();
  packet->SetId(1);
  for (int i = 0; i < kChannels; ++i) {
    auto c = std::make_shared<q7::CChannelDescriptor>();
    c->SetId(static_cast<std::uint16_t>(i));
    c->SetName("Channel " + std::to_string(i));
    c->SetRate(50);
    c->GetEncoding().SetType(q7::DataType::Int16);
    c->GetDisplay().SetDPS(1);
    m.GetDecode().GetChannels().Add(c);
    packet->AddChannel(static_cast<std::uint16_t>(i));
  }
  m.GetDecode().GetPackets().Add(packet);
  const std::uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  q7::mmap::CImageMetaData image;
  // The order matters: the mapping is created first, then the metadata is serialised, then its
  // bytes are copied in. The first failure stops the chain and gives false.
  return memory.Create(kMutex, kImage) && image.Write(id, m, 0) && memory.WriteImage(image.GetBytes());
}

// Class factory callback for the metadata object. The smart pointer holds a reference across Open
// and QueryInterface and drops it on return, so the caller is left with just the one
// QueryInterface gave.
HRESULT CreateMetaData(IUnknown*, REFIID riid, void** ppv) {
  auto* object = com::CComObject<CComQ7MetaData>::CreateInstance();
  if (!object) return E_OUTOFMEMORY;
  CComPtr<IUnknown> keep(static_cast<IVrnQ7MetaData*>(object));
  if (!object->Open(kImage, kMutex)) return E_FAIL;
  return object->QueryInterface(riid, ppv);
}
// Stays -1 until main connects it. The forked child never uses it.
int g_bare = -1;

// A stream socket may hand over a message in pieces, so this loops until n bytes are in. A closed
// peer (0) and an error (-1) both give false; n of 0 succeeds without reading.
bool ReadAll(int fd, void* data, std::size_t n) {
  auto* p = static_cast<char*>(data);
  while (n) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE. A short
// count is reported as failure, not continued.
bool WriteAll(int fd, const void* data, std::size_t n) {
  return ::send(fd, data, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

// The bare peer: reads a length-prefixed message whose first word is the size to answer.
void ServeBare(int fd) {
  // The length excludes its own four bytes. It must be at least 4, because the body starts with
  // the answer size, and at most 16 MiB, which bounds the allocation below.
  std::uint32_t length = 0;
  if (!ReadAll(fd, &length, 4) || length < 4 || length > (1u << 24)) {
    // Reached when the client closes its end as well as on a bad length. The watch is removed
    // before the close, so the loop does not keep a descriptor number that could be reused.
    plat::ui::UnwatchFd(fd);
    ::close(fd);
    return;
  }
  std::vector<char> body(length);
  if (!ReadAll(fd, body.data(), length)) return;
  // Copied out because the bytes of a char buffer may not be read through an integer pointer.
  std::uint32_t answer;
  std::memcpy(&answer, body.data(), 4);
  // The reply carries no length word: the client already knows how many bytes it asked for.
  std::vector<char> reply(answer, 'r');
  WriteAll(fd, reply.data(), reply.size());
}

// Runs in the forked child and leaves through _exit, so the parent's inherited exit handlers and
// static destructors do not run a second time here.
[[noreturn]] void RunServer(int ready) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto* factory = new com::CComClassFactory(&echo::CreateEcho);
  factory->AddRef();
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(echo::kClsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie))) ::_exit(1);
  // Declared in this scope so that the mapping stays alive while the message loop serves calls.
  q7::mmap::CSharedMemory image;
  auto* metaData = new com::CComClassFactory(&CreateMetaData);
  metaData->AddRef();
  DWORD metaCookie = 0;
  if (!WriteImage(image) ||
      FAILED(CoRegisterClassObject(kMetaDataClsid, metaData, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &metaCookie)))
    ::_exit(1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and one byte is held back, so the path stays terminated even if it is
  // cut.
  std::strncpy(address.sun_path, g_barePath.c_str(), sizeof address.sun_path - 1);
  // Listening starts before the ready byte is written, so the parent's connect cannot come too
  // early.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0) ::_exit(1);
  // The listener and each accepted connection are watched by the loop on this thread. The lambdas
  // copy the descriptors, as the locals they come from go out of scope.
  plat::ui::WatchFd(listener, [listener] {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) plat::ui::WatchFd(fd, [fd] { ServeBare(fd); });
  });
  (void)!::write(ready, "R", 1);
  plat::ui::RunMessageLoop();
  ::_exit(0);
}

// One bare round trip: a message of `request` bytes (length word included) out, `reply` bytes back.
void BareRoundTrip(std::size_t request, std::size_t reply) {
  // For the property get, request is 35 and reply 36: the first word says 31 bytes follow, the
  // second asks for 36, and the rest is filler. A request needs at least 8 bytes to hold both
  // words.
  std::vector<char> out(request, 'q');
  const std::uint32_t length = static_cast<std::uint32_t>(request - 4);
  const std::uint32_t answer = static_cast<std::uint32_t>(reply);
  std::memcpy(out.data(), &length, 4);
  std::memcpy(out.data() + 4, &answer, 4);
  std::vector<char> in(reply);
  if (!WriteAll(g_bare, out.data(), out.size()) || !ReadAll(g_bare, in.data(), in.size())) std::abort();
}

// The frame sizes of the two calls (see PROTOCOL.md): an Invoke of a property get without
// arguments and its reply holding the text; an Invoke with one array of 1000 R8 and a reply with one R8.
constexpr std::size_t kName = 4;  // "echo"
// Adds up to 35 bytes for the get request and 36 for its reply, the text taking two bytes a
// character. The sum's request is 35 + 10 + 8000 = 8045 bytes and its reply 32.
constexpr std::size_t kGetRequest = 4 + 5 + 8 + 4 + 2 + 4 + 4 + 4;
constexpr std::size_t kGetReply = 4 + 5 + 4 + 4 + 2 + 4 + 2 * kName + 4 + 1;
constexpr std::size_t kSumRequest = kGetRequest + 2 + 4 + 4 + 8 * 1000;
constexpr std::size_t kSumReply = 4 + 5 + 4 + 4 + 2 + 8 + 4 + 1;

void BareGet(benchmark::State& state) {
  for (auto _ : state) BareRoundTrip(kGetRequest, kGetReply);
}
void BareSum(benchmark::State& state) {
  for (auto _ : state) BareRoundTrip(kSumRequest, kSumReply);
}

// Passes positional arguments only, as no named ones are given. With a count of 0, args may be
// null.
HRESULT Invoke(DISPID id, WORD flags, VARIANT* args, UINT count, VARIANT* result) {
  DISPPARAMS params{args, nullptr, count, 0};
  return g_echo->Invoke(id, IID{}, 0, flags, &params, result, nullptr, nullptr);
}

void RemoteGetText(benchmark::State& state) {
  for (auto _ : state) {
    // Lives inside the loop, so freeing the returned text is part of each timed round.
    CComVariant name;
    if (Invoke(echo::kName, DISPATCH_PROPERTYGET, nullptr, 0, &name) != S_OK) state.SkipWithError("call failed");
  }
}

void RemoteSum(benchmark::State& state) {
  CComVariant values;
  // Filled once outside the timing: 0, 0.5, up to 499.5. Setting both parray and vt hands the
  // array to the variant, whose destructor frees it.
  values.parray = SafeArrayCreateVector(VT_R8, 0, 1000);
  values.vt = VT_ARRAY | VT_R8;
  for (int i = 0; i < 1000; ++i) static_cast<double*>(values.parray->pvData)[i] = i * 0.5;
  for (auto _ : state) {
    CComVariant sum;
    if (Invoke(echo::kSum, DISPATCH_METHOD, &values, 1, &sum) != S_OK) state.SkipWithError("call failed");
  }
}

// Late bound, as a script does it: Channels, then _NewEnum and Next of all, then each one's Name.
void RemoteChannelsAndNames(benchmark::State& state) {
  // The id of Channels is looked up once, before timing. A nameId of 0 means not looked up yet;
  // the first channel resolves it inside the timed loop and all later channels reuse it, which
  // relies on them sharing one id for Name.
  DISPID channelsId = 0, nameId = 0;
  LPOLESTR channelsName = const_cast<LPOLESTR>(L"Channels");
  if (g_metaData->GetIDsOfNames(IID{}, &channelsName, 1, 0, &channelsId) != S_OK) {
    state.SkipWithError("no Channels");
    return;
  }
  for (auto _ : state) {
    CComVariant channels;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (g_metaData->Invoke(channelsId, IID{}, 0, DISPATCH_PROPERTYGET, &none, &channels, nullptr, nullptr) != S_OK ||
        channels.vt != VT_DISPATCH) {
      state.SkipWithError("Channels failed");
      return;
    }
    CComVariant enumerator;
    if (channels.pdispVal->Invoke(DISPID_NEWENUM, IID{}, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &enumerator,
                                  nullptr, nullptr) != S_OK ||
        enumerator.vt != VT_UNKNOWN) {
      state.SkipWithError("_NewEnum failed");
      return;
    }
    CComPtr<IEnumVARIANT> each;
    enumerator.punkVal->QueryInterface(uuidof<IEnumVARIANT>(), reinterpret_cast<void**>(&each));
    // Room for 501, one more than expected, so a collection that is too long shows up as a wrong
    // count. Getting 500 of 501 makes Next return S_FALSE, which FAILED does not count as an
    // error.
    std::vector<VARIANT> items(kChannels + 1);
    ULONG fetched = 0;
    if (!each || FAILED(each->Next(kChannels + 1, items.data(), &fetched)) || fetched != kChannels) {
      state.SkipWithError("Next failed");
      return;
    }
    for (ULONG i = 0; i < fetched; ++i) {
      // Borrowed from the item, so it may be used only until the VariantClear below.
      IDispatch* channel = items[i].pdispVal;
      if (nameId == 0) {
        LPOLESTR name = const_cast<LPOLESTR>(L"Name");
        channel->GetIDsOfNames(IID{}, &name, 1, 0, &nameId);
      }
      CComVariant name;
      if (channel->Invoke(nameId, IID{}, 0, DISPATCH_PROPERTYGET, &none, &name, nullptr, nullptr) != S_OK)
        state.SkipWithError("Name failed");
      // A plain VARIANT has no destructor, so the reference that Next handed over is dropped here.
      VariantClear(&items[i]);
    }
  }
}

// Each is registered under its function's name, and main passes these names to PrintRatios as
// strings, so a rename has to be made in both places.
BENCHMARK(BareGet);
BENCHMARK(BareSum);
BENCHMARK(RemoteGetText);
BENCHMARK(RemoteSum);
BENCHMARK(RemoteChannelsAndNames);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // A writable array, because mkdtemp replaces the X's in place.
  char dir[] = "/tmp/q7bench-com.XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  ::setenv("XDG_RUNTIME_DIR", dir, 1);
  ::setenv("VOREN_REGISTRY_DIR", dir, 1);
  g_barePath = std::string(dir) + "/bare";
  {
    plat::RegKey key, meta, lib;
    // Just the key is created, with no command stored in it: the server is forked below, not
    // launched from the registry.
    key.Create(plat::RegHive::ClassesRoot, L"CLSID\\" + com::GuidText(echo::kClsid) + L"\\LocalServer32");
    meta.Create(plat::RegHive::ClassesRoot, L"CLSID\\" + com::GuidText(kMetaDataClsid) + L"\\LocalServer32");
    lib.Create(plat::RegHive::ClassesRoot, kQ7TypeLibKey);  // the objects answer late-bound calls through it
  }
  int ready[2];
  if (::pipe(ready) != 0) return 1;
  // Forked before either side calls CoInitializeEx, so each process sets up COM for itself.
  const pid_t server = ::fork();
  if (server == 0) RunServer(ready[1]);
  char c = 0;
  // Blocks until the child has registered both classes and is listening on the bare socket.
  if (::read(ready[0], &c, 1) != 1) return 1;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (CoCreateInstance(echo::kClsid, nullptr, CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(), reinterpret_cast<void**>(&g_echo)) !=
      S_OK)
    return 1;
  if (CoCreateInstance(kMetaDataClsid, nullptr, CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(),
                       reinterpret_cast<void**>(&g_metaData)) != S_OK)
    return 1;
  g_bare = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, g_barePath.c_str(), sizeof address.sun_path - 1);
  if (::connect(g_bare, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;

  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  int missing = q7bench::PrintRatios(collector, "BareGet", "\nRemote calls against bare round trips (%.0f ns):\n",
                                     {{"RemoteGetText", "property get of a text", "reported"}});
  missing += q7bench::PrintRatios(collector, "BareSum", "Against bare round trips of 8 KB (%.0f ns):\n",
                                  {{"RemoteSum", "method taking 1000 doubles", "reported"}});
  // Here the baseline is itself a remote call, so the ratio tells how many single gets the whole
  // walk costs.
  missing += q7bench::PrintRatios(collector, "RemoteGetText",
                                  "Against the remote get of a text (%.0f ns):\n",
                                  {{"RemoteChannelsAndNames", "Channels of 500 and every Name, late bound", "reported"}});
  g_echo.Release();
  g_metaData.Release();
  CoUninitialize();
  ::close(g_bare);
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  // SIGKILL lets the child run no cleanup, so its shared objects are unlinked here, once it has
  // been reaped.
  plat::UnlinkSharedObject(kImage);
  plat::UnlinkSharedObject(kMutex);
  std::filesystem::remove_all(dir);
  benchmark::Shutdown();
  return missing;
}
