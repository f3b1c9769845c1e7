#include "store/source_store.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/process_slot.h"
#include "store/jet/store_template.h"

namespace tivora {

namespace {
constexpr int kStoreSlot = 0;
constexpr int kExchangeSlot = 1;
}  // namespace

DbConnection& SourceStore() { return processSlot<DbConnection, kStoreSlot>().get(); }
DbConnection& ExchangeConnection() { return processSlot<DbConnection, kExchangeSlot>().get(); }

void bindStoreConnections(DbConnection* store, DbConnection* exchange) {
  processSlot<DbConnection, kStoreSlot>().bind(store);
  processSlot<DbConnection, kExchangeSlot>().bind(exchange);
}

std::vector<std::uint8_t> StoreTemplate() { return jet::storeTemplateBytes(); }

namespace {

bool writeInPlace(const std::string& target, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(target.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool flushed = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  return std::fclose(f) == 0 && written && flushed;
}

}  // namespace

bool writeStoreTemplate(const std::string& path) {
  const std::vector<std::uint8_t> bytes = StoreTemplate();
  if (bytes.empty()) return false;
  // Written beside the target and renamed over it, so that a crash never
  // leaves a half-written database that would then count as existing.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return writeInPlace(path, bytes);  // a folder we may not add files to
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == bytes.size() && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void ensureStoreFile(const std::string& path) {
  struct stat st {};
  // Anything at the path, a folder too, counts as existing: it is never
  // replaced.
  if (::lstat(path.c_str(), &st) == 0) return;
  writeStoreTemplate(path);
}

bool openSourceStore(DbConnection& connection, const std::string& path) {
  return connection.OpenAccessFile(path);
}

bool openSourceStore(const std::string& path) { return openSourceStore(SourceStore(), path); }

}  // namespace tivora
