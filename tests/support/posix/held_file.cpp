#include "support/held_file.h"

namespace testing_support {

HeldFile::HeldFile(const std::string&) {}

HeldFile::~HeldFile() = default;

}  // namespace testing_support
