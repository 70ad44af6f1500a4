// The receive side of one port: finds frames in the byte stream its reader
// thread delivers and hands each complete payload to the dispatcher. Used by
// that reader thread only, so it takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace serial {

class FrameAssembler {
 public:
  // What the dispatcher says of one payload: whether the message was handled
  // (ParseCommData's result) and whether the text parsed as JSON at all. A
  // plain bool is the result for a payload that parsed.
  struct DispatchResult {
    DispatchResult(bool handledMessage, bool parsedText = true) : handled(handledMessage), parsed(parsedText) {}
    bool handled;
    bool parsed;
  };

  // Receives one payload, zero-terminated, and its length (ParseCommData in
  // the service). The text is valid only during the call.
  using Dispatch = std::function<DispatchResult(const char* text, std::int32_t length)>;

  // Bytes held at most; a frame's header and payload must fit in it.
  static constexpr std::size_t kCapacity = 65536;
  // Bytes held without a tag before they are discarded.
  static constexpr std::size_t kDiscardThreshold = 100;

  explicit FrameAssembler(Dispatch dispatch);

  // Takes `count` received bytes (any count; the reader gives 1 to 4,096) and
  // dispatches every frame that is now complete, in order; bytes behind a
  // frame stay for the next one. True when a frame completed in this call and
  // the dispatcher said it was handled.
  //
  // Every message is a JSON object, so a header whose payload begins, after
  // white space, with anything but "{" is noise that happened to hold the tag
  // and four hex digits: it is dropped with a log line as soon as that byte is
  // there, and the search goes on from the byte after its tag, rather than
  // waiting for up to 65,535 bytes and losing every frame among them. A
  // complete payload that does not parse is searched as well, after it has
  // been dispatched, so that frames it held are still found.
  bool Feed(const char* bytes, std::int32_t count);

  // Bytes held, waiting for the rest of a tag, header or payload.
  std::int32_t fill() const { return static_cast<std::int32_t>(fill_); }

 private:
  bool Process();

  Dispatch dispatch_;
  // One byte more than kCapacity, so a payload at the very end can be handed
  // on zero-terminated.
  std::vector<char> buffer_;
  std::size_t fill_ = 0;
};

}  // namespace serial
