// Xvfb for capture tests, painted through Xlib; JPEG decoding through libjpeg.
#include "support/x_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace testing_support {

namespace {

constexpr int kStartTimeoutMs = 10000;

// Lets unique_ptr close the connection on each way out of a function.
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// Puts an image of the rectangle's size, filled by paint(x, y, rgb), on the root window.
template <typename Paint>
bool PutPixels(int x0, int y0, int w, int h, Paint paint) {
  // A null name makes Xlib use DISPLAY, which XScreen points at its own server.
  std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(nullptr));
  if (!d) return false;
  const int screen = DefaultScreen(d.get());
  // XDestroyImage frees the data too, so it is malloc'ed.
  auto* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(w) * h * 4));
  // Depth 24 matches the screen XScreen asks for. Each pixel is padded to 32 bits, and a line
  // length of 0 lets Xlib work it out as w * 4, which fits the buffer above.
  XImage* image = XCreateImage(d.get(), DefaultVisual(d.get(), screen), 24, ZPixmap, 0, data,
                               static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
  // Without an image there is nothing to take over the data, so it is freed here.
  if (image == nullptr) {
    std::free(data);
    return false;
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t rgb[3];
      paint(x0 + x, y0 + y, rgb);
      // Red goes in the top byte of the 24 bits: 240, 30, 128 becomes 0xF01E80.
      XPutPixel(image, x, y, (static_cast<unsigned long>(rgb[0]) << 16) | (rgb[1] << 8) | rgb[2]);
    }
  }
  GC gc = DefaultGC(d.get(), screen);
  XPutImage(d.get(), RootWindow(d.get(), screen), gc, image, 0, 0, x0, y0, static_cast<unsigned>(w),
            static_cast<unsigned>(h));
  // Waits until the server has handled the drawing, so a capture made after the return sees it.
  XSync(d.get(), False);
  XDestroyImage(image);
  return true;
}

}  // namespace

bool XScreen::Available() { return ::access("/usr/bin/Xvfb", X_OK) == 0; }

// DISPLAY changes only once the server has answered; an early return leaves it alone.
XScreen::XScreen(int width, int height) {
  if (!Available()) return;
  int fds[2];
  if (::pipe(fds) != 0) return;
  const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // pipe() sets no close-on-exec flag, so Xvfb inherits this descriptor under the same number. The
  // strings are built before the fork, so the child makes only plain system calls.
  const std::string fd = std::to_string(fds[1]);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    int nul = ::open("/dev/null", O_RDWR);
    ::dup2(nul, 0);
    ::dup2(nul, 1);
    ::dup2(nul, 2);
    ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (child < 0) {
    ::close(fds[0]);
    return;
  }
  // Kept before the wait, so the destructor ends the child even when it never reports a display.
  pid_ = child;
  // Xvfb writes the display number it chose once it accepts connections.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // The time limit applies to each byte. The parent has closed its write end, so if Xvfb exits,
  // the read sees the end of the pipe and the loop stops at once.
  while (::poll(&p, 1, kStartTimeoutMs) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) return;
  const char* old = std::getenv("DISPLAY");
  hadDisplay_ = old != nullptr;
  if (old != nullptr) oldDisplay_ = old;
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  started_ = true;
}

// waitpid reaps the child, so no zombie is left and the server is gone before DISPLAY is put back.
XScreen::~XScreen() {
  if (pid_ > 0) {
    ::kill(static_cast<pid_t>(pid_), SIGTERM);
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid_), &status, 0);
  }
  if (!started_) return;
  if (hadDisplay_) {
    ::setenv("DISPLAY", oldDisplay_.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

bool XScreen::Fill(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(nullptr));
  if (!d) return false;
  const int screen = DefaultScreen(d.get());
  // The connection d serves only to learn the screen size; PutPixels opens its own.
  return FillRect(0, 0, DisplayWidth(d.get(), screen), DisplayHeight(d.get(), screen), red, green, blue);
}

bool XScreen::FillRect(int x, int y, int w, int h, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return PutPixels(x, y, w, h, [&](int, int, std::uint8_t* rgb) {
    rgb[0] = red;
    rgb[1] = green;
    rgb[2] = blue;
  });
}

bool XScreen::PaintBusyPicture() {
  std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(nullptr));
  if (!d) return false;
  const int screen = DefaultScreen(d.get());
  const int w = DisplayWidth(d.get(), screen);
  const int h = DisplayHeight(d.get(), screen);
  // A fixed seed and the row-by-row order of PutPixels give the same picture on each run for a
  // given screen size.
  std::uint32_t seed = 12345;
  return PutPixels(0, 0, w, h, [&](int x, int y, std::uint8_t* rgb) {
    seed = seed * 1664525u + 1013904223u;
    // The screen is cut into 400 by 300 tiles, and every third one along a row is a "window": (0,
    // 0) gives 0 and is one, (400, 0) gives 1 and is not, (800, 300) gives 2 + 1 = 3 and is one.
    const bool window = (x / 400 + y / 300) % 3 == 0;
    // The top four bits, 0 to 15, because the low bits of such a generator vary poorly. Window red
    // and green thus stay within 225 to 240.
    const int noise = static_cast<int>(seed >> 28);
    rgb[0] = static_cast<std::uint8_t>(window ? 240 - noise : (x * 255) / w);
    rgb[1] = static_cast<std::uint8_t>(window ? 240 - noise : (y * 255) / h);
    // Text-like fine detail in the "windows".
    rgb[2] = static_cast<std::uint8_t>(window ? (((x / 3) ^ (y / 7)) & 1 ? 30 : 240) : 128 + noise * 4);
  });
}

namespace {

// manager must stay the first member, because OnDecodeError casts the pointer to it back to the
// whole struct.
struct DecodeFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which ends the process. An error_exit handler must not
// return, so it jumps back into Decode.
[[noreturn]] void OnDecodeError(j_common_ptr info) { std::longjmp(reinterpret_cast<DecodeFailure*>(info->err)->jump, 1); }

bool Decode(std::FILE* in, RgbPicture& out) {
  jpeg_decompress_struct info;
  DecodeFailure failure;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = OnDecodeError;
  // A fatal error in the libjpeg calls below comes back here with 1. out may be partly filled by
  // then, and DecodeJpegFile discards it.
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, in);
  jpeg_read_header(&info, TRUE);
  // Set between reading the header, which chooses the defaults, and the start of decoding. It
  // gives the three bytes per pixel that the buffer size counts on.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  while (info.output_scanline < info.output_height) {
    // Rows are packed without padding: at width 100, row 2 starts at byte 600. jpeg_read_scanlines
    // advances output_scanline, which ends the loop.
    JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

std::optional<RgbPicture> DecodeJpegFile(const std::string& hostPath) {
  std::FILE* in = std::fopen(hostPath.c_str(), "rb");
  if (in == nullptr) return std::nullopt;
  RgbPicture picture;
  const bool ok = Decode(in, picture);
  std::fclose(in);
  if (!ok) return std::nullopt;
  return picture;
}

NoDisplay::NoDisplay() {
  const char* old = std::getenv("DISPLAY");
  // Tells an unset DISPLAY from an empty one, so that the destructor restores only a value that
  // existed.
  had_ = old != nullptr;
  if (had_) old_ = old;
  ::unsetenv("DISPLAY");
}

NoDisplay::~NoDisplay() {
  if (had_) ::setenv("DISPLAY", old_.c_str(), 1);
}

}  // namespace testing_support
