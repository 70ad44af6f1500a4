// Cutting a report to what one serial frame carries: the longest leading run
// of its entries whose text fits. Used by the process and the software usage
// reports, on the report thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace reports {

// The longest payload a serial frame carries: its length is four hex digits.
inline constexpr std::size_t kMaxReportPayload = 65535;

// textOf(n): the report's text with its first n of `count` entries; its size
// must grow with n. Returns the text for the largest n whose text is at most
// maxPayload bytes (n may be 0), and the entries left out at the end in
// `dropped`.
std::string FitLeadingEntries(std::size_t count, std::size_t maxPayload,
                              const std::function<std::string(std::size_t)>& textOf, std::size_t& dropped);

}  // namespace reports
