// The longest leading run of a report's entries that fits one frame.
#include "reports/report_fitting.h"

#include <utility>

namespace reports {

std::string FitLeadingEntries(std::size_t count, std::size_t maxPayload,
                              const std::function<std::string(std::size_t)>& textOf, std::size_t& dropped) {
  dropped = 0;
  std::string text = textOf(count);
  if (text.size() <= maxPayload) return text;
  // The text grows with every entry, so a binary search needs a dozen writes
  // even for thousands of entries.
  std::size_t fits = 0;
  std::size_t tooMany = count;
  std::string best = textOf(0);
  while (tooMany - fits > 1) {
    const std::size_t middle = fits + (tooMany - fits) / 2;
    std::string candidate = textOf(middle);
    if (candidate.size() <= maxPayload) {
      fits = middle;
      best = std::move(candidate);
    } else {
      tooMany = middle;
    }
  }
  dropped = count - fits;
  return best;
}

}  // namespace reports
