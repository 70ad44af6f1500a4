// Screen capture on Linux: the X11 screen when DISPLAY names one, else the
// simulated PC's screen of the simulated display's size ("display.width",
// "display.height"), written as JPEG with libjpeg-turbo at its default quality.
#include "platform/screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/posix/pc_root.h"

namespace platform::screen {
namespace {

constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;
constexpr int kSimulatedDepth = 32;

// The pixels to encode: rows of 4-byte pixels in the order libjpeg-turbo's
// extended colour space names, so that X11's own buffer needs no conversion.
struct Picture {
  ScreenFormat format;
  J_COLOR_SPACE space = JCS_EXT_BGRX;
  const unsigned char* pixels = nullptr;
  std::size_t stride = 0;
};

int DisplaySize(const char* key, int fallback) {
  const std::string text = posix::Setting(key, "");
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v <= 0 || v > 16384) return fallback;
  return static_cast<int>(v);
}

// The simulated desktop: a vertical blue gradient with a lighter band, enough
// detail that the encoder's work is that of a real desktop's large areas.
std::vector<unsigned char> SimulatedDesktop(const ScreenFormat& f) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(f.width) * f.height * 4);
  for (int y = 0; y < f.height; ++y) {
    unsigned char* row = pixels.data() + static_cast<std::size_t>(y) * f.width * 4;
    const auto shade = static_cast<unsigned char>(40 + (y * 120) / f.height);
    for (int x = 0; x < f.width; ++x) {
      const bool band = (x * 8 / f.width) == 3;
      row[4 * x + 0] = static_cast<unsigned char>(band ? 230 : 160 + shade / 2);  // blue
      row[4 * x + 1] = static_cast<unsigned char>(band ? 230 : shade);           // green
      row[4 * x + 2] = static_cast<unsigned char>(band ? 230 : 20);              // red
      row[4 * x + 3] = 0;
    }
  }
  return pixels;
}

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
  auto* failure = reinterpret_cast<JpegFailure*>(info->err);
  (*info->err->format_message)(info, failure->message);
  std::longjmp(failure->jump, 1);
}

// Writes the picture; the caller removes the file when this fails. Kept free
// of objects with destructors, since a libjpeg error returns by longjmp.
bool Encode(const Picture& picture, std::FILE* out, JpegFailure& failure) {
  jpeg_compress_struct info;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = OnJpegError;
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, out);
  info.image_width = static_cast<JDIMENSION>(picture.format.width);
  info.image_height = static_cast<JDIMENSION>(picture.format.height);
  info.input_components = 4;
  info.in_color_space = picture.space;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(picture.pixels + info.next_scanline * picture.stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

base::Result<void> WriteJpeg(const Picture& picture, const std::string& path) {
  // As on Windows, a file that was there before (an earlier capture in the
  // same second) is not removed after a failed write.
  const bool existed = ::access(files::NativePath(path).c_str(), F_OK) == 0;
  auto file = files::Open(path, "wb");
  if (!file) return file.error();
  JpegFailure failure;
  const bool encoded = Encode(picture, file.value().get(), failure);
  errno = 0;
  const bool flushed = std::fflush(file.value().get()) == 0 && std::ferror(file.value().get()) == 0;
  const bool closed = std::fclose(file.value().release()) == 0;
  const int err = errno;
  if (encoded && flushed && closed) return base::Ok();
  if (!existed) ::unlink(files::NativePath(path).c_str());
  if (!encoded) return base::MakeError(base::ErrorKind::OsError, "jpeg_write_scanlines", failure.message);
  return posix::ErrnoError("WriteFile", err != 0 ? err : EIO);
}

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ImageDestroyer {
  void operator()(XImage* i) const { XDestroyImage(i); }
};

// Only the usual true-colour layout of today's X servers is read: 32-bit
// pixels of blue, green, red bytes in the server's byte order.
base::Result<J_COLOR_SPACE> ColourSpaceOf(const XImage& image) {
  if (image.bits_per_pixel != 32 || image.red_mask != 0xFF0000 || image.green_mask != 0x00FF00 ||
      image.blue_mask != 0x0000FF) {
    return base::MakeError(base::ErrorKind::NotSupported, "XGetImage", "pixel layout other than 32-bit RGB");
  }
  return image.byte_order == LSBFirst ? JCS_EXT_BGRX : JCS_EXT_XRGB;
}

base::Result<ScreenFormat> CaptureX11(const char* displayName, const std::string& path) {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(displayName));
  if (!display) return base::MakeError(base::ErrorKind::OsError, "XOpenDisplay", displayName);
  const int screen = DefaultScreen(display.get());
  Picture picture;
  picture.format.width = DisplayWidth(display.get(), screen);
  picture.format.height = DisplayHeight(display.get(), screen);
  std::unique_ptr<XImage, ImageDestroyer> image(XGetImage(display.get(), RootWindow(display.get(), screen), 0, 0,
                                                          static_cast<unsigned>(picture.format.width),
                                                          static_cast<unsigned>(picture.format.height), AllPlanes,
                                                          ZPixmap));
  if (!image) return base::MakeError(base::ErrorKind::OsError, "XGetImage", "the screen could not be read");
  auto space = ColourSpaceOf(*image);
  if (!space) return space.error();
  picture.format.bitsPerPixel = image->bits_per_pixel;
  picture.space = space.value();
  picture.pixels = reinterpret_cast<const unsigned char*>(image->data);
  picture.stride = static_cast<std::size_t>(image->bytes_per_line);
  if (auto written = WriteJpeg(picture, path); !written) return written.error();
  return picture.format;
}

}  // namespace

base::Result<ScreenFormat> CaptureToJpeg(const std::string& path) {
  const char* displayName = std::getenv("DISPLAY");
  if (displayName != nullptr && *displayName != '\0') return CaptureX11(displayName, path);
  Picture picture;
  picture.format = {DisplaySize("display.width", kDefaultWidth), DisplaySize("display.height", kDefaultHeight),
                    kSimulatedDepth};
  const std::vector<unsigned char> pixels = SimulatedDesktop(picture.format);
  picture.pixels = pixels.data();
  picture.stride = static_cast<std::size_t>(picture.format.width) * 4;
  if (auto written = WriteJpeg(picture, path); !written) return written.error();
  return picture.format;
}

}  // namespace platform::screen
