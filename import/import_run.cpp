#include "import/import_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/file_io.h"
#include "common/gbk.h"
#include "common/system_error_text.h"
#include "common/text_rules.h"
#include "common/uptime.h"
#include "import/playlist_reader.h"
#include "import/source_text.h"
#include "store/db_connection.h"
#include "store/sidecar/sidecar_upkeep.h"

namespace tivora {
namespace {

std::string decimal(int value) { return formatInteger(value); }

// The local time's added-time text, worked out once per second: a run of
// many rows would otherwise ask the time zone for every row.
class AddedTimeClock {
 public:
  // The reference stays good until a later call rewrites the text, so callers that keep it must
  // copy it. The empty test covers the first call.
  const std::string& now() {
    const std::time_t t = std::time(nullptr);
    if (t != last_ || text_.empty()) {
      last_ = t;
      std::tm local{};
      localtime_r(&t, &local);
      text_ = formatAddedTime(local);
    }
    return text_;
  }

 private:
  std::time_t last_ = 0;
  std::string text_;
};

// The sidecar's share of a text import (the groups and what the playlist
// said of each source), written on a thread of its own while the table's
// append runs: each record goes to the sidecar as soon as the append has
// numbered it, and the sidecar's transaction is committed once the append
// has said which records the table holds. The thread is joined with the
// object; where none can be started, finish() does the writing itself.
class SidecarWriter {
 public:
  SidecarWriter(const DbConnection& store, const std::vector<NewSource>& records,
                const std::vector<std::string>& groups, PlaylistKeep* keep)
      : write_(std::make_unique<SidecarImportWrite>(store, keep ? keep->header : std::string())),
        records_(records),
        groups_(groups),
        keep_(keep),
        ids_(records.size(), 0) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // finish() writes on the caller's thread.
    }
  }
  ~SidecarWriter() {
    if (thread_.joinable()) {
      end(nullptr);
      thread_.join();
    }
  }
  SidecarWriter(const SidecarWriter&) = delete;
  SidecarWriter& operator=(const SidecarWriter&) = delete;

  // On the append's thread, in index order: record `index` got `id`.
  void numbered(std::size_t index, long long id) {
    ids_[index] = id;
    numbered_ = index + 1;
    // The writer is woken for runs of rows, not for each.
    if (numbered_ % kRun == 0) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        published_ = numbered_;
      }
      wake_.notify_all();
    }
  }

  // The append ended with `stored` (its report): what the sidecar made of
  // it, once that is committed (the sidecar's close may still run).
  StoreStatus finish(const std::vector<long long>& stored) {
    end(&stored);
    if (!thread_.joinable()) {
      run();
      return status_;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return written_; });
    return status_;
  }

 private:
  static constexpr std::size_t kRun = 256;

  void end(const std::vector<long long>* stored) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ended_) return;
      published_ = numbered_;
      stored_ = stored;
      ended_ = true;
    }
    wake_.notify_all();
  }

  // Records are taken in index order, so each gets the extras it would get
  // after the append.
  void put(std::size_t i, long long id) {
    if (keep_) taken_[i] = keep_->take(records_[i].address);
    if (status_) status_ = write_->put(id, records_[i].address, groups_[i], taken_[i]);
  }

  void run() {
    taken_.resize(records_.size());
    std::size_t done = 0;
    for (;;) {
      std::size_t ready = 0;
      bool ended = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return published_ > done || ended_; });
        ready = published_;
        ended = ended_;
      }
      for (; done < ready; ++done) put(done, ids_[done]);
      if (ended) break;
    }
    const std::vector<long long>* stored = stored_;
    if (stored != nullptr) settle(*stored, done);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      written_ = true;
    }
    wake_.notify_all();
    // The close (the log's checkpoint) runs while the caller goes on.
    write_.reset();
  }

  // Commits what was written when the table holds exactly those records;
  // otherwise writes again for the records it holds. The rows the table does
  // not hold never stand in the sidecar.
  void settle(const std::vector<long long>& stored, std::size_t written) {
    bool same = true;
    for (std::size_t i = 0; i < stored.size() && same; ++i) same = stored[i] == (i < written ? ids_[i] : 0);
    if (!status_) {
      write_->rollback();
      return;
    }
    if (!same) {
      write_->rollback();
      for (std::size_t i = 0; i < stored.size() && status_; ++i) {
        if (stored[i] != 0) status_ = write_->put(stored[i], records_[i].address, groups_[i], taken_[i]);
      }
      if (!status_) {
        write_->rollback();
        return;
      }
    }
    status_ = write_->commit();
  }

  std::unique_ptr<SidecarImportWrite> write_;
  const std::vector<NewSource>& records_;
  const std::vector<std::string>& groups_;
  PlaylistKeep* keep_;
  std::vector<long long> ids_;
  std::vector<PlaylistExtras> taken_;
  std::size_t numbered_ = 0;  // the append's thread's own count
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t published_ = 0;
  bool ended_ = false;
  const std::vector<long long>* stored_ = nullptr;  // null: the run ends without a report
  bool written_ = false;
  StoreStatus status_;  // the writer's own until written_
  std::thread thread_;
};

// The IDs {12, 0, 13} count as 2.
long long countStored(const std::vector<long long>& stored) {
  long long n = 0;
  for (long long id : stored) n += id != 0;
  return n;
}

}  // namespace

// Zero units are dropped from the end only: 08:30:00 gives hour and minute, 08:00:05 keeps all
// three, and midnight leaves the date alone.
std::string formatAddedTime(int year, int month, int day, int hour, int minute, int second) {
  std::string text = decimal(year) + gbkFromUtf8("年") + decimal(month) + gbkFromUtf8("月") + decimal(day) +
                     gbkFromUtf8("日");
  if (second != 0) {
    text += decimal(hour) + gbkFromUtf8("时") + decimal(minute) + gbkFromUtf8("分") + decimal(second) +
            gbkFromUtf8("秒");
  } else if (minute != 0) {
    text += decimal(hour) + gbkFromUtf8("时") + decimal(minute) + gbkFromUtf8("分");
  } else if (hour != 0) {
    text += decimal(hour) + gbkFromUtf8("时");
  }
  return text;
}

std::string formatAddedTime(const std::tm& local) {
  // std::tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  return formatAddedTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                         local.tm_sec);
}

// Returned by value: the text is copied out before the temporary clock is gone.
std::string addedTimeNow() { return AddedTimeClock().now(); }

std::string textImportStartText() { return gbkFromUtf8("当前正在导入节目源数据中 请勿操作其他功能！"); }

std::string textImportDoneText(long long count) {
  return gbkFromUtf8("节目源导入完毕！ 共导入:") + formatInteger(count) + gbkFromUtf8("条 正在刷新列表...");
}

std::string kavoImportStartText(long long count) {
  return gbkFromUtf8("检测到 ") + formatInteger(count) + gbkFromUtf8(" 条数据正在载入中请耐心等待....");
}

std::string kavoImportDoneText(long long count, double seconds) {
  return gbkFromUtf8("数据载入完毕！ 共载入节目源:") + formatInteger(count) + gbkFromUtf8("条  耗时:") +
         formatSeconds(seconds) + gbkFromUtf8("秒");
}

ImportOutcome runTextImport(DbConnection& store, std::string_view text, ImportSink& sink, PlaylistKeep* keep) {
  ImportOutcome outcome;
  sink.status(textImportStartText());
  std::vector<NewSource> records;
  std::vector<std::string> groups;  // beside records, one each
  AddedTimeClock clock;
  SourceReader reader(text);
  for (SourcePair source; reader.next(source);) {
    NewSource& r = records.emplace_back();
    r.name = std::move(source.name);
    r.address = std::move(source.address);
    r.time = clock.now();
    groups.push_back(std::move(source.group));
  }
  outcome.offered = static_cast<long long>(records.size());

  std::vector<long long> stored;
  // The groups go beside the rows the table took, keyed by their new IDs,
  // and with them what the playlist said of each, through one open of the
  // sidecar while the rows are appended. Without any group or extras only
  // an existing sidecar is touched, to clear what an earlier record with a
  // reused ID left there. The sidecar closes while the rows are shown.
  bool content = keep != nullptr && !keep->empty();
  for (std::size_t i = 0; i < groups.size() && !content; ++i) content = !groups[i].empty();
  std::optional<SidecarWriter> sidecar;
  if (!records.empty() && SidecarImportWrite::needed(store, content)) sidecar.emplace(store, records, groups, keep);
  if (sidecar) {
    outcome.status = SourceRepository(store).appendBatchReporting(
        records, &stored, [&sidecar](std::size_t index, long long id) { sidecar->numbered(index, id); });
  } else {
    outcome.status = SourceRepository(store).appendBatchReporting(records, &stored);
  }
  outcome.imported = countStored(stored);
  const StoreStatus extras = sidecar ? sidecar->finish(stored) : StoreStatus();
  // With no row stored the sidecar was left as it was.
  if (outcome.imported > 0) outcome.extras = extras;
  // The sources the store did not take, as lines of a list the user can
  // confirm again (each group's line before its first source).
  std::string unstored;
  if (!outcome.status) {
    std::string lastGroup;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (i < stored.size() && stored[i] != 0) continue;
      if (!groups[i].empty() && groups[i] != lastGroup) unstored += groups[i] + ",#genre#\n";
      lastGroup = groups[i];
      unstored += records[i].name + "," + records[i].address + "\n";
    }
  }
  std::vector<SourceRecord> kept;
  kept.reserve(static_cast<std::size_t>(outcome.imported));
  for (std::size_t i = 0; i < records.size() && i < stored.size(); ++i) {
    if (stored[i] == 0) continue;
    NewSource& r = records[i];
    kept.push_back({stored[i], std::move(r.name), std::move(r.address), std::move(r.time), std::move(r.verdict)});
  }
  records.clear();
  if (outcome.status) {
    sink.status(textImportDoneText(outcome.imported));
    sink.textRowsStored(std::move(kept));
    // The rows are in; what could not be kept beside them is said last.
    if (!outcome.extras) sink.status(outcome.extras.text());
    return outcome;
  }
  // The rows that made it are shown; the failure is the last word on the
  // status line, so the reload's own texts come first.
  sink.textRowsStored(std::move(kept));
  if (!unstored.empty()) sink.notStored(std::move(unstored));
  sink.status(gbkFromUtf8("节目源导入失败！ 已导入:") + formatInteger(outcome.imported) + gbkFromUtf8("条 共") +
              formatInteger(outcome.offered) + gbkFromUtf8("条 错误信息:") + outcome.status.text());
  return outcome;
}

// Writes `text` to a new file and sets `path` only on success. Each failure after the file exists
// removes it again, so the caller has nothing to clean up. An empty text gives an empty file.
bool writeHandOverFile(std::string_view text, std::string* path, std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR means /tmp. Trailing slashes are cut, so "/var/tmp//" becomes
  // "/var/tmp", while a lone "/" is kept and handled in the next step.
  std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string name = (dir == "/" ? "" : dir) + "/JMLSXXXXXX";
  // mkstemp creates the file with O_EXCL and mode 0600.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    if (error) *error = fileFailureText("无法在此文件夹中建立文件", dir, errno);
    return false;
  }
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // write() may take fewer bytes than asked, so the loop moves on by what it took; an
    // interrupted call is simply repeated.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The message is made before close() and unlink(), which could change errno. A return of 0
      // sets no errno, so a full disk is reported.
      if (error) *error = fileFailureText("无法写入", name, n < 0 ? errno : ENOSPC);
      ::close(fd);
      ::unlink(name.c_str());
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so the file does not count as written
  // until this succeeds.
  if (::close(fd) != 0) {
    if (error) *error = fileFailureText("无法写入", name, errno);
    ::unlink(name.c_str());
    return false;
  }
  *path = name;
  return true;
}

ImportOutcome runTextImportFile(DbConnection& store, const std::string& path, ImportSink& sink,
                                PlaylistKeep* keep) {
  std::string text;
  std::string error;
  if (readWholeFile(path, text, &error) != FileReadResult::Read) {
    ImportOutcome outcome;
    if (error.empty()) error = "no such file";
    outcome.status = StoreStatus::fail(StoreErrorCode::NotFound,
                                       gbkFromUtf8("节目源导入失败！ 无法读取导入内容: ") + gbkFromUtf8(error));
    sink.status(outcome.status.text());
    return outcome;
  }
  // The file goes only once its lines are stored or handed back.
  const ImportOutcome outcome = runTextImport(store, text, sink, keep);
  std::remove(path.c_str());
  return outcome;
}

ImportOutcome runKavoImport(DbConnection& store, DbConnection& exchange, const std::string& path,
                            ImportSink& sink) {
  ImportOutcome outcome;
  std::vector<SourceRecord> records;
  SourceRepository::ExchangeFault fault = SourceRepository::ExchangeFault::None;
  outcome.status = SourceRepository::readExchangeFile(exchange, path, &records, &fault);
  if (!outcome.status) {
    if (fault == SourceRepository::ExchangeFault::NotOpened) {
      sink.message(gbkFromUtf8("数据库连接失败 请重新打开软件重试！(数据库失败程序是无法使用的。) 错误信息:") +
                   outcome.status.text());
    } else {
      sink.message(gbkFromUtf8("无法导入该文件，未导入任何节目源。 错误信息:") + outcome.status.text());
    }
    return outcome;
  }
  outcome.offered = static_cast<long long>(records.size());
  sink.status(kavoImportStartText(outcome.offered));
  const std::uint64_t t0 = uptimeMs();

  std::vector<NewSource> copies;
  copies.reserve(records.size());
  for (const SourceRecord& r : records) copies.push_back({r.name, r.address, r.time, r.verdict});
  std::vector<long long> stored;
  outcome.status = SourceRepository(store).appendBatchReporting(copies, &stored);
  copies.clear();
  copies.shrink_to_fit();

  std::vector<SourceRecord> kept;
  kept.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (stored[i] == 0) continue;
    records[i].id = stored[i];
    kept.push_back(std::move(records[i]));
  }
  outcome.imported = static_cast<long long>(kept.size());
  if (!kept.empty()) {
    // An exchange file carries no groups: clear whatever an earlier record
    // with a reused ID left in the sidecar.
    std::vector<SourceGroup> keyed;
    keyed.reserve(kept.size());
    for (const SourceRecord& r : kept) keyed.push_back({r.id, r.address, {}});
    outcome.extras = sidecarStoreGroups(store, keyed);
    // Nor what a playlist said: the same.
    std::vector<SidecarRepository::KeyedExtras> extras;
    extras.reserve(kept.size());
    for (const SourceRecord& r : kept) extras.push_back({r.id, r.address, {}});
    const StoreStatus cleared = sidecarStorePlaylistExtras(store, {}, std::move(extras));
    if (outcome.extras && !cleared) outcome.extras = cleared;
    sink.recordsStored(std::move(kept));
  }
  sink.exchangeRunEnded();
  const double seconds = static_cast<double>(uptimeMs() - t0) / 1000.0;
  if (outcome.status) {
    sink.status(kavoImportDoneText(outcome.imported, seconds));
    if (!outcome.extras) sink.status(outcome.extras.text());
  } else {
    sink.status(gbkFromUtf8("数据载入失败！ 已载入节目源:") + formatInteger(outcome.imported) + gbkFromUtf8("条 共") +
                formatInteger(outcome.offered) + gbkFromUtf8("条 错误信息:") + outcome.status.text());
  }
  return outcome;
}

}  // namespace tivora
