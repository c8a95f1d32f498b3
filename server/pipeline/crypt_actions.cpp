/*
 * Encrypts or decrypts a packet stream as one stage in a chain of packet actions. Both directions
 * share the states Plain, WaitMetaData, WaitCredentials and Running: stream information packets
 * drive the set-up towards Running, and data is enciphered or deciphered only there. The key block
 * travels as hex text in the metadata. Of the 16-byte counter, bytes 8-11 travel in stream
 * information and bytes 12-15 in each data packet, while a receiver takes bytes 0-7 from the key
 * block. m_cryptLock guards cipher, counter and state changes and is re-entered by nested calls;
 * m_imageLock guards the published metadata and is taken inside it or alone.
 */
#include "server/pipeline/crypt_actions.h"

#include <cstring>
#include <memory>

#include "common/app/byte_text.h"
#include "common/app/file_digest.h"
#include "common/storage/chunk.h"
#include "server/runtime/server_context.h"
#include "server/metadata/metadata.h"
#include "server/pipeline/action_log.h"
#include "server/pipeline/credentials.h"
#include "server/pipeline/crypt.h"
#include "server/pipeline/host.h"

namespace q7 {

namespace {

// RaiseFlags logs from this table, so a flag without an entry here would be raised silently.
constexpr struct {
  std::uint32_t bit;
  const char* text;
} kFlagTexts[] = {
    {CPacketCrypt::kCredentialsMissing, "Credentials Missing."},
    {CPacketCrypt::kCredentialsMismatched, "Credentials Mismatched."},
    {CPacketCrypt::kEncryptFailed, "Encrypt Failed."},
    {CPacketCrypt::kDecryptFailed, "Decrypt Failed."},
    {CPacketCrypt::kCrcFailed, "CRC Failed - Is the password correct?"},
};

// Error counters of the crypt actions.
constexpr int kErrorDropped = 1;
constexpr int kErrorCrc = 2;
constexpr int kErrorCipher = 5;
constexpr int kErrorNoCipher = 6;
// Counts data packets dropped because the action is not Running; the encrypting side also counts a
// missing cipher here.
constexpr int kErrorWaiting = 7;

void Log(const char* text) { LogActionMessage(0, text, std::string()); }

using PacketHolder = std::unique_ptr<CPacket, PacketDeleter>;

}  // namespace

// ---- Common part -----------------------------------------------------------------------------

CPacketCrypt::CPacketCrypt(IPacketAction* parent) : CPacketAction(parent) {}

CPacketCrypt::~CPacketCrypt() { SetCipher(nullptr); }

// The derived versions make their own visit first and then call this one, so a decrypt action is
// seen by VisitDecrypt, then VisitCrypt, and its children follow.
void CPacketCrypt::Accept(IPacketActionVisitor& visitor) {
  visitor.VisitCrypt(this);
  AcceptChildren(visitor);
}

// Both waiting states report an error, as does Running with any flag raised; in Plain the flags
// are ignored.
int CPacketCrypt::GetState() {
  const State state = GetCryptState();
  return state == Plain || (state == Running && GetFlags() == 0) ? kActionOk : kActionError;
}

void CPacketCrypt::OnCredentialsChanged(CCredentials* store) {
  // The pointer is stored before the flag, so a thread that sees the flag also finds the store
  // that goes with it.
  m_changedStore.store(store);
  m_storeChanged.store(true);
  // The store's lock may be held here while a packet thread holds this lock and waits for the
  // store's: waiting would deadlock, so a busy action takes the change before its next packet.
  if (!m_cryptLock.try_lock()) return;
  ApplyCredentialsChange();
  m_cryptLock.unlock();
}

void CPacketCrypt::ApplyCredentialsChange() {
  // The flag is taken before the work, so a change that arrives meanwhile sets it again and is
  // handled by the next call.
  if (!m_storeChanged.exchange(false)) return;
  CCredentials* store = m_changedStore.load();
  // The waiting states need nothing here, because they look the credential up again during set-up.
  // Leaving Running drops the stale cipher through OnStateChanged.
  if (GetCryptState() == Running && (store == nullptr || IsCipherStale(store))) SetState(WaitMetaData);
}

void CPacketCrypt::ResetCipher() { SetCipher(nullptr); }

void CPacketCrypt::SetCredentialName(const std::string& name) {
  plat::CriticalSectionLock lock(m_cryptLock);
  // An unchanged name must not reset anything: a receiver sets the name again each time it reads
  // the metadata.
  if (name == m_credentialName) return;
  m_credentialName = name;
  ResetCipher();
}

std::string CPacketCrypt::GetCredentialName() {
  plat::CriticalSectionLock lock(m_cryptLock);
  return m_credentialName;
}

void CPacketCrypt::SetState(State state) {
  plat::CriticalSectionLock lock(m_cryptLock);
  if (state == GetCryptState()) return;
  // Stored before the call, because the OnStateChanged overrides read the new state. Setting the
  // present state again calls nothing, so it neither drops a cipher nor changes the metadata
  // version.
  m_state.store(state);
  OnStateChanged();
}

void CPacketCrypt::RaiseFlags(std::uint32_t flags) {
  // fetch_or returns the earlier bits, so a message is logged when its flag goes from clear to
  // set. A run of packets with bad CRCs logs one line until the flag is cleared.
  const std::uint32_t before = m_flags.fetch_or(flags);
  for (const auto& entry : kFlagTexts)
    if ((flags & entry.bit) && !(before & entry.bit)) Log(entry.text);
}

void CPacketCrypt::ClearFlags(std::uint32_t flags) { m_flags.fetch_and(~flags); }

int CPacketCrypt::GetStatusReason() const {
  const std::uint32_t flags = GetFlags();
  switch (GetCryptState()) {
    case WaitMetaData: return (flags & kCredentialsMismatched) ? 7 : 4;
    case WaitCredentials: return 5;
    case Running:
      // The order ranks the causes: with both the CRC and the missing-credentials flag raised the
      // result is 8, not 5.
      if (flags & kCrcFailed) return 8;
      if (flags & kCredentialsMissing) return 5;
      return flags != 0 ? 9 : 0;
    default: return 0;
  }
}

// The store belongs to the client that owns the output stream's item. A missing link anywhere on
// the way gives null, which callers have to check.
CCredentials* CPacketCrypt::GetCredentials() {
  IOutputStream* stream = GetOutputStream();
  IItem* item = stream != nullptr ? stream->GetItem() : nullptr;
  IClient* client = item != nullptr ? item->GetClient() : nullptr;
  return client != nullptr ? client->GetCredentials() : nullptr;
}

// Begins the new cipher and owns it only when true is returned; after false the caller must
// release it, and the previous cipher is already gone. Null just drops the present one.
bool CPacketCrypt::SetCipher(ICrypt* cipher) {
  plat::CriticalSectionLock lock(m_cryptLock);
  // Without this test, passing the present cipher again would release it and then use it.
  if (cipher == m_cipher) return true;
  if (m_cipher != nullptr) {
    m_cipher->End();
    m_cipher->Release();
    m_cipher = nullptr;
  }
  if (cipher == nullptr) return true;
  if (!cipher->Begin()) {
    Log("Failed to begin crypto operation");
    return false;
  }
  m_cipher = cipher;
  return true;
}

// Having no cipher is not stale, as there is nothing to replace. Otherwise a missing store, a
// removed credential or a changed one makes it stale.
bool CPacketCrypt::IsCipherStale(CCredentials* store) {
  plat::CriticalSectionLock lock(m_cryptLock);
  if (m_cipher == nullptr) return false;
  CredentialPtr credential = store != nullptr ? store->Find(m_credentialName) : nullptr;
  return !credential || !credential->Matches(m_cipher);
}

// Builds the receiving cipher: the name finds the credential, the metadata gives the key block,
// and the credential turns that into a cipher and a starting counter. Returns false at the first
// step that fails, leaving m_counter as it was.
bool CPacketCrypt::SetupFromMetaData() {
  plat::CriticalSectionLock lock(m_cryptLock);
  if (m_credentialName.empty()) return false;
  CCredentials* store = GetCredentials();
  if (store == nullptr) return false;
  CredentialPtr credential = store->Find(m_credentialName);
  if (!credential) {
    store->AddPassword(m_credentialName, std::string());  // for the user to complete
    return false;
  }
  std::vector<std::uint8_t> document;
  CMetaData metaData;
  if (!GetMetaData(document) || !metaData.LoadFromBuffer(document)) return false;
  const CMetaSecurity& security = metaData.GetSecurity();
  CryptBytes keyBlock;
  // The salt text carries the whole key block, not just a salt: a password's 64 bytes make 128 hex
  // digits.
  if (!security.HasSecurity() || !HexDecodeText(security.GetSalt(), keyBlock)) return false;
  ICrypt* cipher = nullptr;
  if (!credential->CreateDecryptor(keyBlock, cipher) || cipher == nullptr) return false;
  std::array<std::uint8_t, 16> counter{};
  if (!credential->GetInitialCounter(keyBlock, counter.data(), counter.size()) || !SetCipher(cipher)) {
    cipher->Release();
    return false;
  }
  // Bytes 8-11 are replaced from stream information and 12-15 from each data packet, so bytes 0-7
  // are what lasts from here.
  m_counter = counter;
  return true;
}

bool CPacketCrypt::IsNewVersion(std::uint16_t version) const {
  return vrn::stream::LoadBe16(m_lastStreamInfo.data() + CStreamInfoPacket::kVersionOffset) != version;
}

// The id is compared as well as the version, so a different stream that happens to carry the same
// version number is still noticed.
bool CPacketCrypt::IsNewStream(const CStreamInfoPacket& packet) const {
  const std::uint8_t* last = m_lastStreamInfo.data();
  return IsNewVersion(packet.GetMetaDataVersion()) ||
         std::memcmp(last + CStreamInfoPacket::kStreamIdOffset, packet.GetStreamId(), kStreamIdSize) != 0;
}

// Both directions keep the packet as it came in, so later comparisons use the source's version and
// id, not those the encrypting side puts on its own packets.
void CPacketCrypt::KeepStreamInfo(const CPacket& packet) {
  CopyPacketHead(m_lastStreamInfo.data(), packet);
  m_hasStreamInfo = true;
}

void CPacketCrypt::PassWithoutMetaData(const CStreamInfoPacket& packet) {
  if (packet.IsMetaDataUnavailable()) {
    CPacketAction::OnStreamInfo(packet);
    return;
  }
  // The incoming packet is const, so a copy gets the mark. Its CRC has to be renewed after the
  // change or the copy would look damaged.
  PacketHolder copy(ClonePacket(packet));
  copy->SetMetaDataUnavailable(true);
  AsStreamInfo(*copy).UpdateCrc();
  CPacketAction::OnStreamInfo(AsStreamInfo(*copy));
}

// ---- Decrypt -----------------------------------------------------------------------------------

void CPacketDecrypt::Accept(IPacketActionVisitor& visitor) {
  visitor.VisitDecrypt(this);
  CPacketCrypt::Accept(visitor);
}

void CPacketDecrypt::AcceptStreamInfo(const CStreamInfoPacket& packet) {
  CountPassed(packet);
  CPacketAction::OnStreamInfo(packet);
}

void CPacketDecrypt::OnStreamInfo(const CStreamInfoPacket& packet) {
  plat::CriticalSectionLock lock(m_cryptLock);
  ApplyCredentialsChange();
  // A new stream or metadata version may bring another key block, so set-up starts again. Plain is
  // left alone: only an encrypted data packet ends it.
  if (GetCryptState() != Plain && IsNewStream(packet)) SetState(WaitMetaData);
  switch (GetCryptState()) {
    case Plain: AcceptStreamInfo(packet); return;
    case WaitMetaData: {
      std::vector<std::uint8_t> document;
      if (!GetMetaData(document)) {
        // The state stays WaitMetaData, so the next stream information packet asks for the
        // metadata again.
        PassWithoutMetaData(packet);
        m_statistics.AddError(kErrorDropped);
        return;
      }
      CMetaData metaData;
      if (!metaData.LoadFromBuffer(document)) {
        m_statistics.AddError(kErrorDropped);
        return;
      }
      const std::string id = metaData.GetSecurity().GetId();
      // With an expected id set, a stream naming another credential is refused: the state stays
      // WaitMetaData and GetStatusReason gives 7. An empty expected id accepts the name in the
      // metadata.
      if (!m_expectedSecurityId.empty() && m_expectedSecurityId != id) {
        SetCredentialName(m_expectedSecurityId);
        RaiseFlags(kCredentialsMismatched);
        m_statistics.AddError(kErrorDropped);
        return;
      }
      ClearFlags(kCredentialsMismatched);
      SetCredentialName(id);
      if (SetupFromMetaData()) {
        // Must follow SetupFromMetaData, which overwrites the whole counter with the starting
        // value from the key block.
        StartCounterAt(packet);
        SetState(Running);
      } else {
        SetState(WaitCredentials);
      }
      // Kept even when credentials are lacking; otherwise the next packet of the same stream would
      // count as new and go back to WaitMetaData.
      KeepStreamInfo(packet);
      AcceptStreamInfo(packet);
      return;
    }
    case WaitCredentials:
      // Set-up is retried with each stream information packet, so a credential completed later is
      // picked up without a restart.
      if (SetupFromMetaData()) {
        StartCounterAt(packet);
        SetState(Running);
        AcceptStreamInfo(packet);
      } else {
        m_statistics.AddError(kErrorDropped);
      }
      return;
    case Running:
      std::memcpy(m_counter.data() + 8, packet.GetCryptField(), 4);
      AcceptStreamInfo(packet);
      return;
  }
}

void CPacketDecrypt::StartCounterAt(const CStreamInfoPacket& packet) {
  std::memcpy(m_counter.data() + 8, packet.GetCryptField(), 4);
  // The next data packet then sets a new reference in FollowCarry and is not compared with one
  // from before the set-up.
  m_hasCipherField = false;
}

// Returns counter bytes 8-11 for this packet, of which only the low 32 bits were sent. After
// 0xFFFFFFF0, a field of 0x00000010 is a step of 0x20 and lower than the last, so the high part
// goes up by one. A late 0xFFFFFFF8 then steps back, is greater than the last, and gets the old
// high part while m_counter keeps the new one.
std::uint32_t CPacketDecrypt::FollowCarry(const std::uint8_t* cipherField) {
  const std::uint32_t field = vrn::stream::LoadBe32(cipherField);
  std::uint32_t high = vrn::stream::LoadBe32(m_counter.data() + 8);
  if (!m_hasCipherField) {
    m_lastCipherField = field;
    m_hasCipherField = true;
    return high;
  }
  // Serial-number order: a step of less than half the range forward is a newer packet, anything
  // else an older one (late or repeated datagrams).
  const std::uint32_t step = field - m_lastCipherField;
  if (step < 0x80000000U) {
    if (field < m_lastCipherField) vrn::stream::StoreBe32(m_counter.data() + 8, ++high);  // carried
    m_lastCipherField = field;
    return high;
  }
  return field > m_lastCipherField ? high - 1 : high;  // an older packet from before the carry
}

void CPacketDecrypt::OnData(const CDataPacket& packet) {
  plat::CriticalSectionLock lock(m_cryptLock);
  ApplyCredentialsChange();
  if (!packet.IsEncrypted()) {
    // One unencrypted packet is enough to treat the stream as plain; the state change also drops
    // the cipher.
    SetState(Plain);
    CPacketAction::OnData(packet);
    CountPassed(packet);
    return;
  }
  const State state = GetCryptState();
  // Data can arrive ahead of the stream information for its version. The old cipher would not fit,
  // so packets are dropped until that information comes.
  if ((state == WaitCredentials || state == Running) && IsNewVersion(packet.GetMetaDataVersion()))
    SetState(WaitMetaData);
  if (GetCryptState() == Plain) SetState(WaitMetaData);
  if (GetCryptState() != Running) {
    m_statistics.AddError(kErrorWaiting);
    return;
  }
  // CPacketCrypt::ResetCipher drops the cipher without leaving Running, so this case has to be
  // handled.
  if (m_cipher == nullptr) {
    RaiseFlags(kCredentialsMissing);
    m_statistics.AddError(kErrorNoCipher);
    return;
  }
  // Deciphering works in place and the incoming packet is const, so it is done on a copy.
  PacketHolder holder(ClonePacket(packet));
  CDataPacket& copy = AsData(*holder);
  const std::uint32_t high = FollowCarry(copy.Bytes() + CDataPacket::kCipherOffset);
  std::memcpy(m_counter.data() + 12, copy.Bytes() + CDataPacket::kCipherOffset, 4);
  // A late packet may need the earlier high part, so it goes into a copy and m_counter keeps the
  // newest.
  std::array<std::uint8_t, 16> start = m_counter;
  vrn::stream::StoreBe32(start.data() + 8, high);
  ClearFlags(kCredentialsMissing);
  if (!m_cipher->Decrypt(copy.GetValues(), copy.GetValuesLength(), start.data())) {
    RaiseFlags(kDecryptFailed);
    m_statistics.AddError(kErrorCipher);
    return;
  }
  ClearFlags(kDecryptFailed);
  copy.SetEncrypted(false);
  // The CRC belongs to the plain packet: the encrypting side tests it before enciphering and does
  // not renew it. It can therefore be tested only now, and a wrong key shows up here.
  if (!copy.IsCrcValid()) {
    RaiseFlags(kCrcFailed);
    m_statistics.AddError(kErrorCrc);
    return;
  }
  ClearFlags(kCrcFailed);
  CPacketAction::OnData(copy);
  CountPassed(copy);
}

void CPacketDecrypt::OnStateChanged() {
  // On entering Running the cipher has just been installed by SetupFromMetaData and must stay. The
  // mismatch flag is not cleared below, because OnStreamInfo raises and clears it.
  if (GetCryptState() == Running) return;
  SetCipher(nullptr);
  ClearFlags(kCredentialsMissing | kDecryptFailed | kCrcFailed);
}

bool CPacketDecrypt::LoadSettings(IChunkReader* reader) {
  if (!CPacketAction::LoadSettings(reader)) return false;
  std::string id;
  if (reader != nullptr && reader->ReadString("ExpectedSecurityId", &id)) SetExpectedSecurityId(id);
  return true;
}

void CPacketDecrypt::SaveSettings(IChunkWriter* writer) {
  CPacketAction::SaveSettings(writer);
  const std::string id = GetExpectedSecurityId();
  if (!id.empty()) writer->WriteString("ExpectedSecurityId", id);
}

std::string CPacketDecrypt::GetExpectedSecurityId() {
  plat::CriticalSectionLock lock(m_cryptLock);
  return m_expectedSecurityId;
}

// Read when metadata is next evaluated; a stream already Running is not interrupted.
void CPacketDecrypt::SetExpectedSecurityId(const std::string& id) {
  plat::CriticalSectionLock lock(m_cryptLock);
  m_expectedSecurityId = id;
}

// ---- Encrypt -----------------------------------------------------------------------------------

CPacketEncrypt::CPacketEncrypt(IPacketAction* parent)
    : CPacketCrypt(parent), m_image(&AsStreamInfo(*AllocPacket())) {
  // The image holds the version and id under which the encrypted stream is published. Its zero id
  // makes GetStreamId return false until a set-up has filled it in.
  std::memset(m_image->Bytes(), 0, kPacketSize);
}

CPacketEncrypt::~CPacketEncrypt() {
  SetCipher(nullptr);
  ReleasePacket(m_image);
}

void CPacketEncrypt::Accept(IPacketActionVisitor& visitor) {
  visitor.VisitEncrypt(this);
  CPacketCrypt::Accept(visitor);
}

// Without a credential name nothing goes out: the stream must never leave in the clear.
int CPacketEncrypt::GetState() { return GetCryptState() == Plain ? kActionError : CPacketCrypt::GetState(); }

void CPacketEncrypt::OnStreamInfo(const CStreamInfoPacket& packet) {
  plat::CriticalSectionLock lock(m_cryptLock);
  ApplyCredentialsChange();
  if (GetCryptState() != Plain && IsNewStream(packet)) SetState(WaitMetaData);
  switch (GetCryptState()) {
    case Plain: return;
    case WaitMetaData: SetUpFromParent(packet); return;
    case WaitCredentials: {
      // A fresh key block rather than the one published: its counters have been used already.
      CCredentials* store = GetCredentials();
      if (store != nullptr && !store->Find(m_credentialName)) {
        store->AddPassword(m_credentialName, std::string());  // for the user to complete
        return;
      }
      SetUpFromParent(packet);
      return;
    }
    case Running: {
      PacketHolder holder(ClonePacket(packet));
      CStreamInfoPacket& copy = AsStreamInfo(*holder);
      {
        plat::CriticalSectionLock imageLock(m_imageLock);
        // The encrypted stream has metadata of its own, so the source's version and id are
        // replaced by the ones that lead receivers to it.
        copy.SetMetaDataVersion(m_image->GetMetaDataVersion());
        copy.SetStreamId(m_image->GetStreamId());
      }
      // Receivers take counter bytes 8-11 from here, as data packets carry only the last four. The
      // CRC is renewed after the last changed field.
      copy.SetCryptField(m_counter.data() + 8);
      copy.UpdateCrc();
      CPacketAction::OnStreamInfo(copy);
      return;
    }
  }
}

void CPacketEncrypt::SetUpFromParent(const CStreamInfoPacket& packet) {
  {
    plat::CriticalSectionLock imageLock(m_imageLock);
    m_encryptedMetaData.clear();
  }
  std::vector<std::uint8_t> document;
  // The parent is asked directly, because this action's own GetMetaData returns the encrypted
  // document once the state is past WaitMetaData.
  if (m_parent == nullptr || !m_parent->GetMetaData(document)) {
    PassWithoutMetaData(packet);
    return;
  }
  // After a failure the state stays as it is, and the next stream information packet tries again.
  if (SetupEncryption(document, packet)) SetState(Running);
}

// Makes a cipher with a fresh key block, then publishes a copy of the source's metadata that names
// the credential and carries that block. The caller moves to Running only when this returns true.
bool CPacketEncrypt::SetupEncryption(const std::vector<std::uint8_t>& metaDataBytes,
                                     const CStreamInfoPacket& streamInfo) {
  plat::CriticalSectionLock lock(m_cryptLock);
  CMetaData metaData;
  if (!metaData.LoadFromBuffer(metaDataBytes)) return false;
  CCredentials* store = GetCredentials();
  CredentialPtr credential = store != nullptr ? store->Find(m_credentialName) : nullptr;
  if (!credential) return false;
  CryptBytes keyBlock;
  ICrypt* cipher = nullptr;
  if (!credential->CreateEncryptor(keyBlock, cipher) || cipher == nullptr) return false;
  if (!SetCipher(cipher)) {
    cipher->Release();
    return false;
  }
  // Stream information re-made before the first data packet already carries the counter's bytes
  // 8-11: a receiver takes them into its counter, and zeros would fail every packet until the next.
  m_counter.fill(0);
  // Length 0 only reads the counter and uses up no keystream, so the first data packet starts at
  // this same value.
  m_cipher->Encrypt(nullptr, 0, m_counter.data());
  std::string salt;
  HexEncodeBytes(keyBlock, salt);
  // The receiver looks for a credential of this name in its own store, so both sides must use the
  // same name.
  metaData.GetSecurity().SetId(m_credentialName);
  metaData.GetSecurity().SetSalt(salt);

  plat::CriticalSectionLock imageLock(m_imageLock);
  if (!metaData.SaveToBuffer(m_encryptedMetaData)) return false;
  // The id is the MD5 of the finished document, so it must be computed after the salt is in; a new
  // key block thus gives a new id.
  const GUID id = Md5OfBuffer(m_encryptedMetaData);
  m_image->SetStreamId(GuidBytes(id));
  KeepStreamInfo(streamInfo);
  if (IServerContext* context = GetServerContext())
    context->StoreMetaData(GuidBytes(id), m_encryptedMetaData.data(), m_encryptedMetaData.size());
  return true;
}

void CPacketEncrypt::OnData(const CDataPacket& packet) {
  plat::CriticalSectionLock lock(m_cryptLock);
  ApplyCredentialsChange();
  // A damaged packet has to be stopped before enciphering: the receiver would see its CRC fail and
  // could not tell it from a wrong password.
  if (packet.IsEncrypted() || !packet.IsCrcValid()) {
    m_statistics.AddError(kErrorCrc);
    return;
  }
  const State state = GetCryptState();
  if ((state == WaitCredentials || state == Running) && IsNewVersion(packet.GetMetaDataVersion()))
    SetState(WaitMetaData);
  if (GetCryptState() != Running || m_cipher == nullptr) {
    m_statistics.AddError(kErrorWaiting);  // in Plain too: nothing leaves unencrypted
    return;
  }
  PacketHolder holder(ClonePacket(packet));
  CDataPacket& copy = AsData(*holder);
  copy.SetEncrypted(true);
  if (!m_cipher->Encrypt(copy.GetValues(), copy.GetValuesLength(), m_counter.data())) {
    RaiseFlags(kEncryptFailed);
    m_statistics.AddError(kErrorCipher);
    return;
  }
  ClearFlags(kEncryptFailed);
  {
    plat::CriticalSectionLock imageLock(m_imageLock);
    // Receivers compare this with the version in the stream information, so both must come from
    // the image.
    copy.SetMetaDataVersion(m_image->GetMetaDataVersion());
  }
  // Encrypt has put the packet's starting counter into m_counter. Four bytes are enough for a
  // receiver, which follows carries into bytes 8-11 itself.
  std::memcpy(copy.Bytes() + CDataPacket::kCipherOffset, m_counter.data() + 12, 4);
  CPacketAction::OnData(copy);
  CountPassed(copy);
}

// Takes the image lock and not m_cryptLock. In Plain and WaitMetaData the base class answers;
// later the id of the encrypted metadata is returned, or false while it is null.
bool CPacketEncrypt::GetStreamId(std::uint8_t* streamId16) {
  const State state = GetCryptState();
  if (state == Plain || state == WaitMetaData) return CPacketAction::GetStreamId(streamId16);
  plat::CriticalSectionLock imageLock(m_imageLock);
  std::memcpy(streamId16, m_image->GetStreamId(), kStreamIdSize);
  GUID id{};
  std::memcpy(GuidBytes(id), streamId16, kStreamIdSize);
  return !IsGuidNull(id);
}

bool CPacketEncrypt::GetMetaData(std::vector<std::uint8_t>& document) {
  const State state = GetCryptState();
  if (state == Plain || state == WaitMetaData) return CPacketAction::GetMetaData(document);
  plat::CriticalSectionLock imageLock(m_imageLock);
  document = m_encryptedMetaData;
  return !document.empty();
}

void CPacketEncrypt::OnStateChanged() {
  switch (GetCryptState()) {
    case Plain:
    case WaitMetaData: {
      {
        plat::CriticalSectionLock imageLock(m_imageLock);
        // GetMetaData answers from the base class in these states, so the old encrypted document
        // is no longer needed.
        m_encryptedMetaData.clear();
      }
      SetCipher(nullptr);
      ClearFlags(kEncryptFailed);
      return;
    }
    // The published document is kept, so GetMetaData can still serve it until the next set-up
    // clears it.
    case WaitCredentials:
      SetCipher(nullptr);
      ClearFlags(kEncryptFailed);
      return;
    case Running: {
      plat::CriticalSectionLock imageLock(m_imageLock);
      // Each entry into Running follows a new key block, and the changed version tells receivers
      // to fetch the metadata again.
      ChangeMetaDataVersion(*m_image);
      return;
    }
  }
}

// SetCredentialName calls this after storing the new name. Naming a Plain action leads to
// WaitMetaData, renaming a Running one to WaitCredentials, and clearing the name to Plain. A
// waiting action that still has a name stays put, since set-up reads the name anew.
void CPacketEncrypt::ResetCipher() {
  plat::CriticalSectionLock lock(m_cryptLock);
  SetCipher(nullptr);
  const bool named = !m_credentialName.empty();
  switch (GetCryptState()) {
    case Plain:
      if (named) SetState(WaitMetaData);
      return;
    case WaitMetaData:
    case WaitCredentials:
      if (!named) SetState(Plain);
      return;
    case Running: SetState(named ? WaitCredentials : Plain); return;
  }
}

bool CPacketEncrypt::LoadSettings(IChunkReader* reader) {
  if (!CPacketAction::LoadSettings(reader)) return false;
  std::string id;
  // Goes through SetCredentialName so that a loaded name also moves the action out of Plain.
  if (reader != nullptr && reader->ReadString("SecurityId", &id)) SetCredentialName(id);
  return true;
}

void CPacketEncrypt::SaveSettings(IChunkWriter* writer) {
  CPacketAction::SaveSettings(writer);
  // Only the credential's name is saved with the action; the password or key stays in the
  // credential store.
  const std::string id = GetCredentialName();
  if (!id.empty()) writer->WriteString("SecurityId", id);
}

}  // namespace q7
