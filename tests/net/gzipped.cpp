/*
 * Compresses a whole buffer in memory with a single zlib deflate call.
 */
#include "tests/net/gzipped.h"

#include <zlib.h>

namespace tivora::nettest {

std::string gzipped(std::string_view plain) {
  z_stream z{};
  // Adding 16 to the 15 window bits selects a gzip wrapper instead of zlib's.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // Sized after the init, whose settings the bound uses, so one Z_FINISH call can complete.
  std::string out(deflateBound(&z, plain.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace tivora::nettest
