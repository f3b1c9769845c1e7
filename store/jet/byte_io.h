// Little-endian field access on page bytes. Callers check bounds first.
#pragma once

#include <cstdint>
#include <cstring>

namespace tivora::jet {

// Builds the number from single bytes, lowest first, so neither the host's byte order nor the
// pointer's alignment matters: bytes 34 12 give 0x1234.
inline std::uint16_t getU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t getU24(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16);
}
// Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
// would not fit after shifting by 24.
inline std::uint32_t getU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t getU64(const std::uint8_t* p) {
  // The high half must be 64 bits wide before the shift, since shifting a 32-bit value by 32 is
  // undefined.
  return static_cast<std::uint64_t>(getU32(p)) | (static_cast<std::uint64_t>(getU32(p + 4)) << 32);
}
inline double getF64(const std::uint8_t* p) {
  std::uint64_t u = getU64(p);
  double d;
  // Copying the bits avoids reading an integer through a double pointer, which the aliasing rules
  // forbid.
  std::memcpy(&d, &u, sizeof d);
  return d;
}
inline float getF32(const std::uint8_t* p) {
  std::uint32_t u = getU32(p);
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

inline void putU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
// Bits above the lowest 24 are dropped: 0x01234567 is stored as 67 45 23.
inline void putU24(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
}
inline void putU32(std::uint8_t* p, std::uint32_t v) {
  putU16(p, static_cast<std::uint16_t>(v));
  putU16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void putU64(std::uint8_t* p, std::uint64_t v) {
  putU32(p, static_cast<std::uint32_t>(v));
  putU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void putF64(std::uint8_t* p, double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  putU64(p, u);
}
inline void putF32(std::uint8_t* p, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  putU32(p, u);
}

}  // namespace tivora::jet
