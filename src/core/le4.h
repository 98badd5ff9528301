// Little-endian integers of the file formats. Every format reads and writes its numbers
// through these helpers, never by casting a structure onto the bytes.
#ifndef VEXA_CORE_LE4_H
#define VEXA_CORE_LE4_H

#include <cstdint>

namespace vexa {

inline uint16_t le4_get16(const void *p) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t le4_get32(const void *p) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline void le4_put16(void *p, uint16_t v) {
  unsigned char *b = static_cast<unsigned char *>(p);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
}

inline void le4_put32(void *p, uint32_t v) {
  unsigned char *b = static_cast<unsigned char *>(p);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
  b[2] = static_cast<unsigned char>(v >> 16);
  b[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace vexa

#endif
