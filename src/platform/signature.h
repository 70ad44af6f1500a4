// Code signatures of downloaded programs, checked before one is started.
// Windows: the file's Authenticode signature (WinVerifyTrust, and the
// signer's chain to a trusted root). Linux: a detached CMS signature beside
// the file, "<file>.p7s", checked against the simulated PC's trusted roots
// (docs/simulated-pc.md). Called from the thread that runs an update.
#pragma once

#include <string>

#include "core/result.h"

namespace platform::signature {

// Succeeds only when `file` carries a valid signature over its whole
// content, its signer's certificate chains to a trusted root of the machine
// and is meant for code signing, and the signer's name (the certificate
// subject's common name) is exactly `publisher`.
core::Result<void> VerifyPublisher(const std::string& file, const std::string& publisher);

}  // namespace platform::signature
