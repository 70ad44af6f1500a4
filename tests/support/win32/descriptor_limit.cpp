#include "support/descriptor_limit.h"

namespace testing_support {

bool DescriptorLimit::Available() { return false; }

DescriptorLimit::DescriptorLimit() = default;

DescriptorLimit::~DescriptorLimit() = default;

}  // namespace testing_support
