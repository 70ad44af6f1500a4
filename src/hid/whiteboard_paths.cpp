/*
 * Hands every caller one shared, writable paths object, created empty on first use.
 */
#include "hid/whiteboard_paths.h"

namespace hid {

WhiteboardPaths& Paths() {
  static WhiteboardPaths paths;
  return paths;
}

}  // namespace hid
