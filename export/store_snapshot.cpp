#include "export/store_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// The whole file as it is at this moment (as far as one read goes).
StoreStatus readOnce(const std::string& path, std::string* bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    return StoreStatus::fail(e == ENOENT ? StoreErrorCode::NotFound : StoreErrorCode::Other,
                             gbkFromUtf8("无法读取节目源数据库 " + path + "：" + std::strerror(e)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return StoreStatus::fail(StoreErrorCode::NotJet4, gbkFromUtf8("节目源数据库不是普通文件：" + path));
  }
  bytes->resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = ::pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // shrank meanwhile: the comparison catches it
    done += static_cast<std::size_t>(n);
  }
  bytes->resize(done);
  ::close(fd);
  return {};
}

}  // namespace

StoreStatus readStoreSnapshot(const std::string& path, StoreSnapshot* out) {
  out->records.clear();
  StoreStatus last;
  std::string first, second;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
    if (StoreStatus s = readOnce(path, &first); !s) return s;
    if (StoreStatus s = readOnce(path, &second); !s) return s;
    if (first != second) {
      last = StoreStatus::fail(StoreErrorCode::Locked, gbkFromUtf8("节目源数据库正在被写入，请稍后再试。"));
      continue;
    }
    second.clear();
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
    out->groupsStatus = SidecarRepository::open(sidecarPathFor(path), SidecarRepository::OpenMode::ExistingOnly, &sidecar);
    if (out->groupsStatus && sidecar) out->groupsStatus = sidecar->loadGroups(&out->groups);
    out->extras = PlaylistExtrasTable();
    if (out->groupsStatus && sidecar) out->groupsStatus = sidecar->loadPlaylistExtras(&out->extras);
    return {};
  }
  return last;
}

StoreStatus SnapshotRowSource::forEachRow(const Visitor& visit) {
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
