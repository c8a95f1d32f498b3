// The encrypt and decrypt actions: data packets of a stream enciphered with a named credential of
// the server's store; the key block travels as the security salt of the encrypted stream's metadata.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/sync.h"
#include "server/pipeline/packet_action.h"

namespace q7 {

class CCredentials;
class ICrypt;

class CPacketCrypt : public CPacketAction {
 public:
  enum State : int { Plain = 0, WaitMetaData = 1, WaitCredentials = 2, Running = 3 };

  static constexpr std::uint32_t kCredentialsMissing = 0x01;
  static constexpr std::uint32_t kCredentialsMismatched = 0x02;
  static constexpr std::uint32_t kEncryptFailed = 0x04;
  static constexpr std::uint32_t kDecryptFailed = 0x08;
  static constexpr std::uint32_t kCrcFailed = 0x10;

  explicit CPacketCrypt(IPacketAction* parent);
  ~CPacketCrypt() override;

  void Accept(IPacketActionVisitor& visitor) override;
  int GetState() override;

  // After every change of the store; any thread, also with the store locked. A cipher that no
  // longer matches its credential starts the set-up again: at once when the action is idle, else
  // before its next packet, so the caller never waits for packet work.
  virtual void OnCredentialsChanged(CCredentials* store);
  virtual void OnStateChanged() {}
  virtual void ResetCipher();

  void SetCredentialName(const std::string& name);
  std::string GetCredentialName();
  void SetState(State state);
  State GetCryptState() const { return static_cast<State>(m_state.load()); }
  void RaiseFlags(std::uint32_t flags);
  void ClearFlags(std::uint32_t flags);
  std::uint32_t GetFlags() const { return m_flags.load(); }
  int GetStatusReason() const;
  // The store of the client that owns the item; null without one.
  CCredentials* GetCredentials();

  bool SetCipher(ICrypt* cipher);
  bool SetupFromMetaData();
  bool IsCipherStale(CCredentials* store);

 protected:
  // Whether the stream information starts another stream than the one set up on: a new metadata
  // version, or a new stream identifier under the same version.
  bool IsNewStream(const CStreamInfoPacket& packet) const;
  bool IsNewVersion(std::uint16_t version) const;
  void KeepStreamInfo(const CPacket& packet);
  // Passes the packet, or a copy flagged as having no metadata, to the children.
  void PassWithoutMetaData(const CStreamInfoPacket& packet);
  void CountPassed(const CPacket& packet) { m_statistics.AddPacket(packet.GetLength()); }
  // Applies a store change that arrived while a packet was being worked on; the lock is held.
  void ApplyCredentialsChange();

  // Guards the name, cipher, counter block and last stream information against the thread that
  // changes the store; packet operations hold it throughout. Re-entrant: state changes call back.
  plat::CriticalSection m_cryptLock;
  std::string m_credentialName;
  ICrypt* m_cipher = nullptr;
  std::array<std::uint8_t, 16> m_counter{};
  std::array<std::uint8_t, kPacketHeadSize> m_lastStreamInfo{};
  bool m_hasStreamInfo = false;
  std::atomic<int> m_state{Plain};
  std::atomic<std::uint32_t> m_flags{0};
  std::atomic<bool> m_storeChanged{false};
  std::atomic<CCredentials*> m_changedStore{nullptr};
};

class CPacketDecrypt : public CPacketCrypt {
 public:
  explicit CPacketDecrypt(IPacketAction* parent) : CPacketCrypt(parent) {}

  void Accept(IPacketActionVisitor& visitor) override;
  void OnStreamInfo(const CStreamInfoPacket& packet) override;
  void OnData(const CDataPacket& packet) override;
  void OnStateChanged() override;
  const char* GetTypeName() override { return "Decrypt"; }
  bool LoadSettings(IChunkReader* reader) override;
  void SaveSettings(IChunkWriter* writer) override;

  std::string GetExpectedSecurityId();
  void SetExpectedSecurityId(const std::string& id);

 private:
  void AcceptStreamInfo(const CStreamInfoPacket& packet);
  // A cipher just set up starts from the stream information's crypt field: the sender's counter may
  // have carried into bytes 8-11 before this receiver joined.
  void StartCounterAt(const CStreamInfoPacket& packet);
  // Data packets carry bytes 12-15 only: a newer cipher field below the last one means the sender's
  // counter carried into bytes 8-11, which the next stream information would tell too late. Gives
  // bytes 8-11 for the packet's start block.
  std::uint32_t FollowCarry(const std::uint8_t* cipherField);
  std::string m_expectedSecurityId;
  std::uint32_t m_lastCipherField = 0;
  bool m_hasCipherField = false;
};

class CPacketEncrypt : public CPacketCrypt {
 public:
  explicit CPacketEncrypt(IPacketAction* parent);
  ~CPacketEncrypt() override;

  void Accept(IPacketActionVisitor& visitor) override;
  int GetState() override;
  void OnStreamInfo(const CStreamInfoPacket& packet) override;
  void OnData(const CDataPacket& packet) override;
  bool GetStreamId(std::uint8_t* streamId16) override;
  bool GetMetaData(std::vector<std::uint8_t>& document) override;
  void OnStateChanged() override;
  void ResetCipher() override;
  const char* GetTypeName() override { return "Encrypt"; }
  bool LoadSettings(IChunkReader* reader) override;
  void SaveSettings(IChunkWriter* writer) override;

  bool SetupEncryption(const std::vector<std::uint8_t>& metaData, const CStreamInfoPacket& streamInfo);

 private:
  // A fresh key block, metadata and stream identifier from the parent's metadata.
  void SetUpFromParent(const CStreamInfoPacket& packet);

  plat::CriticalSection m_imageLock;  // the image and the encrypted metadata; readers on any thread
  CStreamInfoPacket* m_image;         // version and identifier of the encrypted stream
  std::vector<std::uint8_t> m_encryptedMetaData;
};

// Tells every crypt action of a tree that the store changed.
class CCredentialsUpdateVisitor final : public CPacketActionVisitor {
 public:
  explicit CCredentialsUpdateVisitor(CCredentials* store) : m_store(store) {}
  void VisitCrypt(CPacketCrypt* action) override { action->OnCredentialsChanged(m_store); }

 private:
  CCredentials* m_store;
};

}  // namespace q7
