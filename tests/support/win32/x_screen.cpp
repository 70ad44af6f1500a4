// No X11 server on Windows: the capture tests that need one skip.
#include "support/x_screen.h"

namespace testing_support {

bool XScreen::Available() { return false; }
XScreen::XScreen(int, int) {}
XScreen::~XScreen() = default;
bool XScreen::Fill(std::uint8_t, std::uint8_t, std::uint8_t) { return false; }
bool XScreen::FillRect(int, int, int, int, std::uint8_t, std::uint8_t, std::uint8_t) { return false; }
bool XScreen::PaintBusyPicture() { return false; }
std::optional<RgbPicture> DecodeJpegFile(const std::string&) { return std::nullopt; }
NoDisplay::NoDisplay() = default;
NoDisplay::~NoDisplay() = default;

}  // namespace testing_support
