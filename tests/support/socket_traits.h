// What the system's sockets do at their edges, for tests whose case can
// arise on one system only.
#pragma once

namespace testing_support {

// True where a blocking send that times out returns the bytes it did send
// (Linux); on Windows it fails and the socket's state is undefined, so no
// send is ever seen cut short.
bool TimedOutSendsAreCutShort();

}  // namespace testing_support
