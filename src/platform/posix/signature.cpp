// Signatures on the simulated PC: a detached CMS (PKCS #7) signature in DER,
// "<file>.p7s" beside the file, verified with OpenSSL against the trusted
// roots in <root>/certs/Root/*.pem, and the revocation lists in
// <root>/certs/Crl/*.pem when there are any (docs/simulated-pc.md). The
// error codes are those WinVerifyTrust gives for the same faults.
#include "platform/signature.h"

#include <dirent.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <vector>

#include "base/hex.h"
#include "platform/files.h"
#include "platform/posix/pc_root.h"

namespace platform::signature {

namespace {

constexpr std::int64_t kNoSignature = 0x800B0100;      // TRUST_E_NOSIGNATURE
constexpr std::int64_t kBadDigest = 0x80096010;        // TRUST_E_BAD_DIGEST
constexpr std::int64_t kUntrustedRoot = 0x800B0109;    // CERT_E_UNTRUSTEDROOT
constexpr std::int64_t kWrongUsage = 0x800B0110;       // CERT_E_WRONG_USAGE
constexpr std::int64_t kRevoked = 0x800B010C;          // CERT_E_REVOKED

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
// Frees only the stack, not the certificates in it: CMS_get0_signers lends certificates that still
// belong to the CMS object. A signer pointer is therefore valid only while that object lives.
struct SignersFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

base::Error Refused(std::int64_t code, const std::string& text) {
  return base::MakeOsError("WinVerifyTrust", code, text);
}

// Returns the newest queued error as text, or an empty string when none is queued. The whole queue
// is emptied, so older entries are lost.
std::string OpenSslText() {
  const unsigned long e = ERR_peek_last_error();
  char text[256] = "";
  if (e != 0) ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return text;
}

// A folder that can't be opened gives an empty list, not an error, which makes the Crl folder
// optional. The paths come in directory order, unsorted.
std::vector<std::string> PemFiles(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // The length test requires at least one character before the suffix: "a.pem" is taken, a file
    // named just ".pem" is not.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pem") == 0) out.push_back(folder + "/" + name);
  }
  ::closedir(d);
  return out;
}

// Adds every certificate (or revocation list) of the PEM files in `folder`.
int LoadFolder(X509_STORE* store, const std::string& folder, bool crls) {
  int added = 0;
  for (const auto& path : PemFiles(folder)) {
    BioPtr in(BIO_new_file(path.c_str(), "r"));
    if (!in) continue;
    // One file may hold several PEM blocks. Reading goes on until a read fails, which happens at
    // the end of the file but also at a block that can't be parsed; blocks after that one are not
    // loaded.
    for (;;) {
      if (crls) {
        X509_CRL* crl = PEM_read_bio_X509_CRL(in.get(), nullptr, nullptr, nullptr);
        if (crl == nullptr) break;
        // The store takes its own reference, so the free that follows drops only this function's
        // one. The same holds for certificates below.
        if (X509_STORE_add_crl(store, crl) == 1) ++added;
        X509_CRL_free(crl);
      } else {
        X509* cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr);
        if (cert == nullptr) break;
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
      }
    }
  }
  ERR_clear_error();  // the end of each file reads as an error
  return added;
}

std::string CommonName(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  // Searching from -1 starts at the first entry, so the first common name counts if there are
  // several.
  const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (at < 0) return std::string();
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
  // Built with the explicit length, so a zero byte inside the name stays part of it and can't cut
  // the name short in the comparison with the publisher.
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                     static_cast<std::size_t>(ASN1_STRING_length(data)));
}

std::string PublicKeySha256(X509* cert) {
  unsigned char* der = nullptr;
  const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (size <= 0) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  const bool hashed = EVP_Digest(der, static_cast<std::size_t>(size), digest, &digestSize, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!hashed) return std::string();
  return base::LowerHex(digest, digestSize);
}

}  // namespace

base::Result<Signer> VerifySignature(const std::string& file) {
  const std::string host = files::NativePath(file);
  BioPtr content(BIO_new_file(host.c_str(), "rb"));
  if (!content) return base::MakeOsError("CreateFileA", 2, "The system cannot find the file specified.");
  BioPtr signatureFile(BIO_new_file((host + ".p7s").c_str(), "rb"));
  if (!signatureFile) return Refused(kNoSignature, "no signature");
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_bio(signatureFile.get(), nullptr));
  if (!cms) return Refused(kNoSignature, OpenSslText());

  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store) return Refused(kUntrustedRoot, OpenSslText());
  const std::string certs = posix::PcRoot() + "/certs";
  LoadFolder(store.get(), certs + "/Root", false);
  if (LoadFolder(store.get(), certs + "/Crl", true) > 0) {
    X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  }
  // The usage is checked below for code signing; OpenSSL's default purpose
  // would ask for e-mail protection.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);

  if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY | CMS_DETACHED) != 1) {
    // A failed chain names its certificate error in the error's data.
    bool chain = false;
    std::string text;
    const char* data = nullptr;
    int flags = 0;
    while (unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
      if (ERR_GET_LIB(e) == ERR_LIB_CMS && ERR_GET_REASON(e) == CMS_R_CERTIFICATE_VERIFY_ERROR) chain = true;
      char buffer[256];
      ERR_error_string_n(e, buffer, sizeof buffer);
      if (!text.empty()) text += "; ";
      text += buffer;
      if (data != nullptr && (flags & ERR_TXT_STRING) != 0) text += std::string(" ") + data;
    }
    if (!chain) return Refused(kBadDigest, text);
    if (text.find("revoked") != std::string::npos) return Refused(kRevoked, text);
    return Refused(kUntrustedRoot, text);
  }
  std::unique_ptr<STACK_OF(X509), SignersFree> signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) != 1) return Refused(kNoSignature, "not one signer");
  X509* signer = sk_X509_value(signers.get(), 0);
  if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) == 0 ||
      (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
    return Refused(kWrongUsage, "the signer's certificate is not for code signing");
  }
  return Signer{CommonName(signer), PublicKeySha256(signer)};
}

}  // namespace platform::signature
