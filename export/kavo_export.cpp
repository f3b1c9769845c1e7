/*
 * Writes the taken rows into a new store file and swaps it in for the target only when it is
 * complete. runKavoExportToFile copies the rows out of the source, writes the template to a work
 * file beside the target, has fillWorkFile append the rows through the exchange connection, then
 * lets moveIntoPlace rename the file. Each step runs only while outcome.status is good, so the
 * first failure carries its reason to the one failure branch near the end.
 */
#include "export/kavo_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/file_io.h"
#include "common/system_error_text.h"
#include "common/gbk.h"
#include "common/text_rules.h"
#include "store/db_connection.h"
#include "store/source_repository.h"
#include "store/source_store.h"

namespace tivora {

namespace {

// Counts within the process; together with the process ID it gives two exports to the same target
// different work files, such as a.KVB.new-4321-0 and a.KVB.new-4321-1.
std::atomic<unsigned> nextWorkFile{0};

void show(const ExportStatusSink& status, const char* utf8, const std::string& gbkTail = {}) {
  if (status) status(gbkFromUtf8(utf8) + gbkTail);
}

// Refused access and a read-only file system become ReadOnly, a full disk or a used-up quota
// DiskFull, so that a caller can tell these from the rest, which is Other.
StoreStatus systemFailure(const char* what, const std::string& file, int err) {
  const StoreErrorCode code = (err == EACCES || err == EPERM || err == EROFS) ? StoreErrorCode::ReadOnly
                              : (err == ENOSPC || err == EDQUOT)               ? StoreErrorCode::DiskFull
                                                                               : StoreErrorCode::Other;
  return StoreStatus::fail(code, fileFailureText(what, file, err));
}

// "/a/x.KVB" gives "/a", "/x.KVB" gives "/", and a bare "x.KVB" gives ".", the current directory.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Puts the finished work file in place of the target: the target's
// permission bits (when it exists) carried over, the rename made durable.
StoreStatus moveIntoPlace(const std::string& work, const std::string& target) {
  const std::string& from = work;
  const std::string& to = target;
  struct stat old {};
  // Done before the rename, so that the file already has the bits when it appears under the
  // target's name; the mask drops the file type that st_mode also holds.
  if (::stat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::chmod(from.c_str(), old.st_mode & 07777);
  // The rename swaps the file in one step, which needs both names on one file system; lying beside
  // the target, the work file meets that.
  if (::rename(from.c_str(), to.c_str()) != 0) return systemFailure("无法替换", target, errno);
  const int dir = ::open(directoryOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// Opens the exchange connection on the work file, appends, saves and
// closes, all under one hold of the connection.
StoreStatus fillWorkFile(DbConnection& exchange, const std::string& work, const std::vector<NewSource>& records,
                         const std::function<bool()>& stopRequested, bool* connectionFailed) {
  ConnectionJob hold(exchange);
  // The connection may still be open on an earlier file, and must let go of it before it opens the
  // work file.
  if (exchange.IsOpen()) exchange.Close();
  if (!exchange.OpenAccessFile(work)) {
    *connectionFailed = true;
    return exchange.LastError();
  }
  StoreStatus s = SourceRepository(exchange).appendAllFields(records, stopRequested);
  // The close writes the file's last pages; its failure counts as much as
  // an append's.
  const bool closed = exchange.Close();
  // A failed append keeps its own reason; the close's error is taken only when the append went
  // well.
  if (s && !closed) s = exchange.LastError();
  return s;
}

}  // namespace

std::string kavoExportFileName(std::string_view path) {
  std::string name(path);
  name += ".KVB";
  return name;
}

ExportOutcome runKavoExport(ExportRowSource& source, const ExportFilter& filter, const std::string& path,
                           DbConnection& exchange, const ExportStatusSink& status,
                           const std::function<bool()>& stopRequested) {
  return runKavoExportToFile(source, filter, kavoExportFileName(path), exchange, status, stopRequested);
}

ExportOutcome runKavoExportToFile(ExportRowSource& source, const ExportFilter& filter, const std::string& file,
                                 DbConnection& exchange, const ExportStatusSink& status,
                                 const std::function<bool()>& stopRequested) {
  show(status, "正在导出节目源请耐心等待.....");
  ExportOutcome outcome;
  outcome.file = file;

  std::vector<NewSource> records;
  records.reserve(source.rowCountHint());
  long long withExtras = 0;  // rows whose playlist attributes the exchange layout cannot hold
  // The texts are copied because the views end with the visit. The database work waits until the
  // walk is over, so the source is not held during it.
  outcome.status = source.forEachRow([&](const ExportRowView& row) {
    if (!exportTakesRow(filter, row)) return;
    if (const PlaylistExtrasTable* table = source.playlistExtras(); table && table->find(row.id, row.address)) {
      ++withExtras;
    }
    NewSource& r = records.emplace_back();
    r.name = row.name;
    r.address = row.address;
    r.time = row.time;
    r.verdict = row.verdict;
  });

  const std::string work = outcome.file + ".new-" + std::to_string(::getpid()) + "-" +
                           std::to_string(nextWorkFile.fetch_add(1));
  bool workWritten = false;
  // Asked once after the walk, before anything is on disk; the same function is then handed on to
  // the append.
  if (outcome.status && stopRequested && stopRequested()) {
    outcome.status = StoreStatus::fail(StoreErrorCode::Other, gbkFromUtf8("操作已取消。"));
  }
  if (outcome.status) {
    const std::vector<std::uint8_t> bytes = StoreTemplate();
    FileError error;
    workWritten = replaceFileContents(
        work, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &error);
    if (!workWritten) {
      outcome.status = error.systemError != 0 ? systemFailure("无法写入", work, error.systemError)
                                              : StoreStatus::fail(StoreErrorCode::Other, gbkFromUtf8(error.text));
    }
  }
  if (outcome.status) {
    outcome.status = fillWorkFile(exchange, work, records, stopRequested, &outcome.connectionFailed);
  }
  if (outcome.status) outcome.status = moveIntoPlace(work, outcome.file);

  if (!outcome.status) {
    if (workWritten) ::unlink(work.c_str());
    outcome.rows = 0;
    show(status, "小Kavo格式 节目源导出失败！错误信息:", outcome.status.text());
    return outcome;
  }
  outcome.rows = static_cast<long long>(records.size());
  std::string done = exportDoneText(outcome.rows, outcome.file, "Kavo格式");
  if (withExtras != 0) {
    // Said, not lost silently: the exchange file keeps the table's four texts only.
    done += gbkFromUtf8(" 其中") + formatInteger(withExtras) +
            gbkFromUtf8("条节目源的播放列表属性(台标、编号、请求头等)不在.KVB文件中，导出为m3u可保留。");
  }
  if (status) status(done);
  return outcome;
}

}  // namespace tivora
