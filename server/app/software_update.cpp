/*
 * Asks an update service whether a newer version exists, and starts a downloaded installer once
 * its signature has been checked. A request's description builds the URL, ExecuteUpdateRequest
 * transfers it, and ParseUpdateReply hands the first element of the XML answer back to the
 * description, which appends what it found to the request's instances. Install takes a separate
 * path: it opens the file once and runs the checks on that one descriptor, with the key that the
 * verifier was given. A non-empty reason text is what stops an installation, so each check runs
 * only while it is still empty.
 */
#include "server/app/software_update.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/app/prefs_mgr.h"
#include "common/app/vrn_string.h"
#include "common/storage/chunk.h"
#include "platform/base/unicode.h"
#include "platform/shell/launcher.h"
#include "server/net/http_message.h"

namespace q7 {
namespace {

// Without an application context or a log manager the message is dropped and the caller goes on.
void LogWarning(const std::string& text) {
  if (IAppContext* app = GetAppContext())
    if (ILogMgr* log = app->GetLogMgr()) log->Log(kLogWarning, text);
}

std::string Encoded(const std::wstring& value) { return http::UrlEncode(plat::WideToUtf8String(value)); }

std::string ReadChildText(IChunkReader* child) {
  std::string text;
  child->ReadContent(&text);
  return text;
}

// Owns one descriptor, and a negative one is left alone. It must not be copied, since both copies
// would close the same number.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Opened without following a link, and without blocking on a FIFO planted under the name.
int OpenNoFollow(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); }

// Mode 0755 passes and 0775 does not, because of the group's write bit. The owner must be the
// effective user, so a file owned by root is refused when another user runs the program.
bool OnlyTheUserWrites(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// The reason the installer at path may not be started, or empty: checked on the open descriptor.
std::string RefusedFile(const std::string& path, int fd, struct stat& st) {
  // The folder counts as much as the file: whoever can write to it can put another file under the
  // same name. lstat makes a link in the folder's place fail the S_ISDIR test, and a bare file
  // name is checked against the current folder.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  struct stat dir {};
  if (::lstat(folder.empty() ? "." : folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || !OnlyTheUserWrites(dir))
    return "its folder is not this user's alone";
  if (fd < 0) return errno == ELOOP ? "it is a symbolic link" : std::string("it cannot be opened: ") + std::strerror(errno);
  // Fills the caller's st, which Install later compares with what stands under the name just
  // before the start.
  if (::fstat(fd, &st) != 0) return std::string("it cannot be read: ") + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  // A second hard link would make the same file reachable through a folder that was not checked
  // above.
  if (st.st_nlink != 1) return "it has more than one name";
  if (!OnlyTheUserWrites(st)) return "it is not this user's alone";
  return {};
}

bool ReadSignature(const std::string& path, std::string& signature, std::string& reason) {
  FdCloser sig{OpenNoFollow(path)};
  struct stat st {};
  if (sig.fd < 0 || ::fstat(sig.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "it has no signature file";
    return false;
  }
  // The size is bounded before the buffer is allocated from it. The content is used as raw
  // signature bytes, with no text decoding.
  if (st.st_size <= 0 || st.st_size > 4096) {
    reason = "its signature file is not a signature";
    return false;
  }
  signature.resize(static_cast<std::size_t>(st.st_size));
  if (::pread(sig.fd, signature.data(), signature.size(), 0) != static_cast<ssize_t>(signature.size())) {
    reason = "its signature file cannot be read";
    return false;
  }
  return true;
}

// The change time is left out on purpose: Install's own fchmod alters it, while size, inode and
// modification time stay as they were.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

// Only ASCII letters are folded, so the locale plays no part: "Beta" gives kReleaseBeta, while "
// beta" with its space gives kReleaseNone.
int ParseReleaseType(std::wstring_view text) {
  std::wstring upper(text);
  for (wchar_t& c : upper)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  if (upper == L"ALPHA") return kReleaseAlpha;
  if (upper == L"BETA") return kReleaseBeta;
  if (upper == L"RELEASE") return kReleaseRelease;
  return kReleaseNone;
}

CInstallerVerifier CInstallerVerifier::FromSettings() {
  IAppContext* app = GetAppContext();
  IPrefsMgr* prefs = app ? app->GetPrefsMgr() : nullptr;
  IVrnString* value = nullptr;
  std::string path;
  if (prefs && prefs->TryGetString("Voren.QM.SoftwareKey", &value) && value) {
    // The text is copied out before Destroy, which ends the string that GetText points into.
    path = plat::WideToNativePath(value->GetText());
    value->Destroy();
  }
  if (path.empty()) return CInstallerVerifier();
  FdCloser fd{OpenNoFollow(path)};
  std::string pem;
  // The limit is tested before each read, so the text can pass 65536 bytes by at most one chunk
  // less a byte. A key file that cannot be opened leaves it empty.
  char chunk[4096];
  ssize_t n;
  while (fd.fd >= 0 && pem.size() < 65536 && (n = ::read(fd.fd, chunk, sizeof chunk)) > 0) pem.append(chunk, n);
  return CInstallerVerifier(pem);
}

bool CInstallerVerifier::Verify(int fd, const std::string& signature, std::string* reason) const {
  if (!HasKey()) {
    *reason = "no release key is set (\"Voren.QM.SoftwareKey\")";
    return false;
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(m_publicKeyPem.data(), static_cast<int>(m_publicKeyPem.size())),
                                                &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  if (!key) {
    *reason = "the release key is not a PEM public key";
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest is fixed to SHA-256, so a key type that takes no separate digest, such as Ed25519,
  // fails here.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    *reason = "the release key cannot verify";
    return false;
  }
  char chunk[65536];
  off_t at = 0;
  for (;;) {
    // pread with its own offset always starts at the first byte and leaves the descriptor's
    // position alone.
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n < 0) {
      *reason = std::string("it cannot be read: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    EVP_DigestVerifyUpdate(context.get(), chunk, static_cast<std::size_t>(n));
    at += n;
  }
  // Only 1 means a match; a wrong signature gives 0 and other errors may be negative, so a test
  // for non-zero would accept failures.
  if (EVP_DigestVerifyFinal(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size()) !=
      1) {
    *reason = "its signature does not verify";
    return false;
  }
  return true;
}

CVrnSoftwareUpdateDescription::CVrnSoftwareUpdateDescription(std::wstring baseUrl, std::wstring product,
                                                             std::wstring version, int releaseType, int offer,
                                                             CInstallerVerifier verifier)
    : m_baseUrl(std::move(baseUrl)),
      m_product(std::move(product)),
      m_version(std::move(version)),
      m_releaseType(releaseType),
      m_offer(offer),
      m_verifier(std::move(verifier)) {
  m_shown = true;
}

std::wstring CVrnSoftwareUpdateDescription::GetUrl() const {
  // Query values are percent-encoded: a version text cannot add a parameter or end the query.
  const std::string base = plat::WideToUtf8String(m_baseUrl);
  std::string url;
  // An offer equal to the release type adds nothing: type 2 with offer 2 uses the plain query,
  // type 2 with offer 3 the one with the offer parameter.
  if (m_offer != 0 && m_offer != m_releaseType)
    url = fmt::format("{}/Services/SoftwareUpdate.asmx/FindSoftwareUpdateWithOffer?product={}&version={}&type={}&offer={}",
                      base, Encoded(m_product), Encoded(m_version), m_releaseType, m_offer);
  else
    url = fmt::format("{}/Services/SoftwareUpdate.asmx/FindSoftwareUpdate?product={}&version={}&type={}", base,
                      Encoded(m_product), Encoded(m_version), m_releaseType);
  return plat::Utf8ToWideString(url);
}

int CVrnSoftwareUpdateDescription::ParseReply(IChunkReader* element, UpdateInstanceList& instances) {
  if (element == nullptr || !element->IsName("SoftwareUpdateInstance")) return kUpdateNoAnswer;
  UpdateInstance instance;
  // The parent keeps the position among its children, so NextChild is asked of element and not of
  // child.
  for (IChunkReader* child = element->FirstChild(); child != nullptr; child = element->NextChild()) {
    if (child->IsName("Version")) {
      instance.version = ReadChildText(child);
      if (!instance.version.empty()) instance.flags |= kUpdateHasVersion;
    } else if (child->IsName("Url")) {
      instance.url = ReadChildText(child);
      if (!instance.url.empty()) instance.flags |= kUpdateHasUrl;
    } else if (child->IsName("Filename")) {
      instance.fileName = ReadChildText(child);
    } else if (child->IsName("NotesUrl")) {
      instance.notesUrl = ReadChildText(child);
      instance.flags |= kUpdateHasNotes;
    }
  }
  // The later test wins: a URL gives kUpdateDownloadable even without a version. An element with
  // only NotesUrl is added to the list but still answers kUpdateNoAnswer, and one with only
  // Filename is not added.
  int result = kUpdateNoAnswer;
  if (instance.flags & kUpdateHasVersion) result = kUpdateVersionOnly;
  if (instance.flags & kUpdateHasUrl) result = kUpdateDownloadable;
  if (instance.flags != 0) instances.push_back(instance);
  return result;
}

bool CVrnSoftwareUpdateDescription::Install(const std::wstring& widePath) {
  const std::string path = plat::WideToNativePath(widePath);
  struct stat named {};
  // A missing file answers false without a log line, unlike the refusals below.
  if (path.empty() || ::lstat(path.c_str(), &named) != 0) return false;

  FdCloser file{OpenNoFollow(path)};
  struct stat opened {};
  std::string reason = RefusedFile(path, file.fd, opened);
  std::string signature;
  if (reason.empty() && ReadSignature(path + ".sig", signature, reason))
    m_verifier.Verify(file.fd, signature, &reason);
  // Done through the descriptor, so the mode changes on the very file that was verified, whatever
  // the name points to by now.
  if (reason.empty() && ::fchmod(file.fd, 0700) != 0) reason = std::string("it cannot be made executable: ") + std::strerror(errno);
  if (reason.empty()) {
    // The callback may take time, so the name is compared with the checked file after it, not
    // before. SameFile must come before the fstat, which overwrites opened to read the new mode.
    if (m_beforeStart) m_beforeStart();
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || !SameFile(now, opened) ||
        ::fstat(file.fd, &opened) != 0 || (opened.st_mode & 07777) != 0700)
      reason = "it changed after it was checked";
  }
  if (!reason.empty()) {
    LogWarning(fmt::format("Not starting the installer '{}': {}", path, reason));
    return false;
  }

  int error = 0;
  const pid_t pid = plat::shell::Spawn({path}, true, &error);
  if (pid >= 0) {
    // The child is not waited for here; unless it is reaped later it would stay a zombie.
    // m_installed therefore means that the installer was started, not that it finished.
    plat::shell::ReapWhenEnded(pid);
    m_installed = true;
    return true;
  }
  LogWarning(fmt::format("Failed to install '{}' using posix_spawn(): {}. Attempting to xdg-open", path,
                         std::strerror(error)));
  if (!plat::shell::OpenWithDesktop(path)) return false;
  m_installed = true;
  return true;
}

int ParseUpdateReply(UpdateRequest& request, const std::vector<std::uint8_t>& reply) {
  if (reply.empty()) return kUpdateNoAnswer;
  IChunkReader* root = nullptr;
  // A failed read may still leave a reader behind, which has to be destroyed too.
  if (!Storage::CreateXMLMemoryReader(reply.data(), reply.size(), &root) || root == nullptr) {
    if (root) root->Destroy();
    return kUpdateNoAnswer;
  }
  IChunkReader* top = root->FirstChild();
  const int result = top ? request.description->ParseReply(top, request.instances) : kUpdateNoAnswer;
  // Destroyed only after ParseReply, which walks elements of this reader and keeps copies of their
  // texts.
  root->Destroy();
  return result;
}

int ExecuteUpdateRequest(UpdateRequest& request, const http::TransferOptions& options) {
  const std::wstring url = request.description->GetUrl();
  const std::wstring body = request.description->GetBody();
  std::vector<std::uint8_t> reply;
  bool received;
  // An empty body selects GET. For a POST the description gets the instances found so far before
  // the transfer, and a failed transfer stays distinct from an answer without an update.
  if (body.empty()) {
    received = http::HttpGetToBuffer(url, reply, options);
  } else {
    request.description->PreparePost(request.instances);
    received = http::HttpPostForm(url, body, reply, options);
  }
  return received ? ParseUpdateReply(request, reply) : kUpdateTransferFailed;
}

}  // namespace q7
