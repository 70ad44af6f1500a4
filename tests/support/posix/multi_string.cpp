// A multi-string in the simulated registry's text: "name=multi:a\0b".
#include "support/multi_string.h"

#include <cstdlib>
#include <fstream>

namespace testing_support {

bool WriteMultiString(const std::string& key, const std::string& name, const std::vector<std::string>& strings) {
  const char* root = std::getenv("VARNEL_PC_ROOT");
  if (root == nullptr) return false;
  std::string text;
  for (const auto& s : strings) text += (text.empty() ? "" : "\\0") + s;
  std::ofstream hive(std::string(root) + "/registry/HKLM.reg", std::ios::app);
  hive << "\n[" << key << "]\n" << name << "=multi:" << text << "\n";
  return static_cast<bool>(hive.flush());
}

}  // namespace testing_support
