// A real X11 screen for capture tests and benchmarks of the Linux build: an
// Xvfb server of a given size started on a free display (-displayfd), with
// DISPLAY pointing at it while the object lives, and its root window painted.
// Also decodes the JPEG files a capture writes. On Windows there is no such
// server: Available() is false and the test skips.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class XScreen {
 public:
  // True when Xvfb can be started here.
  static bool Available();

  // Starts Xvfb with a 24-bit screen of width x height; Started() tells.
  XScreen(int width, int height);
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool Started() const { return started_; }

  // Paints the whole root window one colour.
  bool Fill(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  // Paints the rectangle (x, y, w, h) of the root window one colour.
  bool FillRect(int x, int y, int w, int h, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  // Paints a desktop-like picture: gradients, blocks and fine detail.
  bool PaintBusyPicture();

 private:
  bool started_ = false;
  long pid_ = -1;
  std::string oldDisplay_;
  bool hadDisplay_ = false;
};

// The pixels of a JPEG file, RGB bytes row by row; empty when it cannot be decoded.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* At(int x, int y) const { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};
std::optional<RgbPicture> DecodeJpegFile(const std::string& hostPath);

// Hides DISPLAY while the object lives, so that captures use the simulated screen.
class NoDisplay {
 public:
  NoDisplay();
  ~NoDisplay();
  NoDisplay(const NoDisplay&) = delete;
  NoDisplay& operator=(const NoDisplay&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace testing_support
