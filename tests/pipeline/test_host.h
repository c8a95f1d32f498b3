// An in-process host for action trees: an item with its root, an input, a client and output streams
// whose "Actions" output action hangs below the root, plus a leaf action that records what reaches it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/pipeline/action_root.h"
#include "server/pipeline/filter.h"
#include "server/pipeline/host.h"
#include "server/pipeline/packet_action.h"

namespace q7::testing {

class CTestInput final : public IItemInput {
 public:
  bool SendToPeer(const CPacket& packet) override;
  void SetStreamId(const std::uint8_t* streamId16) override;
  bool GetMetaData(std::vector<std::uint8_t>& document) override;

  bool hasTransport = true;
  std::vector<std::vector<std::uint8_t>> sent;       // whole packets sent to the peer (without a peer)
  // When set, packets sent to the peer go to it (on the sender's thread) instead of into `sent`.
  std::function<bool(const CPacket&)> peer;
  std::vector<std::vector<std::uint8_t>> streamIds;  // every SetStreamId, in order, while recording
  bool recordStreamIds = true;                        // off where a test counts heap allocations
  std::size_t streamIdCalls = 0;
  std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>> metaData;  // identifier → document
  IItem* item = nullptr;
};

class CTestClient final : public IClient {
 public:
  bool IsServer() const override { return isServer; }
  CFilterCollection* GetFilters() override { return isServer ? &filters : nullptr; }
  CCredentials* GetCredentials() override { return credentials; }
  bool isServer = true;
  CFilterCollection filters;
  CCredentials* credentials = nullptr;  // the test's store, when it has one
};

class CTestOutputStream;

// The item: owns its root and, through it, every output action.
class CTestItem final : public IItem {
 public:
  CTestItem();
  ~CTestItem();
  IItemInput* GetInput() override { return hasInput ? &input : nullptr; }
  IClient* GetClient() override { return &client; }
  void ReportSilence(std::uint32_t elapsedMs) override { silences.push_back(elapsedMs); }

  CPacketActionRoot& Root() { return *m_root; }
  // Hands the packet to the root as the item's packet consumer does: valid packets only, type 5 kept back.
  void Deliver(const CPacket& packet);
  // A new output whose action hangs below the root.
  CTestOutputStream& AddOutput(const std::wstring& name);

  CTestInput input;
  CTestClient client;
  bool hasInput = true;
  std::vector<std::uint32_t> silences;

 private:
  CPacketActionRoot* m_root;
  std::vector<std::unique_ptr<CTestOutputStream>> m_outputs;
};

// The output action: carries the output's top-level actions, written as the "Actions" element.
class CTestOutputAction final : public CPacketAction {
 public:
  CTestOutputAction() : CPacketAction(nullptr) {}
  const char* GetTypeName() override { return "Actions"; }
};

class CTestOutputStream final : public IOutputStream {
 public:
  CTestOutputStream(CTestItem* item, std::wstring name);
  ~CTestOutputStream();

  // The answer is read before afterAsked runs: a hook there plays what another thread does just after
  // the caller has been told the output is active.
  bool IsActive() const override {
    const bool answer = active;
    if (afterAsked) afterAsked();
    return answer;
  }
  void SetMulticastAction(CPacketTxMC* action) override {
    if (multicast == nullptr) multicast = action;
  }
  void ClearMulticastAction(CPacketTxMC* action) override {
    if (multicast == action) multicast = nullptr;
  }
  int AddRenewalCallback(std::function<void()> callback) override;
  void RemoveRenewalCallback(int id) override { renewals.erase(id); }
  void NotifyDataArrived() override { ++dataArrived; }
  std::wstring GetName() const { return m_name; }
  IItem* GetItem() override { return m_item; }

  CTestOutputAction& Action() { return *m_action; }
  // Loads the output element: "Name", then its first child "DAQ" and that one's first child as actions.
  void Load(IChunkReader* element);
  // Writes "Name" and the "DAQ" child holding the action tree.
  void Save(IChunkWriter* element);
  // Detaches the output action from the root (the item releases nothing of it afterwards).
  void Detach();

  bool active = true;
  std::function<void()> afterAsked;
  CPacketTxMC* multicast = nullptr;
  std::map<int, std::function<void()>> renewals;
  int dataArrived = 0;

 private:
  CTestItem* m_item;
  std::wstring m_name;
  CTestOutputAction* m_action;
  bool m_attached = false;
  int m_nextId = 0;
};

// A leaf that records what reaches it, readable from another thread while packets arrive: a letter per
// operation ("S" stream info, "D" data, "P" packet, "Q" silence, "4", "7", "s" start, "x" stop) and, of each
// packet, its sequence number and, with keepBytes, its bytes (its own length of them). A cloning one clones
// each packet first, as a keeping action does, and records the clone.
class CRecordAction final : public CPacketAction {
 public:
  using Bytes = std::vector<std::uint8_t>;

  explicit CRecordAction(IPacketAction* parent, bool cloning = false) : CPacketAction(parent), m_cloning(cloning) {}
  void OnPacket(const CPacket& packet) override { Note('P', packet); }
  void OnStreamInfo(const CStreamInfoPacket& packet) override { Note('S', packet); }
  void OnData(const CDataPacket& packet) override { Note('D', packet); }
  void OnSilence(const CPacket& packet) override { Note('Q', packet); }
  void OnType4(const CPacket& packet) override { Note('4', packet); }
  void OnType7(const CPacket& packet) override { Note('7', packet); }
  void Start() override { Op('s'); }
  void Stop() override { Op('x'); }
  int GetState() override { return state.load(); }
  const char* GetTypeName() override { return "Record"; }

  std::string Ops() const;
  std::vector<std::uint16_t> Sequences() const;
  // The bytes of the packets of one operation ("S", "D" ...), in order (with keepBytes).
  std::vector<Bytes> Of(char op) const;
  // The bytes of every packet, in order (with keepBytes).
  std::vector<Bytes> Packets() const;
  // The bytes of the last packet (with keepBytes); empty before any.
  Bytes Last() const;
  // Every packet received, recorded or not.
  std::size_t Count() const { return m_count.load(); }
  // Forgets what was recorded.
  void Clear();
  // Packets that reached this action while another call of it was still under way.
  std::size_t Overlaps() const { return m_overlaps.load(); }

  // Set before packets flow.
  bool record = true;      // off where a test counts heap allocations: packets are only counted
  bool keepBytes = false;
  std::atomic<int> state{kActionOk};
  // Called with each packet once it is noted, on the delivering thread.
  std::function<void(const CPacket&)> during;

 private:
  struct Seen {
    char op;
    std::uint16_t sequence;
    Bytes bytes;
  };
  void Note(char op, const CPacket& packet);
  void Op(char op);

  const bool m_cloning;
  mutable std::mutex m_mutex;
  std::string m_ops;
  std::vector<Seen> m_seen;
  std::atomic<std::size_t> m_count{0};
  std::atomic<int> m_inside{0};
  std::atomic<std::size_t> m_overlaps{0};
};

// Records a visit as a text: "(" / ")" around children, a letter per visited kind.
class CTraceVisitor final : public CPacketActionVisitor {
 public:
  void EnterChild() override { trace += '('; }
  void LeaveChild() override { trace += ')'; }
  void VisitDebug(CPacketDebug*) override { trace += "Debug"; }
  void VisitRxMulticast(CPacketRxMC*) override { trace += "Rx"; }
  std::string trace;
};

}  // namespace q7::testing
