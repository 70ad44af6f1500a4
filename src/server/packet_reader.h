// A local client's byte stream taken apart into packets. TCP may deliver a
// packet in pieces or several packets in one piece: the reader keeps what it
// has not used yet, and says what the bytes make so far. Waiting for bytes,
// and for how long, is the connection thread's business; that thread tells
// the reader when the rest of a begun packet did not come in time.
// Plain data, no locks: one reader per connection thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace server {

class PacketReader {
 public:
  enum class Kind {
    Nothing,         // more bytes are needed
    Skipped,         // bytes that do not start a packet: up to the next A5, or one A5 of an unknown type
    HeaderCutShort,  // the rest of a header did not come in time; what was held is dropped
    DataHeader,      // a data packet's header was seen; the packet stays held until it is whole
    Data,            // a whole data packet whose checksum is right
    BadChecksum,     // a whole data packet whose checksum is wrong
    DataCutShort,    // the rest of a data packet did not come in time; what was held is dropped
    AckOtherLength,  // an acknowledgement header of a length other than 2: the header is dropped
    Ack,             // a whole acknowledgement: A5 A5 FF 02, packet type, status, checksum
    AckCutShort,     // part of an acknowledgement whose rest did not come in time
  };

  struct Item {
    Kind kind = Kind::Nothing;
    // The bytes the item took from the stream (for DataHeader the header,
    // which stays held).
    std::vector<std::uint8_t> bytes;
  };

  void Append(const std::uint8_t* data, std::size_t count);

  // The next item the held bytes make, taking its bytes; Nothing when the
  // held bytes are not enough for one.
  Item Next();

  // The wait for the rest of a begun packet ran out: what was begun is given
  // up (HeaderCutShort, DataCutShort or AckCutShort). Nothing when no packet
  // was begun.
  Item Expire();

  // How many held bytes the reader waits for: 0 when nothing is held (the
  // wait for a new packet has no bound), otherwise the size of the part of
  // the packet begun that it needs next. Changes as the packet's parts come.
  std::size_t Wanted() const;

  std::size_t Held() const { return buffer_.size(); }

 private:
  Item Take(Kind kind, std::size_t count);

  std::vector<std::uint8_t> buffer_;
  bool headerReported_ = false;  // the held data packet's DataHeader was given
};

}  // namespace server
