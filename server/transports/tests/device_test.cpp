/*
 * Checks how a device loads, starts, stops and saves its transport and shows it to visitors, and
 * how the transport factory turns a type name into an instance. Recording transports stand in for
 * real ones; those made by the registered test types write their calls to g_log, whose joined text
 * shows the order in which the device made them. XML goes in through LoadDevice, the factory picks
 * a creator by the id, and the device takes the result. A test type must be registered before XML
 * naming it is loaded.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "common/storage/chunk.h"
#include "server/runtime/item_visitor.h"
#include "server/transports/device.h"
#include "server/transports/file_transports.h"
#include "server/transports/network_tcp_transport.h"
#include "server/transports/serial_transport.h"
#include "server/transports/simulator_transport.h"
#include "server/transports/transport_factory.h"
#include "server/transports/udp_transport.h"
#include "server/transports/v1_server_transport.h"
#include "server/transports/voren_udp_transport.h"
#include "tests/transports/test_transport.h"

using namespace q7;
using q7::testing::CCallLog;
using q7::testing::CRecordingTransport;

namespace {

// Every transport the test types create notes its calls here.
std::shared_ptr<CCallLog> g_log = std::make_shared<CCallLog>();

// May run once per test: a name that is already registered keeps its first creator, so the repeat
// changes nothing. The three types share one class and differ in which step is told to fail.
void RegisterTestTypes() {
  auto& factory = CTransportFactory::Instance();
  factory.Register("Test.Recording", [] { return std::make_unique<CRecordingTransport>(g_log); });
  factory.Register("Test.FailingLoad", [] {
    auto t = std::make_unique<CRecordingTransport>(g_log);
    t->loadSucceeds = false;
    return t;
  });
  factory.Register("Test.NoOpen", [] {
    auto t = std::make_unique<CRecordingTransport>(g_log);
    t->openSucceeds = false;
    return t;
  });
}

// Loads `xml`'s root element into the device.
void LoadDevice(CDevice& device, const std::string& xml) {
  // The reader stands above the root element, so the first child is the element the device loads.
  // An ASSERT that fails here leaves this helper, not the test that called it.
  IChunkReader* root = nullptr;
  ASSERT_TRUE(Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &root));
  IChunkReader* element = root->FirstChild();
  ASSERT_NE(element, nullptr);
  EXPECT_TRUE(device.Load(element));
  root->Destroy();
}

// The two creators differ in the value they set, so the value of the created transport tells which
// registration won. Near misses in letter case or with a trailing space must give null, not a
// close match.
TEST(Factory, FirstRegistrationWinsAndNamesMatchExactly) {
  q7::testing::CTestServerContext context;
  auto& factory = CTransportFactory::Instance();
  EXPECT_TRUE(factory.Register("Test.First", [] {
    auto t = std::make_unique<CRecordingTransport>();
    t->value = "first";
    return t;
  }));
  EXPECT_FALSE(factory.Register("Test.First", [] {
    auto t = std::make_unique<CRecordingTransport>();
    t->value = "second";
    return t;
  }));
  auto created = factory.Create("Test.First");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(static_cast<CRecordingTransport&>(*created).value, "first");
  EXPECT_EQ(factory.Create("test.first"), nullptr);
  EXPECT_EQ(factory.Create("Test.First "), nullptr);
  EXPECT_EQ(factory.Create(""), nullptr);
  CTransportFactory::RegisterBuiltIns();
  CTransportFactory::RegisterBuiltIns();  // a second call changes nothing
  EXPECT_EQ(factory.Create("voren.serial"), nullptr);
}

// A null pointer answers false, so a name the factory does not know fails the check instead of
// crashing it.
template <class T>
bool Is(CTransport* transport) {
  return dynamic_cast<T*>(transport) != nullptr;
}

TEST(Factory, EveryBuiltInNameMakesItsClassAndStaysTheFirstRegistration) {
  q7::testing::CTestServerContext context;
  auto& factory = CTransportFactory::Instance();
  const std::pair<const char*, std::function<bool(CTransport*)>> builtIns[] = {
      {"Voren.Serial", Is<CSerialIOTransport>},
      {"Voren.UDP", Is<CVorenUDPTransport>},
      {"Voren.Simulator", Is<CSimulatorTransport>},
      {"Voren.V1Server", Is<CV1ServerTransport>},
      {"Voren.File", Is<CImageFileTransport>},
      {"Voren.LdFile", Is<CLDFileTransport>},
      {"Network.TCP", Is<CNetworkTCPTransport>},
      {"Network.UDP", Is<CNetworkUDPMulticastTransport>},
      {"Network.UDPServer", Is<CNetworkUDPUnicastTransport>},
  };
  CTransportFactory::RegisterBuiltIns();
  for (const auto& [name, is] : builtIns) {
    SCOPED_TRACE(name);
    auto first = factory.Create(name);
    auto second = factory.Create(name);
    // ASSERT rather than EXPECT, because the lines below dereference the pointer.
    ASSERT_TRUE(is(first.get()));
    EXPECT_NE(first.get(), second.get());  // a fresh instance each time, closed
    EXPECT_FALSE(first->IsOpen());
    EXPECT_EQ(first->GetState(), kTransportClosed);
    // A later creator under a built-in name is refused.
    EXPECT_FALSE(factory.Register(name, [] { return std::make_unique<CRecordingTransport>(g_log); }));
  }
  CTransportFactory::RegisterBuiltIns();
  // Repeats the class check after the refused registrations and the second RegisterBuiltIns. The
  // temporary returned by Create lives until the full expression ends, so the raw pointer is valid
  // inside the check.
  for (const auto& [name, is] : builtIns) EXPECT_TRUE(is(factory.Create(name).get())) << name;
  EXPECT_EQ(factory.Create("voren.serial"), nullptr);
  EXPECT_EQ(factory.Create("Voren.Serial "), nullptr);
}

// Runs each case through Load, Start, Start, Stop and compares the calls the transports saw. With
// a transport that opens, the second Start adds nothing: "Load Open Start Stop Close". When
// opening fails the transport stays closed, so the second Start tries again, and Stop still
// reaches it: "Load Open Open Stop Close".
TEST(Device, LoadStartAndStop) {
  q7::testing::CTestServerContext context;
  RegisterTestTypes();
  CTransportFactory::RegisterBuiltIns();
  struct Case {
    const char* name;
    std::string children;
    bool hasTransport;
    const char* value;  // the loaded transport's setting
    bool stim;
    bool started;
    const char* calls;  // Load, then Start twice, then Stop
  };
  // Replaced and refused transports write to the same log, so "Load Load" in a trace is one load
  // from each of two transports, while the calls after it come from the one that was kept.
  const Case cases[] = {
      {"an unknown type in other letter case", R"(<Transport id="voren.serial"/>)", false, "", false, false, ""},
      {"two transports keep the second",
       R"(<Transport id="Test.Recording"><Test value="one"/></Transport>)"
       R"(<Transport id="Test.Recording"><Test value="two"/></Transport>)",
       true, "two", false, true, "Load Load Open Start Stop Close"},
      {"a failing load is not attached", R"(<Transport id="Test.FailingLoad"><Test value="x"/></Transport>)", false,
       "", false, false, "Load"},
      {"a failing load keeps the earlier transport",
       R"(<Transport id="Test.Recording"><Test value="kept"/></Transport><Transport id="Test.FailingLoad"/>)", true,
       "kept", false, true, "Load Load Open Start Stop Close"},
      {"an unregistered type keeps the earlier transport",
       R"(<Transport id="Test.Recording"><Test value="kept"/></Transport><Transport id="Nowhere"/>)", true, "kept",
       false, true, "Load Open Start Stop Close"},
      {"type names match exactly", R"(<Transport id="test.recording"/>)", false, "", false, false, ""},
      {"an open that fails starts nothing", R"(<Transport id="Test.NoOpen"/>)", true, "", false, false,
       "Load Open Open Stop Close"},
      {"protocol without settings", R"(<Protocol id="Voren.Q7"/><Transport id="Test.Recording"/>)", true, "", false,
       true, "Load Open Start Stop Close"},
      {"protocol with stim", R"(<PROTOCOL><Settings stim="true"/></PROTOCOL>)", false, "", true, false, ""},
      {"no transport, other children ignored", R"(<Other/><Settings stim="true"/>)", false, "", false, false, ""},
  };
  for (const Case& c : cases) {
    // The log is shared by the cases, so it is emptied before this case's device exists; whatever
    // the previous case left in it must not count here.
    g_log->calls.clear();
    CDevice device;
    // LoadDevice expects the device's Load to answer true in each case, even where the transport
    // type is unknown or the transport's own load fails.
    LoadDevice(device, "<Input>" + c.children + "</Input>");
    EXPECT_EQ(device.GetTransport() != nullptr, c.hasTransport) << c.name;
    // The cast holds because the names in the table that match a registered type exactly are test
    // types, and their creators make this class.
    if (auto* t = static_cast<CRecordingTransport*>(device.GetTransport())) {
      EXPECT_EQ(t->value, c.value) << c.name;
    }
    EXPECT_EQ(device.GetProtocol()->GetStim(), c.stim) << c.name;
    EXPECT_EQ(device.Start(), c.started) << c.name;
    EXPECT_EQ(device.IsOpen(), c.started) << c.name;
    EXPECT_EQ(device.GetTransportState(), c.started ? kTransportConnected : kTransportClosed) << c.name;
    // An open transport is neither opened nor started again.
    EXPECT_EQ(device.Start(), c.started) << c.name;
    // Called even where nothing started: a device without a transport must take it and leave the
    // log empty.
    device.Stop();
    EXPECT_EQ(device.GetTransportState(), kTransportClosed) << c.name;
    EXPECT_EQ(g_log->Joined(), c.calls) << c.name;
  }
}

// Saves a device with one transport setting and stim switched on, then loads the text into a
// second device. The test types are registered first because loading back looks the saved id up in
// the factory.
TEST(Device, SaveWritesProtocolBeforeTransportAndLoadsBack) {
  q7::testing::CTestServerContext context;
  RegisterTestTypes();
  // Declared outside the block because the writer fills it and it is read after both the writer
  // and the saved device are gone.
  std::string xml;
  {
    CDevice device;
    auto t = std::make_unique<CRecordingTransport>(g_log);
    t->value = "saved";
    device.SetTransport(std::move(t));
    device.GetProtocol()->SetStim(true);
    IChunkWriter* root = nullptr;
    ASSERT_TRUE(Storage::CreateXMLStringWriter(xml, &root));
    device.Save(root->AddChild("Input"));
    root->Destroy();
  }
  const auto protocol = xml.find("<Protocol");
  const auto transport = xml.find("<Transport");
  ASSERT_NE(protocol, std::string::npos) << xml;
  ASSERT_NE(transport, std::string::npos) << xml;
  EXPECT_LT(protocol, transport) << xml;
  EXPECT_NE(xml.find(R"(id="Voren.Q7")"), std::string::npos) << xml;

  CDevice loaded;
  // Cuts off whatever the writer put before the Input element, so that Input is the first child
  // LoadDevice finds.
  LoadDevice(loaded, xml.substr(xml.find("<Input")));
  ASSERT_NE(loaded.GetTransport(), nullptr) << xml;
  EXPECT_EQ(static_cast<CRecordingTransport*>(loaded.GetTransport())->value, "saved");
  EXPECT_TRUE(loaded.GetProtocol()->GetStim());
}

// Notes each visit; answers `enter` from every visit.
class CTraceItemVisitor final : public IItemVisitor {
 public:
  explicit CTraceItemVisitor(bool enter) : m_enter(enter) {}
  bool VisitOutputStream(COutputStream*) override { return Note("Output"); }
  bool VisitLDFile(CLDFileTransport*) override { return Note("LDFile"); }
  bool VisitImageFile(CImageFileTransport*) override { return Note("ImageFile"); }
  bool VisitDevice(CDevice*) override { return Note("Device"); }
  bool VisitInputStream(CInputStream*) override { return Note("Input"); }
  bool VisitItem(CItem*) override { return Note("Item"); }
  bool BeginOutputs() override { return Note("Outputs"); }
  // Adds its space without checking for an empty trace, since it follows a visit that has already
  // written a name.
  void EndVisit() override { trace += " End"; }
  std::string trace;

 private:
  // Puts a space between names but none in front of the first: "Device", then "Device ImageFile".
  bool Note(const char* what) {
    trace += trace.empty() ? what : std::string(" ") + what;
    return m_enter;
  }
  bool m_enter;
};

// A transport that lets visitors in as a file transport does.
class CVisitedTransport final : public CRecordingTransport {
 public:
  // Ignores the visitor's answer and ends the visit itself, which gives the inner "End" of the
  // nested trace. The visitor here notes just the name, so a null file will do.
  void Accept(IItemVisitor& visitor) override {
    visitor.VisitImageFile(nullptr);
    visitor.EndVisit();
  }
};

// For a visited transport with enter true, the device writes "Device", the answer lets the
// transport write "ImageFile End", and the device closes with its own "End". With enter false the
// transport is skipped, but the device's "End" still comes.
TEST(Device, VisitTraces) {
  q7::testing::CTestServerContext context;
  struct Case {
    const char* name;
    int transport;  // 0 none, 1 a plain transport, 2 one that is visited
    bool enter;
    const char* trace;
  };
  const Case cases[] = {
      {"no transport", 0, true, "Device End"},
      {"a plain transport does nothing", 1, true, "Device End"},
      {"a visited transport nests inside the device", 2, true, "Device ImageFile End End"},
      {"a device visit answering false skips the transport", 2, false, "Device End"},
  };
  for (const Case& c : cases) {
    CDevice device;
    if (c.transport == 1) device.SetTransport(std::make_unique<CRecordingTransport>());
    if (c.transport == 2) device.SetTransport(std::make_unique<CVisitedTransport>());
    CTraceItemVisitor visitor(c.enter);
    device.Accept(visitor);
    EXPECT_EQ(visitor.trace, c.trace) << c.name;
  }
}

// Checks the false answers directly, then their effect: because VisitDevice answers false, the
// device must not call its transport's Accept.
TEST(Device, TheNoOpVisitorEntersNothing) {
  q7::testing::CTestServerContext context;
  CItemVisitor visitor;
  EXPECT_FALSE(visitor.VisitOutputStream(nullptr));
  EXPECT_FALSE(visitor.VisitLDFile(nullptr));
  EXPECT_FALSE(visitor.VisitImageFile(nullptr));
  EXPECT_FALSE(visitor.VisitDevice(nullptr));
  EXPECT_FALSE(visitor.VisitInputStream(nullptr));
  EXPECT_FALSE(visitor.VisitItem(nullptr));
  EXPECT_FALSE(visitor.BeginOutputs());
  // Through a device: the transport is never reached.
  struct CCountingTransport final : CRecordingTransport {
    void Accept(IItemVisitor&) override { ++visits; }
    int visits = 0;
  };
  CDevice device;
  auto owned = std::make_unique<CCountingTransport>();
  // Taken before ownership moves to the device; the pointer stays usable because the device keeps
  // this transport until the test ends.
  auto* transport = owned.get();
  device.SetTransport(std::move(owned));
  device.Accept(visitor);
  EXPECT_EQ(transport->visits, 0);
}

// Replacing the transport or the handler detaches the old one first.
TEST(Device, ReplacingTransportAndHandler) {
  q7::testing::CTestServerContext context;
  // Both handlers are declared before the device, so they outlive it and the handler pointer it
  // holds does not dangle.
  q7::testing::CCollectingHandler first;
  q7::testing::CCollectingHandler second;
  CDevice device;
  // Set before the transport, so that attaching the transport passes this handler on to it.
  device.SetPacketHandler(&first);
  auto owned = std::make_unique<CRecordingTransport>();
  CTransport* transport = owned.get();
  device.SetTransport(std::move(owned));
  // The transport is given the device's own status object, so both count into the same totals.
  EXPECT_EQ(transport->GetStatus(), device.GetStatus());
  EXPECT_EQ(transport->GetPacketHandler(), &first);
  device.SetPacketHandler(&second);
  EXPECT_EQ(first.status, nullptr);
  EXPECT_EQ(second.status, device.GetStatus());
  // The transport keeps the handler it read at Attach until it is attached again.
  EXPECT_EQ(transport->GetPacketHandler(), &first);
  // Attaching happens after the switch, so the new transport reads the second handler. The raw
  // pointer to the old transport is not used from here on, as the device owned that transport.
  device.SetTransport(std::make_unique<CRecordingTransport>());
  EXPECT_EQ(device.GetTransport()->GetPacketHandler(), &second);
  device.SetPacketHandler(nullptr);
  EXPECT_EQ(second.status, nullptr);
}

}  // namespace
