// The software update's model: a description knows how to ask the update service about one product, how
// to read its reply into update instances and how to start a downloaded installer; a request record pairs
// a description with the instances its reply produced.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/net/update_http.h"

struct IChunkReader;

namespace q7 {

// Bits of UpdateInstance::flags.
inline constexpr std::uint32_t kUpdateHasVersion = 1u << 0;
inline constexpr std::uint32_t kUpdateHasUrl = 1u << 1;
inline constexpr std::uint32_t kUpdateHasNotes = 1u << 2;

struct UpdateInstance {
  std::uint32_t flags = 0;
  std::string version;
  std::string fileName;
  std::string url;
  std::string notesUrl;
};
using UpdateInstanceList = std::vector<UpdateInstance>;

// Result codes of a request.
inline constexpr int kUpdateTransferFailed = 0;
inline constexpr int kUpdateNoAnswer = 1;
inline constexpr int kUpdateVersionOnly = 2;
inline constexpr int kUpdateDownloadable = 3;

// Release types.
inline constexpr int kReleaseNone = 0;
inline constexpr int kReleaseRelease = 1;
inline constexpr int kReleaseBeta = 2;
inline constexpr int kReleaseAlpha = 3;

// "ALPHA", "BETA", "RELEASE" in any ASCII case; anything else is kReleaseNone.
int ParseReleaseType(std::wstring_view text);

class CUpdateDialogDescription {
 public:
  virtual ~CUpdateDialogDescription() = default;
  virtual std::wstring GetUrl() const = 0;
  // The icon resource of the update's row; -1 leaves the dialog's own.
  virtual int GetImage() const { return -1; }
  virtual std::wstring GetTitle(const UpdateInstanceList& instances) const = 0;
  virtual int ParseReply(IChunkReader* element, UpdateInstanceList& instances) = 0;
  virtual bool Install(const std::wstring& path) = 0;
  // Empty: the request is a GET.
  virtual std::wstring GetBody() const { return {}; }
  virtual bool PreparePost(UpdateInstanceList&) { return false; }
  virtual bool IsSelectable() const { return true; }

  bool IsShown() const { return m_shown; }
  bool IsInstalled() const { return m_installed; }

 protected:
  bool m_shown = false;
  bool m_installed = false;
};

// Checks a downloaded installer against its detached signature: ECDSA P-256 over SHA-256, DER-encoded as
// `openssl dgst -sha256 -sign` writes it, under the release public key of whoever runs the update service.
class CInstallerVerifier {
 public:
  // Without a key nothing verifies.
  CInstallerVerifier() = default;
  explicit CInstallerVerifier(std::string publicKeyPem) : m_publicKeyPem(std::move(publicKeyPem)) {}
  // The key in the PEM file that the machine-wide setting "Voren.QM.SoftwareKey" names.
  static CInstallerVerifier FromSettings();

  bool HasKey() const { return !m_publicKeyPem.empty(); }
  // Reads the file through fd from its start. False with the reason when it does not verify.
  bool Verify(int fd, const std::string& signature, std::string* reason) const;

 private:
  std::string m_publicKeyPem;
};

class CVrnSoftwareUpdateDescription : public CUpdateDialogDescription {
 public:
  CVrnSoftwareUpdateDescription(std::wstring baseUrl, std::wstring product, std::wstring version, int releaseType,
                                int offer, CInstallerVerifier verifier = CInstallerVerifier::FromSettings());

  std::wstring GetUrl() const override;
  int GetImage() const override { return 1; }
  std::wstring GetTitle(const UpdateInstanceList&) const override { return L"Application"; }
  int ParseReply(IChunkReader* element, UpdateInstanceList& instances) override;
  // Starts the installer only when its signature ("<path>.sig") verifies and the file and its folder
  // belong to this user, writable by nobody else; the file is opened once and started only while the path
  // still names what was verified.
  bool Install(const std::wstring& path) override;
  bool IsSelectable() const override { return false; }

  // Tests: runs between the check and the start.
  void SetBeforeStartHook(std::function<void()> hook) { m_beforeStart = std::move(hook); }

 private:
  std::wstring m_baseUrl;
  std::wstring m_product;
  std::wstring m_version;
  int m_releaseType;
  int m_offer;
  CInstallerVerifier m_verifier;
  std::function<void()> m_beforeStart;
};

struct UpdateRequest {
  explicit UpdateRequest(std::unique_ptr<CUpdateDialogDescription> d) : description(std::move(d)) {}
  std::unique_ptr<CUpdateDialogDescription> description;
  UpdateInstanceList instances;
  bool selected = true;  // still to be installed
};

int ExecuteUpdateRequest(UpdateRequest& request, const http::TransferOptions& options = {});
int ParseUpdateReply(UpdateRequest& request, const std::vector<std::uint8_t>& reply);

}  // namespace q7
