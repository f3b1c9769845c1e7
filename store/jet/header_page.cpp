/*
 * Converts between a HeaderPage and the bytes of page 0. Decoding and encoding do not call
 * applyHeaderMask(), so that step is left to the caller. The password lies under a second mask
 * made from the creation date, which ties the two fields together: changing the date means writing
 * the password again. A new page is built by laying down constants and then encoding the fields
 * over them.
 */
#include "store/jet/header_page.h"

#include <cmath>
#include <cstring>

#include "store/jet/byte_io.h"

namespace tivora::jet {

namespace {
constexpr std::uint8_t kMagic[4] = {0x00, 0x01, 0x00, 0x00};
// sizeof counts the closing zero, so 16 bytes are compared and written.
constexpr char kEngineName[] = "Standard Jet DB";
constexpr std::uint8_t kMaskKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
constexpr std::uint8_t kConstant18[24] = {0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                          0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
}  // namespace

// Works in place by XOR, so a second call restores the bytes; one function both masks and unmasks.
// Bytes outside the masked range stay as they are.
void applyHeaderMask(std::uint8_t* page) {
  // RC4 with a fixed 4-byte key; the keystream is the same every time.
  std::uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
  std::uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<std::uint8_t>(j + s[i] + kMaskKey[i % 4]);
    std::swap(s[i], s[j]);
  }
  std::uint8_t a = 0, b = 0;
  for (std::size_t k = 0; k < header_offset::kMaskLength; ++k) {
    a = static_cast<std::uint8_t>(a + 1);
    b = static_cast<std::uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    // The cast wraps the index into the 256-entry table: 200 + 100 becomes 44.
    page[header_offset::kMaskStart + k] ^= s[static_cast<std::uint8_t>(s[a] + s[b])];
  }
}

// Repeats the whole days of the date as four little-endian bytes. For 36526.75 the days are 36526
// = 0x8EAE, giving AE 8E 00 00, AE 8E 00 00 and so on.
std::array<std::uint8_t, header_offset::kPasswordLength> passwordMask(double creationDate) {
  std::array<std::uint8_t, header_offset::kPasswordLength> mask{};
  // Rounds down, not towards zero: -1.5 gives -2.
  double f = std::floor(creationDate);
  std::int32_t days = 0;
  // Converting NaN or an out-of-range double to an integer is undefined, so such dates keep 0 days
  // and a mask of zeros.
  if (std::isfinite(f) && f >= -2147483648.0 && f <= 2147483647.0) days = static_cast<std::int32_t>(f);
  const auto u = static_cast<std::uint32_t>(days);
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<std::uint8_t>(u >> (8 * (i % 4)));
  return mask;
}

Status decodeHeaderPage(const std::uint8_t* page, HeaderPage* out) {
  if (std::memcmp(page + header_offset::kMagic, kMagic, 4) != 0 ||
      std::memcmp(page + header_offset::kEngineName, kEngineName, sizeof kEngineName) != 0) {
    return Status::notJet4("not a Jet database (no \"Standard Jet DB\" signature)");
  }
  // Filled locally, so a rejected version leaves *out untouched.
  HeaderPage h;
  h.version = page[header_offset::kVersion];
  if (h.version == kVersionJet3) return Status::notJet4("Jet 3 database (Access 97); only Jet 4 is supported");
  if (h.version != kVersionJet4) {
    return Status::notJet4("database version " + std::to_string(h.version) +
                           " (Access 2007 or later); only Jet 4 is supported");
  }
  h.codePage = getU16(page + header_offset::kCodePage);
  h.databaseKey = getU32(page + header_offset::kDatabaseKey);
  h.sortOrder.lcid = getU16(page + header_offset::kSortOrder);
  h.sortOrder.unknown = page[header_offset::kSortOrder + 2];
  h.sortOrder.version = page[header_offset::kSortOrder + 3];
  h.creationDate = getF64(page + header_offset::kCreationDate);
  // Needs the creation date, so it must follow that read.
  const auto mask = passwordMask(h.creationDate);
  std::uint8_t pw[header_offset::kPasswordLength];
  bool any = false;
  for (std::size_t i = 0; i < sizeof pw; ++i) {
    pw[i] = page[header_offset::kPassword + i] ^ mask[i];
    any = any || pw[i] != 0;
  }
  if (any) {
    // Each pair is one UTF-16 unit, low byte first: 41 00 is "A". A zero unit ends the password;
    // one that fills the field has no terminator.
    for (std::size_t i = 0; i + 1 < sizeof pw; i += 2) {
      char16_t c = static_cast<char16_t>(pw[i] | (pw[i + 1] << 8));
      if (c == 0) break;
      h.password.push_back(c);
    }
  }
  *out = std::move(h);
  return Status::ok();
}

// Overwrites only the fields it knows, so an existing page keeps its other bytes.
void encodeHeaderPage(const HeaderPage& header, std::uint8_t* page) {
  page[header_offset::kVersion] = header.version;
  putU16(page + header_offset::kCodePage, header.codePage);
  putU32(page + header_offset::kDatabaseKey, header.databaseKey);
  putU16(page + header_offset::kSortOrder, header.sortOrder.lcid);
  page[header_offset::kSortOrder + 2] = header.sortOrder.unknown;
  page[header_offset::kSortOrder + 3] = header.sortOrder.version;
  putF64(page + header_offset::kCreationDate, header.creationDate);
  // Without the date mask in the password area, readers would find a
  // garbage password; the mask goes in even when there is none.
  const auto mask = passwordMask(header.creationDate);
  // For the password "A" the bytes before masking are 41 00 and then zeros, which give
  // decodeHeaderPage() its end mark.
  for (std::size_t i = 0; i < header_offset::kPasswordLength; ++i) {
    std::uint8_t b = 0;
    const std::size_t unit = i / 2;
    if (unit < header.password.size() && unit < header_offset::kPasswordLength / 2) {
      b = static_cast<std::uint8_t>(header.password[unit] >> (8 * (i % 2)));
    }
    page[header_offset::kPassword + i] = b ^ mask[i];
  }
}

// Needs 4096 writable bytes and wipes them first.
void initHeaderPage(const HeaderPage& header, std::uint8_t* page) {
  std::memset(page, 0, 4096);
  std::memcpy(page + header_offset::kMagic, kMagic, 4);
  std::memcpy(page + header_offset::kEngineName, kEngineName, sizeof kEngineName);
  std::memcpy(page + header_offset::kMaskStart, kConstant18, sizeof kConstant18);
  const std::uint8_t unknown6A[4] = {0xA6, 0x11, 0x00, 0x00};
  std::memcpy(page + header_offset::kUnknown6A, unknown6A, 4);
  const std::uint8_t at98[8] = {0x54, 0x06, 0x00, 0x00, '4', '.', '0', 0x00};
  std::memcpy(page + 0x98, at98, sizeof at98);
  // 256 words of 2 bytes from 0xE00 end exactly at 0x1000, the end of the page.
  for (std::size_t i = 0; i < 256; ++i) putU16(page + 0xE00 + 2 * i, i == 0 ? 0x0101 : 0x0100);
  // Comes last, since the memset above would clear the fields.
  encodeHeaderPage(header, page);
}

}  // namespace tivora::jet
