// The action tree of an item: every node implements IPacketAction, owns its children and passes each
// packet on to them, in order, after its own work. Packets are lent, never handed over: an action that
// keeps or changes one works on a ClonePacket copy.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/pipeline/packet.h"

struct IChunkReader;
struct IChunkWriter;

namespace q7 {

class IOutputStream;
class IPacketActionVisitor;
class CPacketActionRoot;

// GetState values; error ranks above warning above ok.
inline constexpr int kActionError = 0;
inline constexpr int kActionOk = 1;
inline constexpr int kActionWarning = 2;

// The operations in the order of the virtual table; the virtual destructor comes with CCompositeBase.
class IPacketAction {
 public:
  virtual void SetParent(IPacketAction* parent) = 0;
  virtual IPacketAction* GetParent() = 0;
  virtual CPacketActionRoot* GetRoot() = 0;
  virtual void AddChild(IPacketAction* child) = 0;
  virtual void RemoveChild(IPacketAction* child) = 0;
  virtual void DeleteChildren() = 0;
  virtual std::size_t GetChildCount() = 0;
  virtual IPacketAction* GetChild(std::size_t index) = 0;
  virtual bool FindChild(IPacketAction* child, std::size_t* index = nullptr) = 0;
  virtual void Release() = 0;
  virtual std::wstring GetName() = 0;
  virtual void OnPacket(const CPacket& packet) = 0;
  virtual void OnStreamInfo(const CStreamInfoPacket& packet) = 0;
  virtual void OnData(const CDataPacket& packet) = 0;
  virtual void OnSilence(const CPacket& packet) = 0;
  virtual void OnType4(const CPacket& packet) = 0;
  virtual void OnType7(const CPacket& packet) = 0;
  virtual void Accept(IPacketActionVisitor& visitor) = 0;
  virtual bool GetStreamId(std::uint8_t* streamId16) = 0;
  virtual bool GetMetaData(std::vector<std::uint8_t>& document) = 0;
  virtual bool Load(IChunkReader* reader) = 0;
  virtual void Save(IChunkWriter* writer) = 0;
  virtual void SetOutputStream(IOutputStream* stream) = 0;
  virtual int GetState() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;

 protected:
  ~IPacketAction() = default;  // deleted through Release only
};

// The parent pointer and the owned child list.
template <class I>
class CCompositeBase : public I {
 public:
  using ChildList = std::vector<I*>;

  void SetParent(I* parent) override { m_parent = parent; }
  I* GetParent() override { return m_parent; }
  void RemoveChild(I* child) override {
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it != m_children.end()) m_children.erase(it);
    if (child != nullptr) child->SetParent(nullptr);
  }
  void DeleteChildren() override {
    ChildList children;
    children.swap(m_children);
    for (I* child : children) {
      child->SetParent(nullptr);
      child->Release();
    }
  }
  std::size_t GetChildCount() override { return m_children.size(); }
  I* GetChild(std::size_t index) override { return m_children[index]; }
  bool FindChild(I* child, std::size_t* index = nullptr) override {
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end()) return false;
    if (index != nullptr) *index = static_cast<std::size_t>(it - m_children.begin());
    return true;
  }

  virtual ~CCompositeBase() { DeleteChildren(); }

  virtual ChildList& GetChildren() { return m_children; }
  // The child's position, or the child count when it is not a child.
  virtual std::size_t IndexOf(I* child) {
    return static_cast<std::size_t>(std::find(m_children.begin(), m_children.end(), child) - m_children.begin());
  }
  // Moves a child before position index (the end when index is not below the count after removal).
  virtual bool MoveChild(I* child, std::size_t index) {
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end()) return false;
    m_children.erase(it);
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(std::min(index, m_children.size())), child);
    return true;
  }

 protected:
  I* m_parent = nullptr;
  ChildList m_children;
};

template <class I>
class CComposite : public CCompositeBase<I> {
 public:
  void AddChild(I* child) override { this->m_children.push_back(child); }
  virtual void InsertChild(I* child, std::size_t index) {
    auto& list = this->m_children;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(index, list.size())), child);
  }
};

// Counters of one action; written by packet code and read by status code on other threads.
class CActionStatistics {
 public:
  static constexpr int kErrorKinds = 7;  // counters 1-7, selected by mask bits 1-7

  CActionStatistics();

  void AddPacket(std::uint32_t bytes) {
    m_packets.fetch_add(1, std::memory_order_relaxed);
    m_bytes.fetch_add(bytes, std::memory_order_relaxed);
  }
  void AddPackets(std::uint32_t count) { m_packets.fetch_add(count, std::memory_order_relaxed); }
  void AddBytes(std::uint32_t bytes) { m_bytes.fetch_add(bytes, std::memory_order_relaxed); }
  // kind 1-7; other kinds are ignored.
  void AddError(int kind, std::uint32_t count = 1);

  std::uint32_t GetPackets() const { return m_packets.load(std::memory_order_relaxed); }
  std::uint32_t GetError(int kind) const;
  std::uint32_t GetErrorMask() const { return m_errorMask.load(std::memory_order_relaxed); }
  void SetErrorMask(std::uint32_t mask) { m_errorMask.store(mask, std::memory_order_relaxed); }
  // Sum of the counters whose mask bit is set.
  std::uint32_t GetErrorTotal() const;
  // Sum of the counters of the kinds in (mask AND NOT leaveOut); bit 0x01, the packets, never counts.
  std::int32_t FailureCount(std::uint32_t leaveOut) const;
  std::uint32_t GetBytes() const { return m_bytes.load(std::memory_order_relaxed); }
  // Takes the byte count and zeroes it in one step, so bytes added meanwhile are never lost.
  std::uint32_t TakeBytes() { return m_bytes.exchange(0, std::memory_order_relaxed); }
  double GetByteRate() const { return m_byteRate.load(std::memory_order_relaxed); }
  std::uint32_t GetRateTime() const { return m_rateTime.load(std::memory_order_relaxed); }
  // Recomputes the byte rate when at least 1000 ms passed since the last computation; returns the rate.
  double UpdateByteRate(std::uint32_t nowMs);

 private:
  std::atomic<std::uint32_t> m_errorMask{0xFF};
  std::atomic<std::uint32_t> m_packets{0};
  std::atomic<std::uint32_t> m_errors[kErrorKinds]{};
  std::atomic<std::uint32_t> m_bytes{0};
  std::atomic<double> m_byteRate{0.0};
  std::atomic<std::uint32_t> m_rateTime;
};

// The base of every concrete action: name, delivery, combined state, configuration element, statistics.
class CPacketAction : public CComposite<IPacketAction> {
 public:
  // Appends the new action to the parent's children when a parent is given.
  explicit CPacketAction(IPacketAction* parent);
  ~CPacketAction() override = default;
  CPacketAction(const CPacketAction&) = delete;
  CPacketAction& operator=(const CPacketAction&) = delete;

  CPacketActionRoot* GetRoot() override;
  void Release() override { delete this; }
  std::wstring GetName() override { return m_name; }
  void OnPacket(const CPacket& packet) override;
  void OnStreamInfo(const CStreamInfoPacket& packet) override;
  void OnData(const CDataPacket& packet) override;
  void OnSilence(const CPacket& packet) override;
  void OnType4(const CPacket& packet) override;
  void OnType7(const CPacket& packet) override;
  void Accept(IPacketActionVisitor& visitor) override;
  bool GetStreamId(std::uint8_t* streamId16) override;
  bool GetMetaData(std::vector<std::uint8_t>& document) override;
  bool Load(IChunkReader* reader) override { return LoadSettings(reader); }
  void Save(IChunkWriter* writer) override;
  void SetOutputStream(IOutputStream* stream) override { m_outputStream = stream; }
  int GetState() override;
  void Start() override;
  void Stop() override;

  virtual void SetName(const std::wstring& name) { m_name = name; }
  virtual const char* GetTypeName() = 0;
  virtual bool LoadSettings(IChunkReader* reader);
  virtual void SaveSettings(IChunkWriter* writer);

  IOutputStream* GetOutputStream() const { return m_outputStream; }
  CActionStatistics& GetStatistics() { return m_statistics; }

 protected:
  // Visits every child between EnterChild and LeaveChild.
  void AcceptChildren(IPacketActionVisitor& visitor);

  std::wstring m_name;
  IOutputStream* m_outputStream = nullptr;
  CActionStatistics m_statistics;
};

class CPacketTxRawUC;
class CPacketTxFile;
class CPacketTxMC;
class CPacketRxMC;
class CPacketDataAPI;
class CPacketFilter;
class CPacketFile;
class CPacketDebug;
class CPacketDecrypt;
class CPacketEncrypt;
class CPacketCrypt;

// One operation per kind of action, in this order. Visitors live on the stack of the code that runs them.
class IPacketActionVisitor {
 public:
  virtual void EnterChild() = 0;
  virtual void LeaveChild() = 0;
  virtual void VisitTxUnicast(CPacketTxRawUC* action) = 0;
  virtual void VisitTxFile(CPacketTxFile* action) = 0;
  virtual void VisitTxMulticast(CPacketTxMC* action) = 0;
  virtual void VisitRxMulticast(CPacketRxMC* action) = 0;
  virtual void VisitExport(CPacketDataAPI* action) = 0;
  virtual void VisitFilter(CPacketFilter* action) = 0;
  virtual void VisitFile(CPacketFile* action) = 0;
  virtual void VisitDebug(CPacketDebug* action) = 0;
  virtual void VisitDecrypt(CPacketDecrypt* action) = 0;
  virtual void VisitEncrypt(CPacketEncrypt* action) = 0;
  virtual void VisitCrypt(CPacketCrypt* action) = 0;

 protected:
  ~IPacketActionVisitor() = default;
};

// Does nothing on every visit; visitors override what they need.
class CPacketActionVisitor : public IPacketActionVisitor {
 public:
  void EnterChild() override {}
  void LeaveChild() override {}
  void VisitTxUnicast(CPacketTxRawUC*) override {}
  void VisitTxFile(CPacketTxFile*) override {}
  void VisitTxMulticast(CPacketTxMC*) override {}
  void VisitRxMulticast(CPacketRxMC*) override {}
  void VisitExport(CPacketDataAPI*) override {}
  void VisitFilter(CPacketFilter*) override {}
  void VisitFile(CPacketFile*) override {}
  void VisitDebug(CPacketDebug*) override {}
  void VisitDecrypt(CPacketDecrypt*) override {}
  void VisitEncrypt(CPacketEncrypt*) override {}
  void VisitCrypt(CPacketCrypt*) override {}

 protected:
  ~CPacketActionVisitor() = default;
};

}  // namespace q7
