#include "export/store_state.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "common/file_places.h"
#include "store/db_connection.h"

namespace tivora {
namespace {

constexpr std::int64_t kSettleNanoseconds = 2'000'000'000;

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t nowNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

// `emptyIsNone`: a file of no bytes counts as missing (a write-ahead log
// that was emptied says nothing more than one that was removed).
StoreState stateOf(const std::string& path, bool emptyIsNone) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {"none;", true};
    return {};
  }
  if (emptyIsNone && st.st_size == 0) return {"none;", true};
  const std::int64_t modified = nanoseconds(st.st_mtim), changed = nanoseconds(st.st_ctim);
  StoreState s;
  s.key = std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' +
          std::to_string(modified) + ':' + std::to_string(changed) + ';';
  const std::int64_t latest = modified > changed ? modified : changed;
  // A time ahead of the clock is no more settled than a recent one.
  s.settled = nowNanoseconds() - latest >= kSettleNanoseconds;
  return s;
}

}  // namespace

StoreState operator+(const StoreState& a, const StoreState& b) {
  if (a.key.empty() || b.key.empty()) return {};
  return {a.key + b.key, a.settled && b.settled};
}

StoreState fileState(const std::string& path) { return stateOf(path, false); }

StoreState sidecarState(const std::string& sidecarPath) {
  return stateOf(sidecarPath, false) + stateOf(sidecarPath + "-wal", true);
}

StoreState storeFileState(const std::string& storePath) {
  return fileState(storePath) + sidecarState(sidecarPathFor(storePath));
}

StoreState connectionState(const DbConnection& connection) {
  // The count first: a path read after it belongs to the same opening or a
  // later one, and a later one has moved the count for the next look.
  const std::uint64_t changes = connection.changeCount();
  const std::string path = connection.filePath();
  StoreState s{"changes " + std::to_string(changes) + ';', true};
  if (path.empty()) return s;
  return s + sidecarState(sidecarPathFor(path));
}

}  // namespace tivora
