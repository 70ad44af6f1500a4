// Reassembly of received frames.
#include "serial/frame_assembler.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "core/log.h"
#include "serial/frame_format.h"

namespace serial {

namespace {

// The first byte of the `count` that is not JSON white space, or nullptr.
const char* FirstNonSpace(const char* bytes, std::size_t count) {
  for (const char* p = bytes; p < bytes + count; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return p;
  }
  return nullptr;
}

}  // namespace

FrameAssembler::FrameAssembler(Dispatch dispatch)
    : dispatch_(std::move(dispatch)), buffer_(kCapacity + 1, '\0') {}

bool FrameAssembler::Feed(const char* bytes, std::int32_t count) {
  if (bytes == nullptr || count <= 0) return false;
  bool dispatched = false;
  std::size_t offset = 0;
  const auto total = static_cast<std::size_t>(count);
  // A chunk larger than the room left is taken in parts; each part's frames
  // are dispatched first, which makes room for the next.
  while (offset < total) {
    if (fill_ == kCapacity) {
      // Cannot happen with the checks in Process; kept so that nothing is
      // ever written past the buffer.
      core::WriteLog("receive buffer full without a frame, %d bytes discarded", static_cast<int>(fill_));
      fill_ = 0;
    }
    const std::size_t n = std::min(kCapacity - fill_, total - offset);
    std::memcpy(buffer_.data() + fill_, bytes + offset, n);
    fill_ += n;
    offset += n;
    if (Process()) dispatched = true;
  }
  return dispatched;
}

bool FrameAssembler::Process() {
  char* const buf = buffer_.data();
  bool dispatched = false;
  std::size_t pos = 0;  // first byte not yet consumed
  while (pos < fill_) {
    const std::size_t held = fill_ - pos;
    const std::size_t tag = FindTag(buf + pos, held);
    if (tag == held) {
      if (held > kDiscardThreshold) {
        // Noise: drop it, but keep a tag's beginning that may end this read.
        pos = fill_ - PartialTagAtEnd(buf + pos, held);
      }
      core::WriteLog("not find header return _devideBagCurLen:%d", static_cast<int>(fill_ - pos));
      break;
    }
    pos += tag;  // bytes before the tag are dropped
    if (fill_ - pos < kHeaderLength) break;
    const std::int32_t length = LengthFieldValue(buf + pos + kTagLength);
    if (length == 0) {
      core::WriteLog("CalculateLength return datalen:%d", length);
      pos += kHeaderLength;
      continue;
    }
    const auto payload = static_cast<std::size_t>(length);
    if (payload > kCapacity - kHeaderLength) {
      core::WriteLog("frame length %d does not fit the receive buffer, header discarded", length);
      pos += kHeaderLength;
      continue;
    }
    const std::size_t arrived = std::min(fill_ - pos - kHeaderLength, payload);
    const char* first = FirstNonSpace(buf + pos + kHeaderLength, arrived);
    if (first != nullptr && *first != '{') {
      core::WriteLog("false frame header, length %d: the payload does not begin with {, searching on after its tag",
                     length);
      pos += kTagLength;
      continue;
    }
    if (arrived < payload) break;
    // Zero-terminate the payload in place for the call, then give the
    // following byte back.
    char* text = buf + pos + kHeaderLength;
    const char after = text[payload];
    text[payload] = '\0';
    DispatchResult result(false);
    try {
      if (dispatch_) result = dispatch_(text, length);
    } catch (const std::exception& e) {
      // The frame is consumed all the same, so it cannot fail again and again.
      core::WriteLog("dispatch of a %d-byte frame failed: %s", length, e.what());
    }
    text[payload] = after;
    if (result.handled) dispatched = true;
    // A payload that parsed is consumed whole; one that did not may be a
    // false header's bytes or a cut message, followed by frames within it.
    pos += result.parsed ? kHeaderLength + payload : kTagLength;
  }
  if (pos > 0) {
    std::memmove(buf, buf + pos, fill_ - pos);
    fill_ -= pos;
  }
  return dispatched;
}

}  // namespace serial
