// Code signatures of downloaded programs, checked before one is started.
// Windows: the file's Authenticode signature (WinVerifyTrust, and the
// signer's chain to a trusted root). Linux: a detached CMS signature beside
// the file, "<file>.p7s", checked against the simulated PC's trusted roots
// (docs/simulated-pc.md). Called from the thread that runs an update.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace platform::signature {

// The signer of a valid signature.
struct Signer {
  // The certificate subject's common name, exactly as stored (every byte up
  // to its length, in the ANSI code page); empty when the subject has none.
  std::string commonName;
  // SHA-256 of the DER SubjectPublicKeyInfo of the signer's certificate, 64
  // lower-case hexadecimal digits.
  std::string publicKeySha256;
};

// Succeeds only when `file` carries a valid signature over its whole
// content and its signer's certificate chains to a trusted root of the
// machine and is meant for code signing; gives that signer.
base::Result<Signer> VerifySignature(const std::string& file);

// TRUST_E_SUBJECT_NOT_TRUSTED: a valid signature of someone else.
inline constexpr std::int64_t kOtherPublisher = static_cast<std::int32_t>(0x800B0004u);

// VerifySignature, and the signer's common name is exactly `publisher`.
inline base::Result<Signer> VerifyPublisher(const std::string& file, const std::string& publisher) {
  auto signer = VerifySignature(file);
  if (signer && signer.value().commonName != publisher) {
    return base::MakeOsError("WinVerifyTrust", kOtherPublisher, "signed by " + signer.value().commonName);
  }
  return signer;
}

}  // namespace platform::signature
