#include "common/gbk.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>

#include <vector>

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

// GBK code of every UTF-16 unit, read once from iconv: converting stored
// texts one unit at a time through a table is several times faster than
// iconv and gives the same bytes. A code below 0x100 is one byte (0x80 is
// the euro sign), kNone marks what GBK cannot hold (surrogates included).
struct GbkTable {
  static constexpr std::uint16_t kNone = 0xFFFF;
  std::vector<std::uint16_t> codes = std::vector<std::uint16_t>(0x10000, kNone);
};

GbkTable buildGbkTable() {
  GbkTable t;
  Converter cd("CP936", "UTF-16LE");
  for (char32_t u = 0; u < 0x80; ++u) t.codes[u] = static_cast<std::uint16_t>(u);
  if (!cd.ok()) return t;
  for (char32_t u = 0x80; u < 0x10000; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    char outBytes[8];
    char* ip = in;
    char* op = outBytes;
    std::size_t inLeft = 2, outLeft = sizeof outBytes;
    cd.reset();
    if (iconv(cd.get(), &ip, &inLeft, &op, &outLeft) == static_cast<std::size_t>(-1)) continue;
    const auto n = static_cast<std::size_t>(op - outBytes);
    const auto b0 = static_cast<unsigned char>(outBytes[0]);
    if (n == 1) t.codes[u] = b0;
    else if (n == 2) t.codes[u] = static_cast<std::uint16_t>((b0 << 8) | static_cast<unsigned char>(outBytes[1]));
  }
  return t;
}

const GbkTable& gbkTable() {
  static const GbkTable table = buildGbkTable();  // thread-safe first use
  return table;
}

// The UTF-16 unit of every GBK byte pair (lead 0x81..0xFE, any trail) and
// of every single byte, read once from iconv; 0 where iconv finds no
// character.
struct UnitTable {
  std::vector<char16_t> pairs = std::vector<char16_t>(126 * 256, 0);
  char16_t single[256] = {};
};

UnitTable buildUnitTable() {
  UnitTable t;
  for (unsigned b = 1; b < 0x80; ++b) t.single[b] = static_cast<char16_t>(b);
  Converter cd("UTF-16LE", "CP936");
  if (!cd.ok()) return t;
  auto one = [&](const char* in, std::size_t n) -> char16_t {
    char outBytes[8];
    char* ip = const_cast<char*>(in);
    char* op = outBytes;
    std::size_t inLeft = n, outLeft = sizeof outBytes;
    cd.reset();
    if (iconv(cd.get(), &ip, &inLeft, &op, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0 ||
        op - outBytes != 2)
      return 0;
    return static_cast<char16_t>(static_cast<unsigned char>(outBytes[0]) |
                                 (static_cast<unsigned char>(outBytes[1]) << 8));
  };
  for (unsigned b = 0x80; b < 0x100; ++b) {
    const char in[1] = {static_cast<char>(b)};
    t.single[b] = one(in, 1);
  }
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0; trail < 0x100; ++trail) {
      const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      t.pairs[(lead - 0x81) * 256 + trail] = one(in, 2);
    }
  }
  return t;
}

const UnitTable& unitTable() {
  static const UnitTable table = buildUnitTable();  // thread-safe first use
  return table;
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
  std::string out;
  appendGbkFromUtf16(utf16, out);
  return out;
}

namespace {

// `unit(i)` gives the i-th of `n` UTF-16 units.
template <typename Unit>
void appendGbkUnits(std::size_t n, Unit unit, std::string& out) {
  const GbkTable& table = gbkTable();
  const std::size_t start = out.size();
  out.resize(start + n * 2);
  char* o = out.data() + start;
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = unit(i);
    if (u < 0x80) {
      *o++ = static_cast<char>(u);
      continue;
    }
    const std::uint16_t code = table.codes[u];
    if (code == GbkTable::kNone) {
      // A valid surrogate pair is one character GBK cannot hold: one "?".
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
        const char16_t next = unit(i + 1);
        if (next >= 0xDC00 && next <= 0xDFFF) ++i;
      }
      *o++ = '?';
    } else if (code < 0x100) {
      *o++ = static_cast<char>(code);
    } else {
      *o++ = static_cast<char>(code >> 8);
      *o++ = static_cast<char>(code & 0xFF);
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
}

}  // namespace

void appendGbkFromUtf16(std::u16string_view utf16, std::string& out) {
  appendGbkUnits(utf16.size(), [&](std::size_t i) { return utf16[i]; }, out);
}

void appendGbkFromUtf16Le(const unsigned char* bytes, std::size_t units, std::string& out) {
  appendGbkUnits(
      units, [&](std::size_t i) { return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); }, out);
}

void appendGbkFromLatin1(const unsigned char* bytes, std::size_t n, std::string& out) {
  // Stored texts are mostly ASCII: find where that ends eight bytes at a time.
  std::size_t ascii = 0;
  for (std::uint64_t w = 0; ascii + 8 <= n; ascii += 8) {
    std::memcpy(&w, bytes + ascii, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (ascii < n && bytes[ascii] < 0x80) ++ascii;
  out.append(reinterpret_cast<const char*>(bytes), ascii);
  if (ascii < n) appendGbkUnits(n - ascii, [&](std::size_t i) { return static_cast<char16_t>(bytes[ascii + i]); }, out);
}

std::u16string utf16FromGbk(std::string_view gbk) {
  const UnitTable& table = unitTable();
  std::u16string out(gbk.size(), u'\0');
  char16_t* o = out.data();
  for (std::size_t i = 0; i < gbk.size(); ++i) {
    const auto b = static_cast<unsigned char>(gbk[i]);
    if (b < 0x80) {
      *o++ = b;
    } else if (b >= 0x81 && b <= 0xFE && i + 1 < gbk.size()) {
      const char16_t u = table.pairs[(b - 0x81) * 256 + static_cast<unsigned char>(gbk[i + 1])];
      // A bad pair costs only its lead byte, so an ASCII character after it survives.
      if (u != 0) ++i;
      *o++ = u != 0 ? u : u'?';
    } else {
      *o++ = table.single[b] != 0 ? table.single[b] : u'?';
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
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
