#include "common/gbk.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace tivora {
namespace {

// One open converter per direction and thread: iconv_t is not thread-safe
// and opening one per call is slow.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }
  void reset() const { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t cd_;
};

// Length of the UTF-8 sequence that starts with byte b, 1 for a stray byte.
std::size_t utf8SequenceLength(unsigned char b) {
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC2) return 2;
  return 1;
}

// Runs `cd` over `in`, appending to `out`. When the input holds something the
// target cannot take, `skip` says how many input bytes to drop, and
// `replacement` (already in the target encoding) is written in their place.
template <typename Skip>
void convert(const Converter& cd, const char* inData, std::size_t inSize, std::string& out,
             std::string_view replacement, Skip skip) {
  if (!cd.ok()) {
    out.append(inData, inSize);  // cannot happen with glibc; keep the bytes rather than lose them
    return;
  }
  cd.reset();
  char* in = const_cast<char*>(inData);
  std::size_t inLeft = inSize;
  char buffer[4096];
  while (inLeft > 0) {
    char* o = buffer;
    std::size_t oLeft = sizeof buffer;
    const std::size_t r = iconv(cd.get(), &in, &inLeft, &o, &oLeft);
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    if (r != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: an unconvertible or cut-off sequence.
    std::size_t n = skip(reinterpret_cast<const unsigned char*>(in), inLeft);
    if (n == 0 || n > inLeft) n = inLeft;
    in += n;
    inLeft -= n;
    out.append(replacement);
    cd.reset();
  }
  char* o = buffer;
  std::size_t oLeft = sizeof buffer;
  iconv(cd.get(), nullptr, nullptr, &o, &oLeft);
  out.append(buffer, static_cast<std::size_t>(o - buffer));
}

const Converter& gbkToUtf8() {
  thread_local Converter c("UTF-8", "CP936");
  return c;
}
const Converter& utf8ToGbk() {
  thread_local Converter c("CP936", "UTF-8");
  return c;
}
const Converter& utf16ToGbk() {
  thread_local Converter c("CP936", "UTF-16LE");
  return c;
}
const Converter& gbkToUtf16() {
  thread_local Converter c("UTF-16LE", "CP936");
  return c;
}

std::size_t skipGbk(const unsigned char* p, std::size_t left) {
  // A lead byte with a bad trail byte: drop only the lead, so an ASCII
  // character after it survives.
  (void)p;
  (void)left;
  return 1;
}

std::size_t skipUtf8(const unsigned char* p, std::size_t left) {
  const std::size_t n = utf8SequenceLength(p[0]);
  for (std::size_t i = 1; i < n && i < left; ++i) {
    if ((p[i] & 0xC0) != 0x80) return i;  // malformed: drop the broken prefix only
  }
  return n < left ? n : left;
}

std::size_t skipUtf16(const unsigned char* p, std::size_t left) {
  if (left < 2) return left;
  const unsigned unit = p[0] | (p[1] << 8);
  // A valid surrogate pair that GBK cannot hold counts as one character.
  if (unit >= 0xD800 && unit <= 0xDBFF && left >= 4) {
    const unsigned next = p[2] | (p[3] << 8);
    if (next >= 0xDC00 && next <= 0xDFFF) return 4;
  }
  return 2;
}

std::u16string unitsFromBytes(const std::string& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return units;
}

std::string bytesFromUnits(std::u16string_view units) {
  std::string bytes(units.size() * 2, '\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return bytes;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string gbkFromUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  convert(utf8ToGbk(), utf8.data(), utf8.size(), out, "?", skipUtf8);
  return out;
}

std::string utf8FromGbk(std::string_view gbk) {
  std::string out;
  out.reserve(gbk.size() + gbk.size() / 2);
  convert(gbkToUtf8(), gbk.data(), gbk.size(), out, "?", skipGbk);
  return out;
}

std::string gbkFromUtf16(std::u16string_view utf16) {
  const std::string bytes = bytesFromUnits(utf16);
  std::string out;
  out.reserve(utf16.size() * 2);
  convert(utf16ToGbk(), bytes.data(), bytes.size(), out, "?", skipUtf16);
  return out;
}

std::u16string utf16FromGbk(std::string_view gbk) {
  std::string bytes;
  bytes.reserve(gbk.size() * 2);
  convert(gbkToUtf16(), gbk.data(), gbk.size(), bytes, std::string_view("?\0", 2), skipGbk);
  return unitsFromBytes(bytes);
}

std::u16string utf16FromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = utf8SequenceLength(b);
    char32_t c = 0xFFFD;
    std::size_t used = 1;
    if (n == 1) {
      if (b < 0x80) c = b;
    } else if (i + n <= s.size()) {
      char32_t v = b & (0xFF >> (n + 1));
      bool good = true;
      for (std::size_t k = 1; k < n; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) {
          good = false;
          used = k;
          break;
        }
        v = (v << 6) | (t & 0x3F);
      }
      const char32_t minimum = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
      if (good && v >= minimum && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        c = v;
        used = n;
      } else if (good) {
        used = n;
      }
    } else {
      used = s.size() - i;
    }
    i += used;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string utf8FromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() * 3);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

}  // namespace tivora
