// Authenticode signatures: WinVerifyTrust for the signature over the whole
// file, then the signer's chain and its name. Wine's WinVerifyTrust ignores
// whether the root is trusted, so the chain is checked by itself as well;
// on Windows that check repeats what WinVerifyTrust found.
#include "platform/signature.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <memory>
#include <vector>

#include "base/hex.h"
#include "platform/text.h"

namespace platform::signature {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct StoreCloser {
  void operator()(HCERTSTORE s) const { CertCloseStore(s, 0); }
};
struct MsgCloser {
  void operator()(HCRYPTMSG m) const { CryptMsgClose(m); }
};
struct CertFree {
  void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
struct ChainFree {
  void operator()(PCCERT_CHAIN_CONTEXT c) const { CertFreeCertificateChain(c); }
};

base::Error Refused(const char* operation, std::int64_t code, const std::string& text = {}) {
  return base::MakeOsError(operation, static_cast<std::int32_t>(code), text);
}

LONG VerifyFile(const std::wstring& path) {
  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return status;
}

// The subject's common name itself: CERT_NAME_SIMPLE_DISPLAY_TYPE would fall
// back to the organisation or the e-mail name of a subject without one. The
// whole returned length is kept, so a zero byte inside the name cannot cut
// it to a shorter, matching one.
std::string CommonName(PCCERT_CONTEXT cert) {
  char oid[] = szOID_COMMON_NAME;
  const DWORD size = CertGetNameStringA(cert, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
  if (size <= 1) return std::string();
  std::string name(size, '\0');
  const DWORD got = CertGetNameStringA(cert, CERT_NAME_ATTR_TYPE, 0, oid, name.data(), size);
  name.resize(got > 0 ? got - 1 : 0);
  return name;
}

std::string PublicKeySha256(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  if (!CryptEncodeObject(kEncoding, X509_PUBLIC_KEY_INFO, &cert->pCertInfo->SubjectPublicKeyInfo, nullptr, &size)) {
    return std::string();
  }
  std::vector<BYTE> der(size);
  if (!CryptEncodeObject(kEncoding, X509_PUBLIC_KEY_INFO, &cert->pCertInfo->SubjectPublicKeyInfo, der.data(),
                         &size)) {
    return std::string();
  }
  BYTE digest[32];
  DWORD digestSize = sizeof digest;
  if (!CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, der.data(), size, digest, &digestSize)) {
    return std::string();
  }
  return base::LowerHex(digest, digestSize);
}

}  // namespace

base::Result<Signer> VerifySignature(const std::string& file) {
  const std::u16string wide16 = text::AnsiToWide(file);
  const std::wstring wide(wide16.begin(), wide16.end());
  if (const LONG status = VerifyFile(wide); status != ERROR_SUCCESS) return Refused("WinVerifyTrust", status);

  HCERTSTORE rawStore = nullptr;
  HCRYPTMSG rawMsg = nullptr;
  DWORD encoding = 0, contentType = 0, formatType = 0;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, wide.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType, &rawStore, &rawMsg,
                        nullptr)) {
    return Refused("CryptQueryObject", static_cast<std::int64_t>(GetLastError()));
  }
  std::unique_ptr<void, StoreCloser> store(rawStore);
  std::unique_ptr<void, MsgCloser> msg(rawMsg);
  DWORD size = 0;
  if (!CryptMsgGetParam(rawMsg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) {
    return Refused("CryptMsgGetParam", static_cast<std::int64_t>(GetLastError()));
  }
  std::vector<BYTE> signerBytes(size);
  if (!CryptMsgGetParam(rawMsg, CMSG_SIGNER_INFO_PARAM, 0, signerBytes.data(), &size)) {
    return Refused("CryptMsgGetParam", static_cast<std::int64_t>(GetLastError()));
  }
  const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(signerBytes.data());
  CERT_INFO wanted{};
  wanted.Issuer = signer->Issuer;
  wanted.SerialNumber = signer->SerialNumber;
  std::unique_ptr<const CERT_CONTEXT, CertFree> cert(
      CertFindCertificateInStore(rawStore, kEncoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
  if (!cert) return Refused("CertFindCertificateInStore", static_cast<std::int64_t>(GetLastError()));

  // The chain to a trusted root, for code signing, with the signature's own
  // certificates as the intermediate ones.
  char codeSigning[] = szOID_PKIX_KP_CODE_SIGNING;
  LPSTR usages[] = {codeSigning};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof chainPara;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT rawChain = nullptr;
  if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, rawStore, &chainPara, CERT_CHAIN_REVOCATION_CHECK_CHAIN,
                               nullptr, &rawChain)) {
    return Refused("CertGetCertificateChain", static_cast<std::int64_t>(GetLastError()));
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(rawChain);
  CERT_CHAIN_POLICY_PARA policyPara{};
  policyPara.cbSize = sizeof policyPara;
  CERT_CHAIN_POLICY_STATUS policyStatus{};
  policyStatus.cbSize = sizeof policyStatus;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, rawChain, &policyPara, &policyStatus)) {
    return Refused("CertVerifyCertificateChainPolicy", static_cast<std::int64_t>(GetLastError()));
  }
  if (policyStatus.dwError != 0) return Refused("CertVerifyCertificateChainPolicy", policyStatus.dwError);

  return Signer{CommonName(cert.get()), PublicKeySha256(cert.get())};
}

}  // namespace platform::signature
