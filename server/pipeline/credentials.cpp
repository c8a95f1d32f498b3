/*
 * Keeps a set of named credentials, each backed by a password or a key file, and moves it to and
 * from a "Credentials" element. Loading takes either plain child entries or encrypted content, for
 * which a handler is asked for the password; saving a changed set writes the encrypted form. An
 * element that no password opened is held as it was and written back until the set changes. The
 * flags decide this: loading suppresses the modified mark, and a successful load or save clears
 * it. The store's methods share one lock and call each other while holding it, so it must be
 * re-entrant.
 */
#include "server/pipeline/credentials.h"

#include "common/app/byte_text.h"
#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/helpers.h"
#include "common/app/path_utils.h"
#include "common/storage/chunk.h"
#include "common/storage/chunk_buffer.h"
#include "common/stream/src/crypto_engine.h"
#include "common/stream/src/keys.h"
#include "server/pipeline/action_log.h"

namespace q7 {

namespace {

constexpr int kPasswordAttempts = 2;

// Stored Base64 is read leniently: every character outside the alphabet (padding, line breaks) is
// skipped and a NUL ends the text.
bool DecodeStoredBase64(const std::string& text, std::vector<std::uint8_t>& bytes) {
  // Padding is dropped too, so "QQ==" reaches Base64DecodeText as "QQ" and that function has to
  // accept unpadded text.
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c == '\0') break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')
      clean += c;
  }
  // Empty text is a valid empty result, but text made up only of skipped characters, such as "==",
  // fails.
  if (clean.empty()) {
    bytes.clear();
    return text.empty();
  }
  return Base64DecodeText(clean, bytes) && !bytes.empty();
}

}  // namespace

// ---- One credential --------------------------------------------------------------------------

CCredential::CCredential(std::string name, const std::string& password) : m_name(std::move(name)) {
  // An empty password leaves m_impl null: the credential has a name but nothing to encrypt or
  // decrypt with.
  if (!password.empty()) m_impl = std::make_unique<CPwdCredential>(password);
}

CCredential::CCredential(std::string name, const std::wstring& keyFilePath)
    : m_name(std::move(name)), m_impl(std::make_unique<CKeyCredential>(keyFilePath)) {}

bool CCredential::CreateEncryptor(CryptBytes& keyBlock, ICrypt*& crypt) const {
  // IsValid has to be false whenever m_impl is null, because the call after it dereferences m_impl
  // unchecked.
  return IsValid() && m_impl->CreateEncryptor(keyBlock, crypt);
}

bool CCredential::CreateDecryptor(const CryptBytes& keyBlock, ICrypt*& crypt) const {
  return IsValid() && m_impl->CreateDecryptor(keyBlock, crypt);
}

bool CCredential::GetInitialCounter(const CryptBytes& keyBlock, std::uint8_t* out, std::size_t length) const {
  return m_impl != nullptr && m_impl->GetInitialCounter(keyBlock, out, length);
}

// A password counts only together with a name and is tried before a key path, so it wins when both
// are present. With neither the result is false, though m_name may already have been replaced.
bool CCredential::Read(IChunkReader* node) {
  if (node == nullptr) return false;
  const bool named = node->ReadString("Name", &m_name, true);
  std::string password;
  if (named && node->ReadString("Password", &password, false)) {
    m_impl = std::make_unique<CPwdCredential>(password);
    vrn::stream::WipeBytes(password);
    return true;
  }
  std::wstring path;
  if (node->ReadWString("Key", &path, false)) {
    CanonicalizePath(path);
    m_impl = std::make_unique<CKeyCredential>(path);
    return true;
  }
  return false;
}

// A credential without m_impl writes its name alone; Read then finds neither a password nor a key,
// and LoadEntries skips the entry.
void CCredential::Write(IChunkWriter* parent) const {
  if (parent == nullptr) return;
  IChunkWriter* element = parent->AddChild("Credential");
  if (element == nullptr) return;
  element->WriteString("Name", m_name);
  if (auto* pwd = dynamic_cast<const CPwdCredential*>(m_impl.get())) {
    element->WriteString("Password", pwd->GetPassword());
  } else if (auto* key = dynamic_cast<const CKeyCredential*>(m_impl.get())) {
    element->WriteWString("Key", key->GetKeyFile());
  }
}

// ---- The store -------------------------------------------------------------------------------

CCredentials::~CCredentials() { Clear(); }

void CCredentials::SetFileName(const std::wstring& name) {
  plat::CriticalSectionLock lock(m_lock);
  // The name only goes to the password handler and into the log message; no file is opened by it
  // here.
  m_fileName = name;
}

CredentialPtr CCredentials::AddPassword(const std::string& name, const std::string& password) {
  auto credential = std::make_shared<CCredential>(name, password);
  Insert(credential);
  return credential;
}

CredentialPtr CCredentials::AddKey(const std::string& name, const std::wstring& keyFilePath) {
  auto credential = std::make_shared<CCredential>(name, keyFilePath);
  Insert(credential);
  return credential;
}

void CCredentials::Insert(const CredentialPtr& credential) {
  if (!credential) return;
  plat::CriticalSectionLock lock(m_lock);
  // An entry of the same name is replaced. Holders of the earlier CredentialPtr keep their object
  // alive.
  m_entries[credential->GetName()] = credential;
  NotifyChanged();
}

void CCredentials::Erase(const CredentialPtr& credential) {
  if (!credential) return;
  plat::CriticalSectionLock lock(m_lock);
  // The name decides, not the object: whatever entry stands under that name goes, and the change
  // is reported even when there was none.
  m_entries.erase(credential->GetName());
  NotifyChanged();
}

void CCredentials::Remove(const std::string& name) {
  plat::CriticalSectionLock lock(m_lock);
  // The lock spans both calls, so no other thread can swap the entry between Find and Erase.
  if (CredentialPtr found = Find(name)) Erase(found);
}

CredentialPtr CCredentials::Find(const std::string& name) {
  plat::CriticalSectionLock lock(m_lock);
  auto it = m_entries.find(name);
  return it != m_entries.end() ? it->second : CredentialPtr();
}

// The visitor runs under the lock and inside the map loop, so it must not add or remove entries.
void CCredentials::ForEach(std::function<void(CCredential*)> visitor) {
  {
    plat::CriticalSectionLock lock(m_lock);
    for (auto& entry : m_entries) visitor(entry.second.get());
  }
  // Destroys whatever the callable captured after this call has given up its hold on the lock.
  visitor = nullptr;
}

// Neither sets kModified nor calls ChangedHandler, unlike Insert and Erase.
void CCredentials::Clear() {
  plat::CriticalSectionLock lock(m_lock);
  m_entries.clear();
}

// An empty store counts as valid.
bool CCredentials::AreAllValid() {
  plat::CriticalSectionLock lock(m_lock);
  for (auto& entry : m_entries)
    if (!entry.second->IsValid()) return false;
  return true;
}

std::size_t CCredentials::GetCount() {
  plat::CriticalSectionLock lock(m_lock);
  return m_entries.size();
}

std::uint32_t CCredentials::GetFlags() {
  plat::CriticalSectionLock lock(m_lock);
  return m_flags;
}

bool CCredentials::HoldsUnopened() {
  plat::CriticalSectionLock lock(m_lock);
  return m_unopened != nullptr;
}

void CCredentials::NotifyChanged() {
  plat::CriticalSectionLock lock(m_lock);
  // Entries inserted by Load are not user changes, so kLoading keeps the mark off. ChangedHandler
  // is called either way, with the lock held.
  if (!(m_flags & kLoading)) m_flags |= kModified;
  if (ChangedHandler) ChangedHandler();
}

// ---- Stored form -----------------------------------------------------------------------------

bool CCredentials::Load(IChunkReader* node) {
  // Held through the password handlers as well, so other threads wait for the store until the
  // prompts are answered.
  plat::CriticalSectionLock lock(m_lock);
  m_flags |= kLoading;
  bool result = false;
  // A null node or one of another name leaves the present entries and any unopened element
  // untouched.
  if (node != nullptr && node->IsName("Credentials")) {
    Clear();
    m_unopened.reset();
    std::string md5;
    std::string digest;
    if (node->ReadString("MD5", &md5, true) && node->ReadString("Digest", &digest, true))
      result = OpenEncrypted(node, md5, digest);
    else
      result = LoadEntries(node);
  }
  m_flags &= ~kLoading;
  if (result) m_flags &= ~kModified;
  return result;
}

bool CCredentials::OpenEncrypted(IChunkReader* node, const std::string& md5, const std::string& digest) {
  std::string text;
  if (!node->ReadContent(&text) || text.empty()) return false;
  std::vector<std::uint8_t> seed;
  std::vector<std::uint8_t> cipherText;
  if (!DecodeStoredBase64(digest, seed) || !DecodeStoredBase64(text, cipherText)) return false;

  std::vector<std::uint8_t> plain;
  bool opened = false;
  for (int attempt = 0; attempt < kPasswordAttempts && !opened; ++attempt) {
    CPasswordGetArgs args;
    args.FileName = m_fileName;
    args.FirstAttempt = attempt == 0;
    args.ForLoad = 1;
    vrn::stream::WipeOnExit<std::string> wipe{args.Password};
    if (PasswordGetHandler && PasswordGetHandler(args)) {
      // Decryption works in place, so each attempt starts from a fresh copy of the cipher text.
      plain = cipherText;
      if (vrn::stream::CCryptoEngine::Instance().DecryptWithPassword(args.Password, plain, seed) &&
          GuidToHexText(Md5OfBuffer(plain)) == md5) {
        opened = true;
        break;
      }
      vrn::stream::WipeBytes(plain);
    }
    // Without a PasswordFailedHandler the loop simply goes on to the next attempt; with one, Retry
    // left false ends it.
    if (!args.Cancelled) {
      CPasswordFailedArgs failed;
      failed.AttemptsLeft = kPasswordAttempts - attempt;
      if (PasswordFailedHandler && PasswordFailedHandler(failed)) args.Cancelled = !failed.Retry;
    }
    if (args.Cancelled) break;
  }
  if (!opened) {
    // The store now stands for the element it could not open, not for a changed set.
    m_unopened = std::make_unique<Unopened>(Unopened{md5, digest, text});
    // Load clears kModified only on success. A mark left from before would make Save skip writing
    // the held element back and take the path that can drop it.
    m_flags &= ~kModified;
    return false;
  }
  Storage::CChunkBuffer buffer(true);
  buffer.Assign(plain);
  vrn::stream::WipeBytes(plain);
  IChunkReader* root = nullptr;
  bool result = false;
  if (Storage::CreateBinaryStreamReader(buffer, &root, true) && root != nullptr) {
    // The root is the "credentials" wrapper made by WriteEncrypted; its first child is the
    // "Credentials" element holding the entries.
    result = LoadEntries(root->FirstChild());
    root->Destroy();
  }
  return result;
}

// True only when at least one entry was read, so an element without usable entries makes Load
// fail. Unreadable entries are skipped without stopping the rest.
bool CCredentials::LoadEntries(IChunkReader* node) {
  if (node == nullptr) return false;
  plat::CriticalSectionLock lock(m_lock);
  bool inserted = false;
  for (IChunkReader* child = node->FirstChild(); child != nullptr; child = node->NextChild()) {
    if (!child->IsName("Credential")) continue;
    auto credential = std::make_shared<CCredential>();
    if (credential->Read(child)) {
      Insert(credential);
      inserted = true;
    }
  }
  return inserted;
}

IChunkWriter* CCredentials::SaveEntries(IChunkWriter* writer) {
  if (writer == nullptr) return nullptr;
  IChunkWriter* element = writer->AddChild("Credentials");
  if (element == nullptr) return nullptr;
  ForEach([element](CCredential* credential) { credential->Write(element); });
  return element;
}

bool CCredentials::Save(IChunkWriter* writer) {
  CPasswordGetArgs args;
  // Declared after args and before the lock, so on return the lock is released first, then the
  // password is wiped, then args goes away.
  vrn::stream::WipeOnExit<std::string> wipe{args.Password};
  plat::CriticalSectionLock lock(m_lock);
  args.FileName = m_fileName;
  args.FirstAttempt = true;
  args.ForLoad = 0;
  m_flags |= kSaving;
  bool result = false;
  // After a failed open, an untouched store takes this branch and asks for no password; one
  // AddPassword call sets kModified and sends the next Save to the other.
  if (m_unopened && !(m_flags & kModified)) {
    // Nothing was changed since the element could not be opened: it goes back as it came.
    IChunkWriter* element = writer != nullptr ? writer->AddChild("Credentials") : nullptr;
    if (element != nullptr) {
      element->WriteString("MD5", m_unopened->md5);
      element->WriteString("Digest", m_unopened->digest);
      element->WriteContent(m_unopened->text);
      result = true;
    }
  } else {
    // An empty set succeeds without writing an element or asking for a password.
    if (m_entries.empty())
      result = true;
    else if (PasswordGetHandler && PasswordGetHandler(args))
      result = WriteEncrypted(writer, args.Password);
    // The held element is given up only after success; if the password is refused, both it and
    // kModified remain for another Save.
    if (result && m_unopened) {
      LogActionMessage(0, "The credentials of \"{}\" that could not be opened were replaced by the changed set",
                       WideToUtf8(m_fileName));
      m_unopened.reset();
    }
  }
  m_flags &= ~kSaving;
  if (result) m_flags &= ~kModified;
  return result;
}

bool CCredentials::WriteEncrypted(IChunkWriter* writer, const std::string& password) {
  if (writer == nullptr) return false;
  Storage::CChunkBuffer buffer(true);
  IChunkWriter* root = nullptr;
  if (!Storage::CreateBinaryStreamWriter("credentials", buffer, &root, true) || root == nullptr) return false;
  SaveEntries(root);
  root->Destroy();
  std::vector<std::uint8_t> bytes = buffer.GetBytes();
  buffer.Reset();
  // Taken before encryption, which overwrites bytes with the cipher text; OpenEncrypted compares
  // against this value.
  const std::string md5 = GuidToHexText(Md5OfBuffer(bytes));
  std::vector<std::uint8_t> seed;
  const bool encrypted = vrn::stream::CCryptoEngine::Instance().EncryptWithPassword(password, bytes, seed);
  if (!encrypted) {
    vrn::stream::WipeBytes(bytes);
    return false;
  }
  // Added only once encryption has succeeded, so a failure there leaves the caller's writer
  // without a partial element.
  IChunkWriter* element = writer->AddChild("Credentials");
  if (element == nullptr) return false;
  element->WriteString("MD5", md5);
  std::string digestText;
  std::string text;
  const bool encoded = Base64EncodeBytes(seed, digestText) && Base64EncodeBytes(bytes, text);
  element->WriteString("Digest", digestText);
  element->WriteContent(text);
  return encoded;
}

}  // namespace q7
