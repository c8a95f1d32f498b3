// The server's named credentials: passwords and key files by which streams are encrypted and
// decrypted, kept encrypted under a master password in configurations and credentials files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/base/sync.h"
#include "server/pipeline/crypt.h"

struct IChunkReader;
struct IChunkWriter;

namespace q7 {

class CCredential {
 public:
  CCredential() = default;
  // A password credential, or an unset one for an empty password.
  CCredential(std::string name, const std::string& password);
  // Always a key credential; without a loadable key it is not valid.
  CCredential(std::string name, const std::wstring& keyFilePath);
  CCredential(const CCredential&) = delete;
  CCredential& operator=(const CCredential&) = delete;

  const std::string& GetName() const { return m_name; }
  bool IsValid() const { return m_impl != nullptr && m_impl->IsValid(); }
  std::wstring GetTypeName() const { return m_impl ? m_impl->GetTypeName() : std::wstring(); }
  std::uint16_t GetCapabilities() const { return m_impl ? m_impl->GetCapabilities() : kCredentialUnset; }
  bool CreateEncryptor(CryptBytes& keyBlock, ICrypt*& crypt) const;
  bool CreateDecryptor(const CryptBytes& keyBlock, ICrypt*& crypt) const;
  bool Matches(ICrypt* crypt) const { return m_impl != nullptr && m_impl->Matches(crypt); }
  bool GetInitialCounter(const CryptBytes& keyBlock, std::uint8_t* out, std::size_t length) const;
  CCredentialImpl* GetImpl() const { return m_impl.get(); }

  // One "Credential" element: Read takes the element, Write its parent.
  bool Read(IChunkReader* node);
  void Write(IChunkWriter* parent) const;

 private:
  std::string m_name;
  std::unique_ptr<CCredentialImpl> m_impl;
};

using CredentialPtr = std::shared_ptr<CCredential>;

class CCredentials {
 public:
  struct CPasswordGetArgs {
    std::wstring FileName;
    bool FirstAttempt = true;
    std::int32_t ForLoad = 0;
    bool Cancelled = false;
    std::string Password;
  };
  struct CPasswordFailedArgs {
    std::int32_t AttemptsLeft = 0;
    bool Retry = false;
  };

  static constexpr std::uint32_t kLoading = 0x1;
  static constexpr std::uint32_t kSaving = 0x2;
  static constexpr std::uint32_t kModified = 0x4;

  CCredentials() = default;
  virtual ~CCredentials();
  CCredentials(const CCredentials&) = delete;
  CCredentials& operator=(const CCredentials&) = delete;

  // Name of the file being read or written, without folder and extension; shown by the password request.
  virtual void SetFileName(const std::wstring& name);

  CredentialPtr AddPassword(const std::string& name, const std::string& password);
  CredentialPtr AddKey(const std::string& name, const std::wstring& keyFilePath);
  void Insert(const CredentialPtr& credential);
  // Removes the entry of the credential's name, whatever it holds, and notifies.
  void Erase(const CredentialPtr& credential);
  // Nothing, and no notification, for an absent name.
  void Remove(const std::string& name);
  CredentialPtr Find(const std::string& name);
  // In name order under the lock; the visitor must not insert or remove.
  void ForEach(std::function<void(CCredential*)> visitor);
  void Clear();
  bool AreAllValid();
  std::size_t GetCount();
  std::uint32_t GetFlags();
  void NotifyChanged();

  // The "Credentials" element: Load takes it, Save adds it under the writer.
  bool Load(IChunkReader* node);
  bool Save(IChunkWriter* writer);
  bool LoadEntries(IChunkReader* node);
  IChunkWriter* SaveEntries(IChunkWriter* writer);
  // True while an encrypted element that could not be opened is kept to be written back.
  bool HoldsUnopened();

  // The owner installs these after creating the store; they run with the store locked.
  std::function<bool(CPasswordGetArgs&)> PasswordGetHandler;
  std::function<bool(CPasswordFailedArgs&)> PasswordFailedHandler;
  std::function<void()> ChangedHandler;

 private:
  bool OpenEncrypted(IChunkReader* node, const std::string& md5, const std::string& digest);
  bool WriteEncrypted(IChunkWriter* writer, const std::string& password);

  // An encrypted element whose master password was refused or cancelled: written back unchanged by
  // the next save unless the store was changed meanwhile, so its credentials are not lost.
  struct Unopened {
    std::string md5;
    std::string digest;
    std::string text;
  };

  plat::CriticalSection m_lock;
  std::wstring m_fileName;
  std::map<std::string, CredentialPtr> m_entries;  // byte order of the UTF-8 names
  std::uint32_t m_flags = 0;
  std::unique_ptr<Unopened> m_unopened;
};

}  // namespace q7
