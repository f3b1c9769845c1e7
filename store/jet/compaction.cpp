#include "store/jet/compaction.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "store/jet/database.h"
#include "store/jet/integrity.h"
#include "store/jet/store_template.h"
#include "store/jet/table.h"
#include "store/jet/table_writer.h"

namespace tivora::jet {

namespace {

// Rows copied between commits: the pager's cache holds the pages of one
// batch, however large the table.
constexpr std::uint64_t kRowsPerCommit = 5000;

Status systemFailure(const std::string& what, const std::string& path) {
  const int e = errno;
  return Status::ioError(what + " " + path + ": " + std::strerror(e), e);
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Status writeAll(int fd, const std::vector<std::uint8_t>& bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return systemFailure("cannot write", path);
    done += static_cast<std::size_t>(n);
  }
  return Status::ok();
}

constexpr const char* kCopyMark = ".compact-";
constexpr std::size_t kCopyTagLength = 6;  // mkstemp's XXXXXX

// The path a link leads to; the path itself when it leads nowhere.
std::string realPathOf(const std::string& givenPath) {
  std::string path = givenPath;
  if (char* real = ::realpath(givenPath.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  return path;
}

// Whether `name` is what FreshCopy names a copy of the file `base`.
bool isCopyName(const std::string& name, const std::string& base) {
  const std::string prefix = base + kCopyMark;
  if (name.size() != prefix.size() + kCopyTagLength || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// A copy is made with the template's bytes first: cut off, it is empty or
// begins as a Jet file.
bool looksLikeCopy(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size == 0) return true;
  static const char kStart[] = "\x00\x01\x00\x00Standard Jet DB";
  constexpr std::size_t kStartLength = sizeof kStart - 1;
  char head[kStartLength] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const ssize_t n = ::pread(fd, head, kStartLength, 0);
  ::close(fd);
  return n == static_cast<ssize_t>(kStartLength) && std::memcmp(head, kStart, kStartLength) == 0;
}

// The copy beside the file; removed again unless it took the file's place.
class FreshCopy {
 public:
  explicit FreshCopy(const std::string& path) : path_(path + kCopyMark + "XXXXXX") {}
  ~FreshCopy() {
    if (made_ && !kept_) ::unlink(path_.c_str());
  }
  FreshCopy(const FreshCopy&) = delete;
  FreshCopy& operator=(const FreshCopy&) = delete;

  // Creates it with the store template's bytes and the old file's mode.
  Status create(mode_t mode) {
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) return systemFailure("cannot create", path_);
    made_ = true;
    Status s = writeAll(fd, storeTemplateBytes(), path_);
    if (s.isOk() && ::fchmod(fd, mode & 07777) != 0) s = systemFailure("cannot set the mode of", path_);
    if (s.isOk() && ::fsync(fd) != 0) s = systemFailure("cannot sync", path_);
    ::close(fd);
    return s;
  }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool made_ = false;
  bool kept_ = false;
};

// Copies every row of the source table from `from` into the fresh file.
Status copyRows(Table& from, const std::string& freshPath, std::uint64_t* rows) {
  std::unique_ptr<Database> to;
  TIVORA_JET_TRY(Database::open(freshPath, OpenMode::ReadWrite, &to));
  std::unique_ptr<TableWriter> writer;
  TIVORA_JET_TRY(TableWriter::open(*to, kSourceTableName, &writer));
  if (writer->def().columns.size() != from.def().columns.size()) {
    return Status::notSupported("the table's columns differ from the store template's");
  }
  Status failure;
  std::uint64_t copied = 0;
  TIVORA_JET_TRY(from.scan([&](const Row& row) {
    std::int64_t id = 0;
    failure = writer->insert(row.values, &id);
    if (failure.isOk() && ++copied % kRowsPerCommit == 0) failure = writer->commit();
    return failure.isOk();
  }));
  TIVORA_JET_TRY(failure);
  TIVORA_JET_TRY(writer->skipAutoNumbersTo(from.def().autoNumber));
  TIVORA_JET_TRY(writer->commit());
  writer.reset();
  TIVORA_JET_TRY(to->close());
  *rows = copied;
  return Status::ok();
}

// The fresh file checks clean and holds `rows` rows.
Status checkCopy(const std::string& freshPath, std::uint64_t rows) {
  std::unique_ptr<Database> db;
  TIVORA_JET_TRY(Database::open(freshPath, OpenMode::ReadOnly, &db));
  IntegrityReport report;
  TIVORA_JET_TRY(checkIntegrity(*db, &report));
  if (!report.ok()) return Status::corruption(report.faults[0].page.value_or(0), report.faults[0].toString());
  for (const TableSummary& t : report.tables) {
    if (t.name == kSourceTableName && t.liveRows != rows) {
      return Status::corruption(0, "the copy holds " + std::to_string(t.liveRows) + " rows, not " +
                                       std::to_string(rows));
    }
  }
  return Status::ok();
}

void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

int removeCompactionLeftovers(const std::string& givenPath) {
  // Copies are made beside the file a link leads to.
  const std::string path = realPathOf(givenPath);
  const std::string folder = folderOf(path);
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    if (isCopyName(entry->d_name, base)) found.push_back(folder + "/" + entry->d_name);
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& copy : found) {
    if (looksLikeCopy(copy) && ::unlink(copy.c_str()) == 0) ++removed;
  }
  return removed;
}

Status compactStoreFile(const std::string& givenPath, CompactionResult* result) {
  *result = {};
  // Through a link, the file it leads to is the one replaced.
  const std::string path = realPathOf(givenPath);
  // Opened for writing only to hold its lock until the copy has replaced
  // it; nothing is written to it (dropped without close()).
  std::unique_ptr<Database> old;
  TIVORA_JET_TRY(Database::open(path, OpenMode::ReadWrite, &old));
  removeCompactionLeftovers(path);
  // The copy holds the source table alone; a file with more would lose them.
  const std::vector<std::u16string> tables = old->userTableNames();
  if (tables.size() != 1 || tables[0] != kSourceTableName) {
    return Status::notSupported("the file holds other tables than the source table");
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return systemFailure("cannot read the size of", path);
  result->bytesBefore = static_cast<std::uint64_t>(st.st_size);
  std::unique_ptr<Table> table;
  TIVORA_JET_TRY(old->openTable(kSourceTableName, &table));

  FreshCopy fresh(path);
  TIVORA_JET_TRY(fresh.create(st.st_mode));
  std::uint64_t rows = 0;
  TIVORA_JET_TRY(copyRows(*table, fresh.path(), &rows));
  if (Status checked = checkCopy(fresh.path(), rows); !checked.isOk()) {
    result->copyFailedCheck = true;
    return checked;
  }
  struct stat copied {};
  if (::stat(fresh.path().c_str(), &copied) != 0) return systemFailure("cannot read the size of", fresh.path());
  if (::rename(fresh.path().c_str(), path.c_str()) != 0) return systemFailure("cannot replace", path);
  fresh.keep();
  result->bytesAfter = static_cast<std::uint64_t>(copied.st_size);
  result->rows = rows;
  // The rename is done and the copy durable; a folder that cannot be
  // synced only leaves the rename at risk in a crash, so it is no failure.
  syncFolder(folderOf(path));
  return Status::ok();
}

}  // namespace tivora::jet
