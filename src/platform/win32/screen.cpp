// Screen capture on Windows: one BitBlt of the screen device context into a
// DIB section of the screen's size and depth, saved as JPEG through GDI+'s
// flat API. GDI+ is started and shut down around each capture, as the image
// class of the platform does when one image at a time is saved.
#include "platform/screen.h"

#include <windows.h>
// gdiplus.h needs the COM base types that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/win32/win_error.h"

namespace platform::screen {
namespace {

namespace gp = Gdiplus::DllExports;

// ImageFormatJPEG, the format id of the JPEG encoder in the encoder list.
constexpr GUID kImageFormatJpeg = {0xb96b3cae, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

// GDI+'s Status values by name; Win32Error (7) carries the system's own text.
base::Error GdiplusError(const char* operation, Gdiplus::Status status) {
  static const char* const kNames[] = {"Ok", "GenericError", "InvalidParameter", "OutOfMemory", "ObjectBusy",
                                       "InsufficientBuffer", "NotImplemented", "Win32Error", "WrongState",
                                       "Aborted", "FileNotFound", "ValueOverflow", "AccessDenied",
                                       "UnknownImageFormat", "FontFamilyNotFound", "FontStyleNotFound",
                                       "NotTrueTypeFont", "UnsupportedGdiplusVersion", "GdiplusNotInitialized",
                                       "PropertyNotFound", "PropertyNotSupported"};
  const auto index = static_cast<std::size_t>(status);
  std::string text = index < sizeof kNames / sizeof kNames[0] ? kNames[index] : "unknown GDI+ status";
  if (status == Gdiplus::Win32Error) text += ": " + win32::ErrorText(GetLastError());
  return base::MakeOsError(operation, static_cast<std::int64_t>(status), text);
}

struct ScreenDc {
  HDC dc = GetDC(nullptr);
  ~ScreenDc() {
    if (dc != nullptr) ReleaseDC(nullptr, dc);
  }
};

struct MemoryDc {
  HDC dc;
  explicit MemoryDc(HDC like) : dc(CreateCompatibleDC(like)) {}
  ~MemoryDc() {
    if (dc != nullptr) DeleteDC(dc);
  }
};

struct BitmapDeleter {
  void operator()(HBITMAP b) const { DeleteObject(b); }
};
using BitmapPtr = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

struct GdiplusSession {
  ULONG_PTR token = 0;
  Gdiplus::Status status;
  GdiplusSession() {
    Gdiplus::GdiplusStartupInput input;
    status = Gdiplus::GdiplusStartup(&token, &input, nullptr);
  }
  ~GdiplusSession() {
    if (status == Gdiplus::Ok) Gdiplus::GdiplusShutdown(token);
  }
};

struct GpImage {
  Gdiplus::GpBitmap* bitmap = nullptr;
  ~GpImage() {
    if (bitmap != nullptr) gp::GdipDisposeImage(bitmap);
  }
};

// A DIB section of the screen's size and depth; depths of 8 bits and less
// take the system palette as their colour table, as the screen shows it.
base::Result<BitmapPtr> MakeBitmap(HDC screen, const ScreenFormat& format) {
  std::vector<unsigned char> storage(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  auto* info = reinterpret_cast<BITMAPINFO*>(storage.data());
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = format.width;
  info->bmiHeader.biHeight = format.height;  // bottom-up, as GDI+ expects of a DIB
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = static_cast<WORD>(format.bitsPerPixel);
  info->bmiHeader.biCompression = BI_RGB;
  if (format.bitsPerPixel <= 8) {
    const UINT colours = 1u << format.bitsPerPixel;
    PALETTEENTRY entries[256] = {};
    GetSystemPaletteEntries(screen, 0, colours, entries);
    for (UINT i = 0; i < colours; ++i) {
      info->bmiColors[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    }
    info->bmiHeader.biClrUsed = colours;
  }
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) return win32::LastError("CreateDIBSection");
  return BitmapPtr(bitmap);
}

base::Result<void> CopyScreen(HDC screen, HBITMAP bitmap, const ScreenFormat& format) {
  MemoryDc memory(screen);
  if (memory.dc == nullptr) return win32::LastError("CreateCompatibleDC");
  HGDIOBJ old = SelectObject(memory.dc, bitmap);
  const BOOL copied = BitBlt(memory.dc, 0, 0, format.width, format.height, screen, 0, 0, SRCCOPY);
  const base::Error error = copied ? base::Error{} : win32::LastError("BitBlt");
  // GDI+ must not be given a bitmap that is still selected into a DC.
  SelectObject(memory.dc, old);
  if (!copied) return error;
  return base::Ok();
}

base::Result<CLSID> JpegEncoder() {
  UINT count = 0;
  UINT bytes = 0;
  Gdiplus::Status status = gp::GdipGetImageEncodersSize(&count, &bytes);
  if (status != Gdiplus::Ok) return GdiplusError("GdipGetImageEncodersSize", status);
  std::vector<unsigned char> storage(bytes);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(storage.data());
  if (count > 0) {
    status = gp::GdipGetImageEncoders(count, bytes, codecs);
    if (status != Gdiplus::Ok) return GdiplusError("GdipGetImageEncoders", status);
  }
  for (UINT i = 0; i < count; ++i) {
    if (IsEqualGUID(codecs[i].FormatID, kImageFormatJpeg)) return codecs[i].Clsid;
  }
  return base::MakeError(base::ErrorKind::NotSupported, "GdipGetImageEncoders", "no JPEG encoder");
}

base::Result<void> SaveJpeg(HBITMAP bitmap, const std::string& path) {
  GdiplusSession session;
  if (session.status != Gdiplus::Ok) return GdiplusError("GdiplusStartup", session.status);
  auto encoder = JpegEncoder();
  if (!encoder) return encoder.error();
  GpImage image;
  Gdiplus::Status status = gp::GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &image.bitmap);
  if (status != Gdiplus::Ok) return GdiplusError("GdipCreateBitmapFromHBITMAP", status);
  const std::u16string utf16 = text::AnsiToWide(path);
  const std::wstring wide(utf16.begin(), utf16.end());
  // A file already at the path (a capture earlier in the same second) is
  // replaced, but never removed after a failed save: only a file this call
  // created is, and creating it first (CREATE_NEW) tells which it is.
  HANDLE claimed = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool created = claimed != INVALID_HANDLE_VALUE;
  if (created) CloseHandle(claimed);
  status = gp::GdipSaveImageToFile(image.bitmap, wide.c_str(), &encoder.value(), nullptr);
  if (status != Gdiplus::Ok) {
    base::Error error = GdiplusError("GdipSaveImageToFile", status);  // before DeleteFileW sets its own error
    if (created) DeleteFileW(wide.c_str());
    return error;
  }
  return base::Ok();
}

}  // namespace

base::Result<ScreenFormat> CaptureToJpeg(const std::string& path) {
  ScreenDc screen;
  if (screen.dc == nullptr) return base::MakeError(base::ErrorKind::OsError, "GetDC", "no screen device context");
  ScreenFormat format;
  format.bitsPerPixel = GetDeviceCaps(screen.dc, BITSPIXEL);
  format.width = GetDeviceCaps(screen.dc, HORZRES);
  format.height = GetDeviceCaps(screen.dc, VERTRES);
  auto bitmap = MakeBitmap(screen.dc, format);
  if (!bitmap) return bitmap.error();
  if (auto copied = CopyScreen(screen.dc, bitmap.value().get(), format); !copied) return copied.error();
  if (auto saved = SaveJpeg(bitmap.value().get(), path); !saved) return saved.error();
  return format;
}

}  // namespace platform::screen
