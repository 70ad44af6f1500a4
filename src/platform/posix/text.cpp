// UTF-16 <-> UTF-8, the narrow encoding of the Linux build.
#include "platform/text.h"

#include "platform/posix/utf8.h"

namespace platform::posix {

// Converts between UTF-16 and UTF-8 one code point at a time and never fails: input that the
// decoders recognise as malformed becomes U+FFFD and the conversion goes on. WideToAnsi joins
// surrogate pairs and hands each code point to AppendUtf8, which picks one to four bytes by its
// size. AnsiToWide goes the other way and splits code points above U+FFFF into pairs.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace platform::posix

namespace platform::text {

std::string WideToAnsi(const std::u16string& wide) {
  std::string out;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra
      // increment skips the second half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    posix::AppendUtf8(out, cp);
  }
  return out;
}

// The narrow encoding of the Linux build is UTF-8 itself.
std::string WideToUtf8(const std::u16string& wide) { return WideToAnsi(wide); }

std::u16string AnsiToWide(const std::string& narrow) {
  std::u16string out;
  std::size_t i = 0;
  while (i < narrow.size()) {
    auto b = static_cast<unsigned char>(narrow[i]);
    // Stays in force for a byte that can't start a sequence, such as a stray continuation byte;
    // just that byte is consumed.
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
    }
    if (len > 1) {
      // The sequence is cut off by the end of the text. Only its first byte is consumed, so E2 82
      // at the end gives two U+FFFD.
      if (i + len > narrow.size()) {
        cp = 0xFFFD;
        len = 1;
      } else {
        for (std::size_t k = 1; k < len; ++k) {
          auto c = static_cast<unsigned char>(narrow[i + k]);
          if ((c & 0xC0) != 0x80) {
            cp = 0xFFFD;
            // Resumes at the byte that broke the sequence, so it isn't lost: E2 41 42 gives
            // U+FFFD, "A", "B".
            len = k;
            break;
          }
          cp = (cp << 6) | (c & 0x3F);
        }
      }
    }
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      // U+1F600 leaves 0xF600, whose upper 10 bits 0x3D give D83D and lower 10 bits 0x200 give
      // DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp);
    }
    i += len;
  }
  return out;
}

}  // namespace platform::text
