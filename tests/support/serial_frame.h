// A frame of the serial link as the tests expect it on the wire, written here
// from the format itself ("MORVA", four upper-case hexadecimal digits of the
// payload's length, the payload), not with the code under test.
#pragma once

#include <cstdio>
#include <string>

namespace testing_support {

inline std::string Frame(const std::string& payload) {
  char header[16];
  std::snprintf(header, sizeof header, "MORVA%04X", static_cast<unsigned>(payload.size() % 65536));
  return header + payload;
}

}  // namespace testing_support
