/*
 * Drives an output against a manual clock that stands at 5000 ms until a test advances it, so the
 * hold after a withdrawal can be checked to the millisecond. The first tests call the output
 * directly: starts and stops, the registered transmitter, restart listeners, names, and the action
 * tree read from XML and written back. The later ones reach it through a running item, which
 * starts it again after a refusal, and through a real multicast action that opens on a stream info
 * and closes on a stop.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/storage/chunk.h"
#include "platform/base/clock.h"
#include "server/core/context.h"
#include "server/core/item.h"
#include "server/core/output_stream.h"
#include "server/pipeline/action_factory.h"
#include "server/pipeline/data_api.h"
#include "server/pipeline/tx_multicast.h"
#include "server/pipeline/tx_unicast.h"
#include "server/pipeline/tx_multicast.h"
#include "tests/core/core_fixtures.h"
#include "tests/net_namespace.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/transports/test_transport.h"
#include "tests/wait.h"

using q7::COutputStream;
using q7test::WaitUntil;

namespace {

// Stands in for the item's owner and records its callbacks in one list. The separator tells them
// apart: "Car 1:hello" is a notification, "Car 1/Out" is data arriving at an output.
class CFakeClient final : public q7::IItemClient {
 public:
  bool IsServer() const override { return true; }
  q7::CFilterCollection* GetFilters() override { return nullptr; }
  q7::CCredentials* GetCredentials() override { return nullptr; }
  bool IsClusterStandby() override { return standby; }
  bool GetClusterStreamPrefix(std::wstring& text) override {
    text = prefix;
    // False means there is no prefix, and the instance name then begins with the computer name
    // instead.
    return !prefix.empty();
  }
  void OnItemNotify(const std::wstring& item, const std::wstring& text) override { notes.push_back(item + L":" + text); }
  void OnItemDataArrived(const std::wstring& item, const std::wstring& output) override {
    notes.push_back(item + L"/" + output);
  }
  bool standby = false;
  std::wstring prefix;
  std::vector<std::wstring> notes;
};

class OutputTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so the clock exists here, but the context
  // fixture and the transmitters are built before it is installed. The destructor body likewise
  // unsets it before any member goes.
  OutputTest() { plat::SetClock(clock); }
  ~OutputTest() override { plat::SetClock(nullptr); }
  // Real actions: the output tells its registered one when it becomes active and inactive.
  q7::CPacketTxMC* Transmitter(int n) { return m_transmitters[n].get(); }

  std::shared_ptr<plat::ManualClock> clock = std::make_shared<plat::ManualClock>(5000);
  q7::testing::CContextFixture fixture;

 private:
  // Owned by the fixture because outputs take them as raw pointers: a test's local outputs are
  // destroyed first, so a registered transmitter outlives its output.
  std::unique_ptr<q7::CPacketTxMC> m_transmitters[2] = {std::make_unique<q7::CPacketTxMC>(nullptr),
                                                        std::make_unique<q7::CPacketTxMC>(nullptr)};
};

}  // namespace

TEST_F(OutputTest, AWithdrawnOutputStartsAgainOnlyTwoSecondsLaterOnTheMonotonicClock) {
  COutputStream out;
  EXPECT_TRUE(out.Start());  // a new output starts at once
  EXPECT_TRUE(out.Start());
  out.Stop();
  EXPECT_TRUE(out.Start());  // without a transmitter nothing was withdrawn
  // From here a stop counts as a withdrawal and begins the hold of 2000 ms; the stop above, with
  // no transmitter, began none.
  out.SetTransmitter(Transmitter(0));
  out.Stop();
  clock->Advance(1990);
  EXPECT_FALSE(out.Start());
  EXPECT_FALSE(out.IsStarted());
  // 2000 ms of hold less the 1990 passed leaves 10, and a start succeeds exactly when the delay
  // reaches zero.
  EXPECT_EQ(out.GetStartDelayMs(), 10u);
  clock->Advance(10);
  EXPECT_TRUE(out.Start());
  EXPECT_TRUE(out.IsActive());

  out.Stop();
  // Longer than the hold begun by the stop above, so the refusal that follows can come only from
  // the restart.
  clock->Advance(5000);
  out.Restart();  // also a stopped output's restart withdraws
  EXPECT_FALSE(out.Start());
  clock->Advance(2000);
  EXPECT_TRUE(out.Start());
}

TEST_F(OutputTest, TheFirstTransmitterWinsAndRestartListenersRunInOrder) {
  COutputStream out;
  out.SetMulticastAction(Transmitter(0));
  // A second registration is ignored while one stands, and clearing works only for the action that
  // is registered. An action that lost the race can therefore clear itself without unseating the
  // winner.
  out.SetMulticastAction(Transmitter(1));
  EXPECT_EQ(out.GetTransmitter(), Transmitter(0));
  out.ClearMulticastAction(Transmitter(1));  // not the registered one: the first stays
  EXPECT_EQ(out.GetTransmitter(), Transmitter(0));
  out.ClearMulticastAction(Transmitter(0));
  EXPECT_EQ(out.GetTransmitter(), nullptr);
  out.SetTransmitter(Transmitter(1));
  EXPECT_EQ(out.GetTransmitter(), Transmitter(1));

  std::string order;
  // Not const, because removal takes the id by reference and sets it to 0. Listeners and renewal
  // callbacks draw on the same rising ids and both run on a restart.
  std::int32_t a = out.AddRestartListener([&] { order += "a"; });
  const int b = out.AddRenewalCallback([&] { order += "b"; });
  EXPECT_GT(b, a);
  out.Restart();
  out.RemoveRestartListener(a);
  EXPECT_EQ(a, 0);
  out.Restart();
  out.RemoveRenewalCallback(b);
  out.Restart();
  // The first restart adds "ab", the second only "b" since a is gone, and the third nothing.
  EXPECT_EQ(order, "abb");
}

TEST_F(OutputTest, InstanceNameSummaryAndDataArrived) {
  COutputStream unbound;
  EXPECT_EQ(unbound.GetInstanceName(), L"");
  EXPECT_EQ(unbound.GetActionsSummary(), L"");
  unbound.NotifyDataArrived();  // nobody to tell

  auto item = q7::CItem::Create();
  item->SetName(L"Car 1");
  auto out = item->CreateOutput();
  out->Bind(item.get(), L"Out");
  EXPECT_EQ(out->GetInstanceName(), L"");  // an item without a client
  CFakeClient client;
  // The client is held as a raw pointer, so it has to stay alive for as long as the item may call
  // it.
  item->SetClient(&client);
  EXPECT_EQ(out->GetInstanceName(), q7::CContext::GetComputerName() + L".Car 1.Out");
  client.prefix = L"Pit.2";
  EXPECT_EQ(out->GetInstanceName(), L"Pit.2.Car 1.Out");
  // The summary: unicast destinations as written, the publishing kinds by the instance name, the export.
  auto* unicast = q7::testing::AddAction<q7::CPacketTxRawUC>(*out);
  unicast->SetAddress("fe80::1");
  unicast->SetPort(5000);
  q7::testing::AddAction<q7::CPacketTxMC>(*out);
  out->WithActions([](q7::COutputStreamAction& root) { q7::CPacketDataAPI::Create(&root); });
  EXPECT_EQ(out->GetActionsSummary(), L"fe80::1:5000, Pit.2.Car 1.Out, API");
  // The output passes this to its item, which tells the client under its own name and the
  // output's: "Car 1/Out".
  out->NotifyDataArrived();
  item->NotifyClient(L"hello");
  EXPECT_EQ(client.notes, (std::vector<std::wstring>{L"Car 1/Out", L"Car 1:hello"}));
  EXPECT_EQ(out->GetItem(), item.get());
  // Locals are destroyed in reverse order, the client first, so the tree is detached here while
  // the client still exists.
  out->DetachActions();
}

TEST_F(OutputTest, SaveAndLoadTheActionTree) {
  // The factory is one instance for the whole process, so the registration is not confined to this
  // test.
  q7::CPacketActionFactory::Instance().Register(
      "Record", [](q7::IPacketAction* parent) { return new q7::testing::CRecordAction(parent); });
  const std::string doc =
      "<Output Name=\"Out\"><DAQ><Actions><Record Name=\"r\"/><Nothing/></Actions></DAQ></Output>";
  COutputStream out;
  EXPECT_TRUE(q7::testing::ReadXml(doc, [&](IChunkReader* r) { return out.Load(r); }));
  EXPECT_EQ(out.GetName(), L"Out");
  std::vector<std::wstring> loaded;
  ASSERT_TRUE(out.WithActions([&](q7::COutputStreamAction& root) {
    for (std::size_t i = 0; i < root.GetChildCount(); ++i) loaded.push_back(root.GetChild(i)->GetName());
  }));
  ASSERT_EQ(loaded.size(), 1u);  // the unknown kind is logged and skipped
  EXPECT_EQ(loaded[0], L"r");

  const std::string xml = q7::testing::PrintXml("Output", [&](IChunkWriter* w) { out.Save(w); });
  const auto daq = xml.find("<DAQ>");
  const auto actions = xml.find("<Actions>");
  const auto record = xml.find("<Record");
  ASSERT_NE(daq, std::string::npos);
  EXPECT_LT(daq, actions);
  EXPECT_LT(actions, record);

  // Here neither the output nor the record has a name, and the load fails as a whole, leaving no
  // child behind; an unknown kind, by contrast, costs only itself.
  COutputStream refused;
  EXPECT_FALSE(q7::testing::ReadXml("<Output><DAQ><Actions><Record/></Actions></DAQ></Output>",
                                    [&](IChunkReader* r) { return refused.Load(r); }));
  // Begins at 1 so that the 0 expected below proves the callback ran and read the root.
  std::size_t refusedChildren = 1;
  ASSERT_TRUE(refused.WithActions([&](q7::COutputStreamAction& root) { refusedChildren = root.GetChildCount(); }));
  EXPECT_EQ(refusedChildren, 0u);
  out.DetachActions();
  refused.DetachActions();
}

namespace {

// Counts the starts its item asks for.
class CCountingOutput final : public COutputStream {
 public:
  bool Start() override {
    const bool started = COutputStream::Start();
    if (!started) ++refused;
    ++attempts;
    return started;
  }
  // Atomic because the test polls the counters while the item may be starting the output on
  // another thread.
  std::atomic<int> attempts{0};
  std::atomic<int> refused{0};
};

}  // namespace

TEST_F(OutputTest, AStartRefusedWhileOutputsAreReactivatedIsTriedAgainAndEndsStarted) {
  auto item = q7::CItem::Create();
  auto out = std::make_shared<CCountingOutput>();
  out->Bind(item.get(), L"Out");
  item->GetOutputs().Add(out);
  item->GetInputStream()->SetTransport(std::make_unique<q7::testing::CRecordingTransport>());
  item->Start();
  ASSERT_TRUE(WaitUntil([&] { return item->GetState() == q7::CItem::kRunning; }));
  ASSERT_TRUE(out->IsStarted());
  ASSERT_EQ(out->attempts.load(), 1);

  item->RestartOutputs();     // withdraws: a start in the next 2 s is refused
  item->ReactivateOutputs();  // stops and starts every output
  // The manual clock stands still, so the hold cannot run out during this wait and no start can
  // succeed before the advance below.
  ASSERT_TRUE(WaitUntil([&] { return out->refused.load() == 1; }));
  EXPECT_FALSE(out->IsStarted());
  clock->Advance(2000);
  EXPECT_TRUE(WaitUntil([&] { return out->IsStarted(); }));
  // One start with the item, one refused, and at least one later try make three.
  EXPECT_GE(out->attempts.load(), 3);  // started by a later try, not by the refused one

  item->Stop();
  ASSERT_TRUE(item->WaitUntilStopped(10000));
  EXPECT_FALSE(out->IsStarted());
}

TEST_F(OutputTest, BecomingInactiveClosesTheMulticastTransmitAndTheNextStreamInfoReopensIt) {
  Q7_IN_TEST_NETWORK();
  ASSERT_TRUE(q7::InitialisePipelineComponents());
  auto out = std::make_shared<COutputStream>();
  auto* tx = q7::testing::AddAction<q7::CPacketTxMC>(*out);
  tx->SetInterface(L"v0");
  // This also registers the action as the output's transmitter, which is how the output's start
  // and stop reach it.
  tx->SetOutputStream(out.get());
  ASSERT_EQ(out->GetTransmitter(), tx);
  auto info = q7::testing::MakeStreamInfo(1);
  // A failed ASSERT inside a lambda leaves only the lambda, so the test goes on to its next check.
  auto deliver = [&] {
    ASSERT_TRUE(out->WithActions([&](q7::COutputStreamAction& root) { root.OnStreamInfo(q7::AsStreamInfo(*info)); }));
  };
  deliver();
  EXPECT_EQ(tx->GetState(), q7::kActionError);  // inactive: nothing opened
  ASSERT_TRUE(out->Start());
  deliver();
  EXPECT_EQ(tx->GetState(), q7::kActionOk);
  out->Stop();
  EXPECT_EQ(tx->GetState(), q7::kActionError);
  clock->Advance(q7::COutputStream::kRestartHoldMs);
  ASSERT_TRUE(out->Start());
  EXPECT_EQ(tx->GetState(), q7::kActionError);  // activation alone opens nothing
  deliver();
  EXPECT_EQ(tx->GetState(), q7::kActionOk);
  // Of three deliveries the first met an inactive output and was not sent. The count also carries
  // on over the close and reopen.
  EXPECT_EQ(tx->GetStatistics().GetPackets(), 2u);
  out->Stop();
}
