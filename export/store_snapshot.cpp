#include "export/store_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstring>
#include <memory>
#include <thread>

#include "common/file_places.h"
#include "common/gbk.h"
#include "store/db_connection.h"
#include "store/sql/jet_source.h"

namespace tivora {
namespace {

constexpr int kAttempts = 8;
constexpr long long kCoarseTimesNs = 2'000'000'000;  // a file system keeping whole (or two) seconds
// A write stamped this long before the reading began has long ended its
// copying, so none can be half done under the reading.
constexpr long long kQuietNs = 50'000'000;
constexpr std::size_t kComparePiece = 1 << 20;

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

long long clockNs(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return nanoseconds(t);
}

bool sameStamp(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         nanoseconds(a.st_mtim) == nanoseconds(b.st_mtim) && nanoseconds(a.st_ctim) == nanoseconds(b.st_ctim);
}

// Whether any write after this look is sure to change the change time,
// and the last one before it is over: the time is kept to the nanosecond
// and lies well before the clock tick a write would now be stamped with,
// or it lies so far back that even a file system keeping whole seconds
// stamps a new write differently.
bool laterWritesShow(const struct stat& st) {
  const long long changed = nanoseconds(st.st_ctim);
  if (st.st_ctim.tv_nsec != 0 && changed + kQuietNs < clockNs(CLOCK_REALTIME_COARSE)) return true;
  return clockNs(CLOCK_REALTIME) - changed >= kCoarseTimesNs;
}

StoreStatus readFailure(const std::string& path, int error) {
  return StoreStatus::fail(error == ENOENT ? StoreErrorCode::NotFound : StoreErrorCode::Other,
                           gbkFromUtf8("无法读取节目源数据库 " + path + "：" + std::strerror(error)));
}

// Reads up to `size` bytes at `offset`; the count read (short at the end).
std::size_t readAt(int fd, char* into, std::size_t size, std::size_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// The whole file as it is at this moment, held once. `unchanged` tells
// whether nothing wrote to it while it was read: its size and times the
// same before and after, which is proof when a write would have changed
// them (laterWritesShow); otherwise (a write in the last moments) a second
// pass compares it piece by piece, so that no second copy is ever held.
StoreStatus readSteadily(const std::string& path, std::string* bytes, bool* unchanged) {
  *unchanged = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return readFailure(path, errno);
  struct stat before {};
  if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
    ::close(fd);
    return StoreStatus::fail(StoreErrorCode::NotJet4, gbkFromUtf8("节目源数据库不是普通文件：" + path));
  }
  const bool provable = laterWritesShow(before);
  bytes->resize(static_cast<std::size_t>(before.st_size));
  bytes->resize(readAt(fd, bytes->data(), bytes->size(), 0));  // shrank meanwhile: the stamps differ
  struct stat after {};
  bool same = ::fstat(fd, &after) == 0 && sameStamp(before, after) && bytes->size() == static_cast<std::size_t>(after.st_size);
  if (same && !provable) {
    std::string piece(kComparePiece, '\0');
    for (std::size_t at = 0; same && at < bytes->size(); at += kComparePiece) {
      const std::size_t want = std::min(kComparePiece, bytes->size() - at);
      same = readAt(fd, piece.data(), want, at) == want && std::memcmp(piece.data(), bytes->data() + at, want) == 0;
    }
    char extra = 0;
    same = same && readAt(fd, &extra, 1, bytes->size()) == 0;
  }
  ::close(fd);
  *unchanged = same;
  return {};
}

}  // namespace

StoreStatus readStoreSnapshot(const std::string& path, StoreSnapshot* out) {
  out->records.clear();
  StoreStatus last;
  std::string first;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
    bool unchanged = false;
    if (StoreStatus s = readSteadily(path, &first, &unchanged); !s) return s;
    if (!unchanged) {
      last = StoreStatus::fail(StoreErrorCode::Locked, gbkFromUtf8("节目源数据库正在被写入，请稍后再试。"));
      continue;
    }
    std::unique_ptr<sql::DataSource> source;
    sql::SqlStatus opened = sql::openJetSnapshot(std::move(first), path, &source);
    first.clear();
    if (!opened.isOk()) {
      last = opened.toStoreStatus();
      continue;
    }
    DbConnection connection;
    connection.OpenDataSource(std::move(source));
    last = SourceRepository(connection).loadAll(&out->records);
    connection.Close();
    if (!last) {
      out->records.clear();
      continue;
    }
    std::unique_ptr<SidecarRepository> sidecar;
    out->groups = SourceGroups();
    out->groupsStatus = SidecarRepository::open(sidecarPathFor(path), SidecarRepository::OpenMode::ReadOnly, &sidecar);
    if (out->groupsStatus && sidecar) out->groupsStatus = sidecar->loadGroups(&out->groups);
    return {};
  }
  return last;
}

StoreStatus SnapshotRowSource::forEachRow(const Visitor& visit) {
  if (!snapshot_.groupsStatus) return snapshot_.groupsStatus;
  for (const SourceRecord& r : snapshot_.records) {
    ExportRowView view;
    view.name = r.name;
    view.address = r.address;
    view.time = r.time;
    view.verdict = r.verdict;
    view.group = snapshot_.groups.groupOf(r.id, r.address);
    view.id = r.id;
    visit(view);
  }
  return {};
}

}  // namespace tivora
