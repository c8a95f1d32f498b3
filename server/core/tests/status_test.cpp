/*
 * Checks how the state of actions, outputs, inputs and items becomes status levels, codes and
 * property-tree members. Small trees are built by hand, then walked by CActionVisitor or
 * CPropTreeBuilder, which write members, and judged by CActionState, GetInputStatus or
 * GetItemStatus. The visitor and the output check may disagree on the same tree, and the action
 * tests pin down where. Levels are 0 for error, 1 for ok and 2 for warning, so a larger number is
 * not a worse state. In the StatusTest cases, rates and silence follow a clock that moves only
 * when a test advances it.
 */
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "server/core/item.h"
#include "server/core/output_stream.h"
#include "server/core/paths.h"
#include "server/core/status.h"
#include "server/pipeline/crypt_actions.h"
#include "server/pipeline/data_api.h"
#include "server/pipeline/debug_actions.h"
#include "server/pipeline/file_action.h"
#include "server/pipeline/packet_filter.h"
#include "server/pipeline/tx_file_action.h"
#include "server/pipeline/tx_multicast.h"
#include "server/pipeline/tx_unicast.h"
#include "server/transports/transmit_transports.h"
#include "server/metadata/metadata.h"
#include "tests/core/core_fixtures.h"
#include "tests/net_namespace.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/recorder/recorder_double.h"
#include "tests/transports/test_transport.h"
#include "tests/wait.h"

using namespace q7;

namespace {

// An action whose combined state the test sets; no visitor sees it, so it only drives its parent's state.
class CStateAction final : public CPacketAction {
 public:
  CStateAction(IPacketAction* parent, int state) : CPacketAction(parent), m_state(state) {}
  int GetState() override { return m_state; }
  const char* GetTypeName() override { return "State"; }

 private:
  int m_state;
};

// Installs the manual clock after both members are built and removes it before they are destroyed,
// since the constructor body runs last and the destructor body first. Time starts at 1000000 and
// stands still between Advance() calls.
class StatusTest : public ::testing::Test {
 protected:
  StatusTest() { plat::SetClock(clock); }
  ~StatusTest() override { plat::SetClock(nullptr); }

  std::shared_ptr<plat::ManualClock> clock = std::make_shared<plat::ManualClock>(1000000);
  q7::testing::CContextFixture fixture;
};

// Keys of a node's members, in order.
std::vector<std::string> Keys(const PropTree& node) {
  // A property tree may hold a key more than once; repeats are kept here, which the tests with two
  // actions in one output rely on.
  std::vector<std::string> keys;
  for (const auto& [key, child] : node) keys.push_back(key);
  return keys;
}

TEST(StatusLevel, NamesTheThreeLevelsAndNothingElse) {
  const std::pair<int, const char*> cases[] = {{0, "error"}, {1, "ok"}, {2, "warning"}, {3, "unknown"}, {-1, "unknown"}};
  for (const auto& [level, name] : cases) EXPECT_STREQ(GetStatusLevelName(level), name) << level;
}

TEST_F(StatusTest, MetricsCountFailuresOfTheKindsTheMaskSelects) {
  struct Case {
    std::uint32_t packets;
    std::vector<std::pair<int, std::uint32_t>> errors;  // kind, count
    // Bit k of the mask selects errors of kind k: 0xFB is 0xFF without 0x04, so the four errors of
    // kind 2 do not count.
    std::uint32_t mask;
    std::uint32_t leaveOut;
    std::int32_t failures;
    const char* metrics;
  };
  // With leave-out 0x80 the two errors of kind 7 drop out of FailureCount, 3 + 2 - 2 = 3, while
  // the metrics text still shows 5. With no failures the text is the packet count alone.
  // 4000000000 is above 2147483647, so a signed 32-bit count could not hold it.
  const Case cases[] = {
      {1200, {}, 0xFF, 0, 0, "1200"},
      {1200, {{1, 3}}, 0xFF, 0, 3, "1200 / 3"},
      {1200, {{1, 3}, {7, 2}}, 0xFF, 0, 5, "1200 / 5"},
      {1200, {{1, 3}, {7, 2}}, 0xFF, 0x80, 3, "1200 / 5"},  // the leave-out is FailureCount's alone
      {1200, {{2, 4}}, 0xFB, 0, 0, "1200"},                 // kind 2 (bit 0x04) masked off
      {0, {{3, 1}}, 0xFF, 0, 1, "0 / 1"},
      {4000000000u, {}, 0xFF, 0, 0, "4000000000"},  // packets alone are unsigned
  };
  for (const Case& c : cases) {
    CActionStatistics s;
    s.AddPackets(c.packets);
    for (auto [kind, count] : c.errors) s.AddError(kind, count);
    s.SetErrorMask(c.mask);
    EXPECT_EQ(s.FailureCount(c.leaveOut), c.failures) << c.metrics;
    EXPECT_EQ(CActionVisitor::FormatMetrics(s), c.metrics);
  }
}

TEST_F(StatusTest, RateResamplesOnlyAfterASecondAndKeepsBytesAddedMeanwhile) {
  // The rate is in units of 1024 bytes per second: 2560 bytes over 1000 ms give 2.50. The 1024
  // bytes added next survive the read at 500 ms, which takes no sample, and count over the whole
  // 2000 ms: 512 bytes per second, shown as 0.50.
  CActionStatistics s;
  s.AddBytes(2560);
  clock->Advance(999);
  EXPECT_EQ(CActionVisitor::FormatRate(s), "0.00");  // too early: the last sample
  clock->Advance(1);
  EXPECT_EQ(CActionVisitor::FormatRate(s), "2.50");
  s.AddBytes(1024);
  clock->Advance(500);
  EXPECT_EQ(CActionVisitor::FormatRate(s), "2.50");
  clock->Advance(1500);  // 1024 B over 2 s
  EXPECT_EQ(CActionVisitor::FormatRate(s), "0.50");
}

// One output's tree, walked by the tree visitor and by the output check.
struct ActionCase {
  const char* name;
  std::function<void(IPacketAction& root)> build;
  std::string entries;  // "key:name:state" of the entries, joined with ","
  std::int32_t level;
  std::int32_t code;
  std::int32_t checkLevel;  // the output check (GetItemStatus) of the same tree
};

std::string Entries(const PropTree& node) {
  std::string text;
  for (const auto& [key, child] : node) {
    // Plain values such as "details" and "metrics" have no children and are skipped. What is left
    // are the action entries, which must hold a name and a state, because get() throws when one is
    // absent.
    if (child.empty()) continue;
    if (!text.empty()) text += ",";
    text += key + ":" + child.get<std::string>("name") + ":" + child.get<std::string>("state");
  }
  return text;
}

TEST_F(StatusTest, ActionRulesOverActionTrees) {
  // Stands behind the record actions: Last() gives access to the recorder of a started action, so
  // a case starts its CPacketFile before it changes the recorder's state.
  q7::testing::CRecorderMakerScope recorders;
  auto exportWith = [](IPacketAction& root, std::vector<int> childStates) {
    auto* e = new CPacketDataAPI(&root);
    for (int s : childStates) new CStateAction(e, s);
    return e;
  };
  auto decrypt = [](IPacketAction& root, CPacketCrypt::State state, std::uint32_t flags) {
    auto* d = new CPacketDecrypt(&root);
    d->SetCredentialName("Team key");
    d->SetState(state);
    if (flags) d->RaiseFlags(flags);
    return d;
  };
  // An export's own entry stays ok while its children decide the visitor's level: all failing
  // gives error, some failing gives warning, both with code 9. The output check ignores those
  // children and stays at 1.
  const ActionCase cases[] = {
      {"no actions", [](IPacketAction&) {}, "", 1, 0, 1},
      {"export whose children all fail", [&](IPacketAction& r) { exportWith(r, {0, 0}); }, "type:API:ok", 0, 9, 1},
      {"export with one failing child", [&](IPacketAction& r) { exportWith(r, {1, 0}); }, "type:API:ok", 2, 9, 1},
      {"export all ok", [&](IPacketAction& r) { exportWith(r, {1}); }, "type:API:ok", 1, 0, 1},
      {"filter without a definition",
       [](IPacketAction& r) { (new CPacketFilter(&r))->SetName(L"Pit lane"); }, "filter:Pit lane:error", 0, 6, 0},
      {"an earlier error stands on a tie",
       [&](IPacketAction& r) {
         (new CPacketFilter(&r))->SetName(L"F");
         // Both actions are errors, so code 6 of the filter, met first, stands and the export's 9
         // is dropped.
         exportWith(r, {0});
       },
       "filter:F:error,type:API:ok", 0, 6, 0},
      {"an error replaces a warning",
       [&](IPacketAction& r) {
         // The export alone would give level 2 with code 9. The decrypt, waiting for credentials,
         // is an error with code 5 and replaces both, though 0 is the smaller number.
         exportWith(r, {1, 0});
         decrypt(r, CPacketCrypt::WaitCredentials, 0);
       },
       "type:API:ok,decryption:Team key:error", 0, 5, 0},
      {"decrypt with a CRC failure", [&](IPacketAction& r) { decrypt(r, CPacketCrypt::Running, CPacketCrypt::kCrcFailed); },
       "decryption:Team key:error", 0, 8, 0},
      {"plain decrypt", [&](IPacketAction& r) { decrypt(r, CPacketCrypt::Plain, 0); }, "decryption:Team key:ok", 1, 0, 1},
      {"encrypt waiting for its metadata",
       [](IPacketAction& r) {
         auto* e = new CPacketEncrypt(&r);
         e->SetCredentialName("K");
       },
       "encryption:K:error", 0, 4, 0},
      {"a debug action is not reported", [](IPacketAction& r) { new CPacketRxMC(&r); }, "", 1, 0, 1},
      {"multicast transmit without a transport", [](IPacketAction& r) { new CPacketTxMC(&r); }, "type:Network:error", 0,
       1, 0},
      {"file transmit without a transport", [](IPacketAction& r) { new CPacketTxFile(&r); }, "type:Network:error", 0, 3,
       0},
      {"a closed transmit outranks an idle record action",
       [&](IPacketAction& r) {
         (new CPacketFile(&r))->Start();
         // The idle recorder first makes a warning with code 3, then the transmit without a
         // transport makes an error with code 1, and the level and code of the error are what
         // remain.
         recorders.Last()->state = kRecorderIdle;
         new CPacketTxMC(&r);
       },
       "type:TelemetryImage:warning,type:Network:error", 0, 1, 0},
      {"record action without a run", [](IPacketAction& r) { new CPacketFile(&r); }, "type:TelemetryImage:error", 0, 3, 0},
      {"record action writing", [](IPacketAction& r) { (new CPacketFile(&r))->Start(); }, "type:TelemetryImage:ok", 1, 0,
       1},
      {"idle record action",
       [&](IPacketAction& r) {
         (new CPacketFile(&r))->Start();
         recorders.Last()->state = kRecorderIdle;
       },
       "type:TelemetryImage:warning", 2, 3, 2},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh output per case keeps the actions of earlier cases out. The same tree is then walked
    // twice: by the visitor, which writes entries and keeps level and code, and by the output
    // check, of which only the level is compared.
    COutputStream output;
    ASSERT_TRUE(output.WithActions([&](COutputStreamAction& root) { c.build(root); }));
    PropTree node;
    CActionVisitor visitor(node);
    q7::testing::AcceptActions(output, visitor);
    EXPECT_EQ(Entries(node), c.entries);
    EXPECT_EQ(visitor.level, c.level);
    EXPECT_EQ(visitor.code, c.code);
    CActionState state;
    q7::testing::AcceptActions(output, state);
    EXPECT_EQ(state.level, c.checkLevel);
  }
}

TEST_F(StatusTest, ARecordActionShowsTheFileNameOfItsRun) {
  q7::testing::CRecorderMakerScope recorders;
  COutputStream output;
  auto* first = q7::testing::AddAction<CPacketFile>(output);
  auto* second = q7::testing::AddAction<CPacketFile>(output);
  second->Start();
  second->GetStatistics().AddPacket(100);
  PropTree node;
  CActionVisitor visitor(node);
  q7::testing::AcceptActions(output, visitor);
  // Two entries, one "details" holding the later action's file at the place where the first one wrote.
  EXPECT_EQ(Keys(node), (std::vector<std::string>{"type", "details", "metrics", "rate", "type"}));
  const std::string name = std::filesystem::path(second->GetRecordingPath()).filename().string();
  EXPECT_EQ(name.size(), 36u + 6u) << name;  // run identifier and ".q7img"
  EXPECT_NE(name, std::filesystem::path(first->GetRecordingPath()).filename().string());
  EXPECT_EQ(node.get<std::string>("details"), name);
  EXPECT_EQ(node.get<std::string>("metrics"), "1");

  // Counting the slash, 252 letters and the 6 characters of ".q7img", a path of 259 characters
  // still gives its file name. With 258 letters it has 265, and the result is empty rather than
  // cut short.
  const std::pair<std::wstring, std::string> paths[] = {
      {L"/telemetry/temp/1234/run.q7img", "run.q7img"},
      {L"/telemetry/temp/1234/", ""},                            // no file-name component
      {L"/" + std::wstring(258, L'a') + L".q7img", ""},          // does not fit in 260 characters
      {L"/" + std::wstring(252, L'a') + L".q7img", std::string(252, 'a') + ".q7img"},
      {L"rel/part.q7img", "part.q7img"},                         // made absolute first
  };
  for (const auto& [path, shown] : paths) EXPECT_EQ(CActionVisitor::RecordingFileName(path), shown);
}

TEST_F(StatusTest, ATransmitAndARecordActionWriteOneSetOfValues) {
  q7::testing::CRecorderMakerScope recorders;
  COutputStream output;
  auto* tx = q7::testing::AddAction<CPacketTxMC>(output);
  auto* file = q7::testing::AddAction<CPacketFile>(output);
  file->Start();
  tx->GetStatistics().AddPacket(300);
  // Each call walks the output anew. Both actions write the same three members and the record
  // action comes later, so its 0 packets replace the transmit's 1 and its file name replaces the
  // interface.
  auto details = [&] {
    PropTree node;
    CActionVisitor visitor(node);
    q7::testing::AcceptActions(output, visitor);
    EXPECT_EQ(Keys(node), (std::vector<std::string>{"type", "details", "metrics", "rate", "type"}));
    EXPECT_EQ(node.get<std::string>("metrics"), "0");  // the record action's, set in place
    return node.get<std::string>("details");
  };
  EXPECT_EQ(details(), std::filesystem::path(file->GetRecordingPath()).filename().string());
  file->Stop();
  // Once the record action is out of the tree nothing overwrites the transmit's values, so its own
  // details and metrics show. RemoveChild() does not free the action, which is still released here
  // afterwards.
  ASSERT_TRUE(output.WithActions([&](COutputStreamAction& root) { root.RemoveChild(file); }));
  file->Release();

  PropTree node;
  CActionVisitor visitor(node);
  q7::testing::AcceptActions(output, visitor);
  EXPECT_EQ(node.get<std::string>("details"), "All interfaces");
  EXPECT_EQ(node.get<std::string>("metrics"), "1");
  tx->SetInterface(L"Pit wall");
  PropTree named;
  CActionVisitor namedVisitor(named);
  q7::testing::AcceptActions(output, namedVisitor);
  EXPECT_EQ(named.get<std::string>("details"), "Pit wall");

  // A file transmit says that it records, between its metrics and its rate.
  COutputStream backup;
  (q7::testing::AddAction<CPacketTxFile>(backup))->SetInterface(L"Pit wall");
  PropTree backupNode;
  CActionVisitor backupVisitor(backupNode);
  q7::testing::AcceptActions(backup, backupVisitor);
  EXPECT_EQ(Keys(backupNode), (std::vector<std::string>{"type", "details", "metrics", "recording", "rate"}));
  EXPECT_EQ(backupNode.get<std::string>("details"), "Pit wall");
  EXPECT_EQ(backupNode.get<std::string>("recording"), "true");
}

TEST_F(StatusTest, ExportValuesAreSetInPlaceByALaterExport) {
  COutputStream output;
  auto* first = q7::testing::AddAction<CPacketDataAPI>(output);
  auto* second = q7::testing::AddAction<CPacketDataAPI>(output);
  first->GetStatistics().AddPacket(100);
  second->GetStatistics().AddPackets(7);
  second->GetStatistics().AddError(1, 2);
  second->GetStatistics().AddBytes(2560);
  // A rate sample needs a full second; without this step the rate would still read 0.00 instead of
  // 2560 / 1024 = 2.50.
  clock->Advance(1000);
  PropTree node;
  CActionVisitor visitor(node);
  q7::testing::AcceptActions(output, visitor);
  // An export writes no details. The second export's metrics and rate go into the members made by
  // the first, and only the type entry is added again.
  EXPECT_EQ(Keys(node), (std::vector<std::string>{"type", "metrics", "rate", "type"}));
  EXPECT_EQ(node.get<std::string>("metrics"), "7 / 2");
  EXPECT_EQ(node.get<std::string>("rate"), "2.50");
}

TEST_F(StatusTest, UnicastTransmitShowsItsDestinationAndWhetherItsTransportIsOpen) {
  Q7_IN_TEST_NETWORK();
  RegisterTransmitTransports();
  struct Case {
    const char* name;
    const char* address;
    std::uint16_t port;
    std::string entries;
    const char* details;  // the address as written, without brackets
    std::int32_t level;
    std::int32_t code;
  } cases[] = {
      {"no transport", "fe80::1", 5000, "type:Network:error", "fe80::1:5000", 0, 1},
      {"open", "127.0.0.1", 40120, "type:Network:ok", "127.0.0.1:40120", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    COutputStream output;
    auto* action = q7::testing::AddAction<CPacketTxRawUC>(output);
    action->SetOutputStream(&output);
    action->SetAddress(c.address);
    action->SetPort(c.port);
    // The expected level also picks the set-up: only the case that expects ok is started, so the
    // other has no transport and gives code 1.
    if (c.level == 1) action->Start();
    action->GetStatistics().AddPacket(100);
    action->GetStatistics().AddError(1, 2);
    PropTree node;
    CActionVisitor visitor(node);
    q7::testing::AcceptActions(output, visitor);
    EXPECT_EQ(Entries(node), c.entries);
    EXPECT_EQ(node.get<std::string>("details"), c.details);
    EXPECT_EQ(node.get<std::string>("metrics"), "1 / 2");
    EXPECT_EQ(visitor.level, c.level);
    EXPECT_EQ(visitor.code, c.code);
    // A unicast transmit leaves the output check alone.
    CActionState state;
    q7::testing::AcceptActions(output, state);
    EXPECT_EQ(state.level, kLevelOk);
    action->Stop();
  }
}

// An item whose input runs on a transport the test opens, with counters fed on the manual clock.
struct StatusItem {
  // The raw pointer is taken before the transport moves into the input stream, which owns it from
  // then on; it is valid only as long as the item keeps that transport.
  StatusItem() {
    item = CItem::Create();
    item->SetName(L"Car 1");
    auto owned = std::make_unique<q7::testing::CRecordingTransport>();
    transport = owned.get();
    item->GetInputStream()->SetTransport(std::move(owned));
  }
  ~StatusItem() {
    item->GetOutputs().ForEach([](const std::shared_ptr<COutputStream>& o) { o->DetachActions(); });
  }
  CDeviceStatus& Counters() { return *item->GetInputStream()->GetStatus(); }
  // Bytes and packets now, sampled a second later, so both rates are above 0 and the last byte is 1 s old.
  void Receive(plat::ManualClock& clock) {
    Counters().RxBytes.Add(2048);
    Counters().Packets.Add(10);
    clock.Advance(1000);
  }
  // An empty decryptState adds no action. Otherwise only its first element is read: 0 makes a
  // decrypt that waits for credentials and is in error, another value a plain one that is ok.
  std::shared_ptr<COutputStream> AddOutput(const std::wstring& name, bool start, std::vector<int> decryptState = {}) {
    auto output = item->CreateOutput();
    output->Bind(item.get(), name);
    if (!decryptState.empty()) {
      auto* e = q7::testing::AddAction<CPacketDecrypt>(*output);
      e->SetState(decryptState[0] == 0 ? CPacketCrypt::WaitCredentials : CPacketCrypt::Plain);
    }
    item->GetOutputs().Add(output);
    if (start) {
      EXPECT_TRUE(output->Start());
    }
    return output;
  }

  std::shared_ptr<CItem> item;
  q7::testing::CRecordingTransport* transport;
};

TEST_F(StatusTest, InputCheckOnTheManualClock) {
  struct Case {
    const char* name;
    bool open;
    std::function<void(StatusItem&, plat::ManualClock&)> feed;
    CStatus status;
  };
  // Each status is a level and a code. A closed transport is code 1 even when its counters have
  // moved, an open one without a byte is 2, silence of more than 2 s is 3, and packets without
  // metadata are only a warning, with code 4.
  const Case cases[] = {
      {"closed whatever its counters hold", false, [](StatusItem& t, plat::ManualClock& c) { t.Receive(c); }, {0, 1}},
      {"open, nothing received", true, [](StatusItem&, plat::ManualClock& c) { c.Advance(1500); }, {0, 2}},
      {"bytes 0.5 s ago, no rate sample yet", true,
       [](StatusItem& t, plat::ManualClock& c) {
         t.Counters().RxBytes.Add(100);
         c.Advance(500);
       },
       {1, 0}},
      {"receiving packets without metadata", true, [](StatusItem& t, plat::ManualClock& c) { t.Receive(c); }, {2, 4}},
      {"bytes without packets, idle 2.5 s", true,
       [](StatusItem& t, plat::ManualClock& c) {
         t.Counters().RxBytes.Add(100);
         c.Advance(2500);
       },
       {0, 3}},
      {"last byte exactly 2 s old still counts", true,
       [](StatusItem& t, plat::ManualClock& c) {
         // Receive() already moves the clock by 1000, so new bytes are added to make the last byte
         // fresh again. It is then exactly 2000 ms old at the check, whereas the 2500 of the case
         // above counts as silence.
         t.Receive(c);
         t.Counters().RxBytes.Add(100);
         c.Advance(2000);
       },
       {2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusItem t;
    if (c.open) {
      ASSERT_TRUE(t.transport->Open());
    }
    c.feed(t, *clock);
    EXPECT_EQ(GetInputStatus(t.item->GetInputStream()), c.status);
  }
  // A null input is accepted and gives an error with code 9, which none of the cases above yields.
  EXPECT_EQ(GetInputStatus(nullptr), (CStatus{0, 9}));
}

TEST_F(StatusTest, ItemLevelCombinesTheInputAndItsOutputs) {
  struct Case {
    const char* name;
    bool inputWorks;
    std::vector<std::pair<bool, int>> outputs;  // started, state of its one decrypt action (-1: none)
    CStatus status;
  };
  // The code is the input's in every case here, 1 when closed and 4 when working, also where the
  // outputs cause the error. A closed input alone makes the level error. With a working one it is
  // error when no output works and warning otherwise, since outputs that are ok do not lift the
  // input's own warning.
  const Case cases[] = {
      {"input in error", false, {{true, -1}}, {0, 1}},
      {"no outputs", true, {}, {0, 4}},
      {"one output of two not started", true, {{false, -1}, {true, -1}}, {2, 4}},
      {"no output started", true, {{false, -1}, {false, -1}}, {0, 4}},
      {"every output in error", true, {{true, 0}, {true, 0}}, {0, 4}},
      {"outputs ok keep the input's warning", true, {{true, 1}}, {2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusItem t;
    if (c.inputWorks) {
      ASSERT_TRUE(t.transport->Open());
      t.Receive(*clock);
    }

    int n = 0;
    for (auto [started, state] : c.outputs)
      t.AddOutput(L"Out " + std::to_wstring(++n), started, state < 0 ? std::vector<int>{} : std::vector<int>{state});
    EXPECT_EQ(GetItemStatus(*t.item), c.status);
  }
}

TEST_F(StatusTest, TreeOfOneItem) {
  StatusItem t;
  t.item->SetTeam(L"Blue");
  t.item->SetGarage(7);
  ASSERT_TRUE(t.transport->Open());
  t.Receive(*clock);
  auto out = t.AddOutput(L"Tele metry", true);
  q7::testing::AddAction<CPacketDataAPI>(*out);
  t.AddOutput(L"Idle", false);

  CPropTreeBuilder builder;
  t.item->Accept(builder);
  const PropTree& tree = builder.GetTree();
  ASSERT_EQ(Keys(tree), std::vector<std::string>{MakeWebId("Car 1")});
  const PropTree& item = tree.front().second;
  EXPECT_EQ(Keys(item), (std::vector<std::string>{"name", "team", "desc", "garage", "state", "status_code", "Input",
                                                   "Outputs"}));
  EXPECT_EQ(item.get<std::string>("state"), "warning");
  EXPECT_EQ(item.get<std::string>("garage"), "7");
  const PropTree& input = item.get_child("Input");
  EXPECT_EQ(Keys(input), (std::vector<std::string>{"type", "details", "rate", "packets", "dropped", "sequence",
                                                    "recording", "state", "status_code"}));
  EXPECT_EQ(input.get<std::string>("type"), "Test");
  // Receive() added 2048 bytes and 10 packets, then let one second pass: 2048 / 1024 = 2.00.
  EXPECT_EQ(input.get<std::string>("rate"), "2.00");
  EXPECT_EQ(input.get<std::string>("packets"), "10");
  EXPECT_EQ(input.get<std::string>("status_code"), "4");
  const PropTree& outputs = item.get_child("Outputs");
  // Outputs come in name order: "Idle" before "Tele metry".
  EXPECT_EQ(Keys(outputs), (std::vector<std::string>{MakeWebId("Idle"), MakeWebId("Tele metry")}));
  const PropTree& idle = outputs.front().second;
  // Without actions the output has no type, metrics or rate. In "Tele metry" these three come from
  // the export and stand between the name and the state.
  EXPECT_EQ(Keys(idle), (std::vector<std::string>{"connected", "name", "state", "status_code"}));
  EXPECT_EQ(idle.get<std::string>("connected"), "false");
  const PropTree& tele = outputs.back().second;
  EXPECT_EQ(Keys(tele),
            (std::vector<std::string>{"connected", "name", "type", "metrics", "rate", "state", "status_code"}));
  EXPECT_EQ(tele.get<std::string>("name"), "Tele metry");
  EXPECT_EQ(tele.get<std::string>("state"), "ok");

  // Empty nodes are written as "", every value as a string, and the text ends with a line feed.
  CPropTreeBuilder empty;
  // A new item has no outputs and no garage set, so the first gives the empty node and the second
  // a 0 in quotes.
  StatusItem bare;
  bare.item->Accept(empty);
  const std::string json = WriteJson(empty.GetTree());
  EXPECT_NE(json.find("\"Outputs\": \"\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"garage\": \"0\""), std::string::npos) << json;
  EXPECT_EQ(json.back(), '\n');
}

TEST_F(StatusTest, TwoItemsOfOneNameMakeTwoMembers) {
  // Every walk leaves the stack empty, so the second item is a member of the root too.
  StatusItem a, b;
  CPropTreeBuilder builder;
  a.item->Accept(builder);
  b.item->Accept(builder);
  // A property tree keeps both members under the same key; the second neither replaces the first
  // nor merges with it.
  EXPECT_EQ(Keys(builder.GetTree()), (std::vector<std::string>{MakeWebId("Car 1"), MakeWebId("Car 1")}));
}

// A running item on a stream whose metadata holds one detail: the caption members and the md5 come from it.
TEST(StatusCaption, AStreamWithOnlyADriverFillsTheFiveCaptionMembers) {
  q7::testing::CContextFixture fixture;
  q7::testing::CRecorderMakerScope recorders;
  // The stream information sent below is made for the id returned here, which ties the stream to
  // the stored details.
  const auto id = fixture.StoreDetails({{"Driver", L"A. Driver"}});

  auto item = CItem::Create();
  item->SetName(L"Car 7");
  auto owned = std::make_unique<q7::testing::CTestStreamTransport>();
  auto* transport = owned.get();
  item->GetInputStream()->SetTransport(std::move(owned));
  item->Start();
  // The packet is delivered only once the item runs. The metadata is then waited for too, as it
  // need not be there when OnReceived() returns.
  ASSERT_TRUE(q7test::WaitUntil([&] { return item->GetState() == CItem::kRunning; }));
  auto info = q7::testing::MakeStreamInfoFor(id.data(), 1);
  transport->OnReceived(info->Bytes(), info->GetLength());
  ASSERT_TRUE(q7test::WaitUntil([&] { return !item->GetInputStream()->GetCurrentMetaData().expired(); }));

  CPropTreeBuilder builder;
  item->Accept(builder);
  const PropTree& input = builder.GetTree().front().second.get_child("Input");
  EXPECT_EQ(Keys(input), (std::vector<std::string>{"type", "details", "rate", "packets", "dropped", "sequence",
                                                    "recording", "md5", "state", "status_code", "event", "driver",
                                                    "vehicleid", "session", "devicetype"}));
  EXPECT_EQ(input.get<std::string>("md5"), q7::testing::StreamIdHex(id.data()));
  // The event member joins event and venue with a space, so with neither stored the lone space
  // remains; devicetype comes out the same way. The vehicleid and session members stay empty.
  EXPECT_EQ(input.get<std::string>("event"), " ");
  EXPECT_EQ(input.get<std::string>("driver"), "A. Driver");
  EXPECT_EQ(input.get<std::string>("vehicleid"), "");
  EXPECT_EQ(input.get<std::string>("session"), "");
  EXPECT_EQ(input.get<std::string>("devicetype"), " ");
  item->Stop();
  // Stop() may return before the item has stopped, so the test waits up to 10000 ms while the
  // fixture and the recorder scope still exist.
  EXPECT_TRUE(item->WaitUntilStopped(10000));
  q7::SetImageRecorderMaker(nullptr);
}

}  // namespace
