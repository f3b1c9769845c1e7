// Page 0: the database header.
//
//   off   size  field
//   0x00  4     00 01 00 00 (page type 0)
//   0x04  16    "Standard Jet DB" + NUL
//   0x14  1     version: 0 Jet 3, 1 Jet 4, 2+ ACE (2007 and later)
//   0x18  128   masked region (RC4, key C7 DA 39 6B); decoded layout:
//     0x18  24    constant 00 01 00 00 01 01 00 00 02 00 00 00 03 00 ... 05 00 00 00
//     0x3C  2     default code page
//     0x3E  4     database key; non-zero = every other page RC4-encrypted
//     0x42  40    password (UTF-16LE) XOR mask; mask = floor(creation date) as
//                 4 LE bytes repeated; all zero after un-masking = no password
//     0x6A  4     unknown (A6 11 00 00 in most files)
//     0x6E  4     default sort order: uint16 LCID, 1 unknown byte, 1 version byte
//     0x72  8     creation date (OLE automation double)
//   0x98  4     54 06 00 00 (unmasked, unknown)
//   0x9C  4     "4.0" + NUL
//   0xE00 512   256 uint16 words 0x0101, 0x0100, 0x0100, ...
//
// The pager removes the mask on read and applies it on write, so the
// functions here take and give unmasked page bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "store/jet/status.h"

namespace tivora::jet {

namespace header_offset {
constexpr std::size_t kMagic = 0x00;
constexpr std::size_t kEngineName = 0x04;
constexpr std::size_t kVersion = 0x14;
constexpr std::size_t kMaskStart = 0x18;
constexpr std::size_t kMaskLength = 128;
constexpr std::size_t kCodePage = 0x3C;
constexpr std::size_t kDatabaseKey = 0x3E;
constexpr std::size_t kPassword = 0x42;
constexpr std::size_t kPasswordLength = 40;
constexpr std::size_t kUnknown6A = 0x6A;
constexpr std::size_t kSortOrder = 0x6E;
constexpr std::size_t kCreationDate = 0x72;
}  // namespace header_offset

constexpr std::uint8_t kVersionJet3 = 0;
constexpr std::uint8_t kVersionJet4 = 1;

struct SortOrder {
  std::uint16_t lcid = 1033;
  std::uint8_t unknown = 0;
  std::uint8_t version = 0;
  bool operator==(const SortOrder&) const = default;
};

struct HeaderPage {
  std::uint8_t version = kVersionJet4;
  std::uint16_t codePage = 1252;
  std::uint32_t databaseKey = 0;
  SortOrder sortOrder;
  double creationDate = 0.0;
  // The password as stored after removing the date mask (UTF-16 units);
  // empty when the database has none.
  std::u16string password;
};

// XORs the 128-byte masked region of page 0 with the RC4 keystream; applying
// it twice gives the original bytes. `page` holds at least 0x98 bytes.
void applyHeaderMask(std::uint8_t* page);

// The 40-byte mask the password area is XORed with, derived from the creation date.
std::array<std::uint8_t, header_offset::kPasswordLength> passwordMask(double creationDate);

// Checks the signature and version of an unmasked page 0 and decodes the
// fields. Jet 3 or ACE versions and foreign signatures give NotJet4. A
// non-zero database key is decoded (not rejected here; Database refuses it).
Status decodeHeaderPage(const std::uint8_t* page, HeaderPage* out);

// Fills a whole unmasked page 0 for a new database: the constant bytes real
// files carry, then the fields of `header` (with the password area masked by
// the creation date even when there is no password).
void initHeaderPage(const HeaderPage& header, std::uint8_t* page);

// Rewrites only the fields of `header` in an existing unmasked page 0,
// keeping every other byte.
void encodeHeaderPage(const HeaderPage& header, std::uint8_t* page);

}  // namespace tivora::jet
