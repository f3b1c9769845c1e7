#include "store/sql/jet_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/gbk.h"
#include "store/jet/compaction.h"
#include "store/jet/database.h"
#include "store/jet/integrity.h"
#include "store/jet/table_writer.h"
#include "store/sql/case_fold.h"
#include "store/sql/jet_messages.h"
#include "store/sql/jet_values.h"

namespace tivora::sql {

namespace {

RowHandle handleOf(jet::RowId id) { return (static_cast<RowHandle>(id.page) << 16) | id.row; }
jet::RowId rowIdOf(RowHandle h) {
  return jet::RowId{static_cast<std::uint32_t>(h >> 16), static_cast<std::uint16_t>(h & 0xFFFF)};
}

ColumnKind kindOf(jet::ColumnType t) {
  switch (t) {
    case jet::ColumnType::Byte:
    case jet::ColumnType::Int16:
    case jet::ColumnType::Long: return ColumnKind::Integer;
    case jet::ColumnType::Money:
    case jet::ColumnType::Float:
    case jet::ColumnType::Double:
    case jet::ColumnType::DateTime: return ColumnKind::Real;
    case jet::ColumnType::Bool: return ColumnKind::Logical;
    case jet::ColumnType::Text: return ColumnKind::Text;
    case jet::ColumnType::Memo: return ColumnKind::Memo;
    case jet::ColumnType::Binary:
    case jet::ColumnType::Ole: return ColumnKind::Bytes;
    case jet::ColumnType::Guid:
    case jet::ColumnType::Numeric: return ColumnKind::Other;
  }
  return ColumnKind::Other;
}

class JetSource;

// One table. Its engine objects are replaced when the source reopens the
// file after a failed write; the object itself (which cursors point to)
// stays. While the file is not open again, every use first tries to reopen
// it.
class JetTable final : public TableAccess {
 public:
  JetTable(JetSource& owner, std::u16string storedName) : owner_(owner), storedName_(std::move(storedName)) {}

  SqlStatus attach(jet::Database& db, const std::string& path) {
    reader_.reset();
    writer_.reset();
    dirty_ = false;
    stale_ = false;
    jet::Status s = db.openTable(storedName_, &reader_);
    if (!s.isOk()) return messageForEngine(s, path);
    db_ = &db;
    path_ = path;
    name_ = gbkFromUtf16(storedName_);
    columns_.clear();
    types_.clear();
    for (const jet::ColumnDef& c : reader_->def().columns) {
      ColumnInfo info;
      info.name = gbkFromUtf16(c.name);
      info.kind = kindOf(c.type);
      info.autoNumber = c.isAutoNumber();
      if (c.type == jet::ColumnType::Text) info.maxChars = c.length / 2;
      columns_.push_back(std::move(info));
      types_.push_back(c.type);
    }
    return {};
  }

  void detach() {
    writer_.reset();
    reader_.reset();
    db_ = nullptr;
  }

  const std::u16string& storedName() const { return storedName_; }
  const std::string& name() const override { return name_; }
  const std::vector<ColumnInfo>& columns() const override { return columns_; }

  SqlStatus scan(const RowFn& fn, const std::vector<bool>* wanted = nullptr) override {
    TIVORA_SQL_TRY(usable());
    if (stale_) {
      // The writer changed the definition (pages, counters) since it was read.
      jet::Status r = reader_->reload();
      if (!r.isOk()) return messageForEngine(r, path_);
      stale_ = false;
    }
    std::vector<FieldValue> values(columns_.size());
    // Texts come in their stored form and are converted straight to
    // working text, into the previous row's buffer: no UTF-16 copy and no
    // allocation per field while the rows stream past.
    jet::Status s = reader_->scan(
        [&](const jet::Row& row) {
          // The row is the scan's own decoded copy: its values can be moved out.
          auto& raw = const_cast<std::vector<jet::Value>&>(row.values);
          values.resize(columns_.size());  // the previous row's may have been moved out
          for (std::size_t i = 0; i < values.size(); ++i) {
            if (i >= raw.size()) {
              values[i] = FieldValue();
              continue;
            }
            const bool text = types_[i] == jet::ColumnType::Text || types_[i] == jet::ColumnType::Memo;
            if (const auto* stored = text ? std::get_if<jet::Bytes>(&raw[i]) : nullptr) {
              if (!values[i].mutableText()) values[i] = FieldValue::text({});
              std::string& out = *values[i].mutableText();
              out.clear();
              appendGbkFromStoredText(*stored, out);
              continue;
            }
            values[i] = fieldFromJet(types_[i], std::move(raw[i]));
          }
          return fn(handleOf(row.id), values);
        },
        jet::ReadOptions{jet::TextForm::Stored, wanted});
    if (!s.isOk()) return messageForEngine(s, path_);
    return {};
  }

  std::size_t rowCountHint() const override {
    if (writer_) return writer_->rowCount();
    return reader_ ? reader_->def().rowCount : 0;
  }

  SqlStatus nextAutoNumber(long long* out) override {
    TIVORA_SQL_TRY(usable());
    *out = 0;
    bool any = false;
    for (const ColumnInfo& c : columns_) any = any || c.autoNumber;
    if (!any) return {};
    TIVORA_SQL_TRY(ensureWriter());
    *out = writer_->nextAutoNumber();
    return {};
  }

  SqlStatus insert(const std::vector<FieldValue>& values, long long* newId) override;
  SqlStatus update(RowHandle row, const std::vector<std::pair<std::size_t, FieldValue>>& changes) override;
  SqlStatus remove(RowHandle row) override;
  SqlStatus findById(long long id, RowHandle* row, bool* found) override;

  SqlStatus commit();
  bool dirty() const { return dirty_; }

 private:
  SqlStatus usable();
  SqlStatus ensureWriter() {
    if (writer_) return {};
    if (!db_->writable()) return failUtf8(StoreErrorCode::ReadOnly, "数据库以只读方式打开，不能写入。");
    jet::Status s = jet::TableWriter::open(*db_, storedName_, &writer_);
    if (!s.isOk()) return messageForEngine(s, path_);
    return {};
  }
  // A write the engine refused may be half applied in memory: the source
  // drops what is in memory and reopens the file at its last commit.
  SqlStatus failed(const jet::Status& s);

  JetSource& owner_;
  std::u16string storedName_;
  std::string name_;
  std::string path_;
  std::vector<ColumnInfo> columns_;
  std::vector<jet::ColumnType> types_;
  jet::Database* db_ = nullptr;
  std::unique_ptr<jet::Table> reader_;
  std::unique_ptr<jet::TableWriter> writer_;
  bool dirty_ = false;  // changes not yet committed
  bool stale_ = false;  // reader's definition older than the writer's
};

class JetSource final : public DataSource {
 public:
  JetSource(std::unique_ptr<jet::Database> db, std::string path)
      : db_(std::move(db)), path_(std::move(path)), onDisk_(db_->writable()) {}

  ~JetSource() override { close(); }

  SqlStatus table(const std::string& name, TableAccess** out) override {
    TIVORA_SQL_TRY(recover());
    const std::u16string want = foldedText(name);
    for (auto& t : tables_) {
      if (foldedText(t->name()) == want) {
        *out = t.get();
        return {};
      }
    }
    for (const std::u16string& candidate : db_->userTableNames()) {
      std::u16string folded = candidate;
      for (char16_t& c : folded) c = foldCase(c);
      if (folded != want) continue;
      auto t = std::make_unique<JetTable>(*this, candidate);
      TIVORA_SQL_TRY(t->attach(*db_, path_));
      *out = t.get();
      tables_.push_back(std::move(t));
      return {};
    }
    return SqlStatus::fail(StoreErrorCode::NotFound, gbkFromUtf8("找不到输入表或查询“") + name + gbkFromUtf8("”。"));
  }

  SqlStatus commit() override {
    for (auto& t : tables_) {
      written_ = written_ || t->dirty();
      TIVORA_SQL_TRY(t->commit());
    }
    return {};
  }

  SqlStatus close() override {
    if (!db_) return {};
    SqlStatus s = commit();
    for (auto& t : tables_) t->detach();
    // A file nothing was written to needs no flush or sync on the way out.
    jet::Status c = written_ ? db_->close() : jet::Status::ok();
    db_.reset();
    if (s.isOk() && !c.isOk()) s = messageForEngine(c, path_);
    return s;
  }

  // Drops every change not yet committed and opens the file again. When
  // that fails (the file is away for a moment), the next use tries again.
  void reopen() {
    // A snapshot in memory has nothing to drop and no file of its own.
    if (!onDisk_) return;
    for (auto& t : tables_) t->detach();
    db_.reset();  // without close(): the uncommitted pages are not written
    openAgain();
  }

  // The file open again after a failed write, or why it cannot be.
  SqlStatus recover() {
    if (db_) return {};
    SqlStatus s = openAgain();
    if (s.isOk()) return {};
    return SqlStatus::fail(s.code(), gbkFromUtf8("数据库写入失败后未能重新打开：") + s.message());
  }

  jet::Database* database() { return db_.get(); }

 private:
  std::unique_ptr<jet::Database> db_;
  std::string path_;
  std::vector<std::unique_ptr<JetTable>> tables_;
  bool written_ = false;  // some table changed since the file was opened
  bool onDisk_ = true;    // false for a read-only snapshot held in memory

  // Opens the file and takes it only when the integrity check finds nothing
  // worse than a commit cut off half way leaves (which the writer mends).
  SqlStatus openAgain() {
    std::unique_ptr<jet::Database> db;
    jet::Status s = jet::Database::open(path_, jet::OpenMode::ReadWrite, &db);
    if (!s.isOk()) return messageForEngine(s, path_);
    jet::IntegrityReport report;
    s = jet::checkIntegrity(*db, &report);
    if (!s.isOk()) return messageForEngine(s, path_);
    for (const jet::IntegrityFault& f : report.faults) {
      if (!leftByCutOffCommit(f.kind)) {
        return messageForEngine(jet::Status::corruption(f.page.value_or(0), f.toString()), path_);
      }
    }
    db_ = std::move(db);
    for (auto& t : tables_) t->attach(*db_, path_);  // a table that fails tries again when used
    return {};
  }

  static bool leftByCutOffCommit(jet::FaultKind kind) {
    return kind == jet::FaultKind::RowCount || kind == jet::FaultKind::Index || kind == jet::FaultKind::LongValue ||
           kind == jet::FaultKind::MovedRow;
  }
};

SqlStatus JetTable::usable() {
  if (reader_) return {};
  TIVORA_SQL_TRY(owner_.recover());
  if (!reader_) TIVORA_SQL_TRY(attach(*owner_.database(), path_));
  return {};
}

SqlStatus JetTable::failed(const jet::Status& s) {
  SqlStatus message = messageForEngine(s, path_);
  owner_.reopen();
  return message;
}

SqlStatus JetTable::insert(const std::vector<FieldValue>& values, long long* newId) {
  TIVORA_SQL_TRY(usable());
  TIVORA_SQL_TRY(ensureWriter());
  if (values.size() != types_.size()) return failUtf8("字段个数不符。");
  std::vector<jet::Value> row;
  row.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) row.push_back(jetFromField(types_[i], values[i]));
  std::int64_t id = 0;
  jet::Status s = writer_->insert(row, &id);
  if (!s.isOk()) return failed(s);
  dirty_ = stale_ = true;
  if (newId) *newId = id;
  return {};
}

SqlStatus JetTable::update(RowHandle row, const std::vector<std::pair<std::size_t, FieldValue>>& changes) {
  TIVORA_SQL_TRY(usable());
  TIVORA_SQL_TRY(ensureWriter());
  std::vector<std::pair<std::size_t, jet::Value>> jc;
  for (const auto& [col, v] : changes) {
    if (col >= types_.size()) return failUtf8(StoreErrorCode::NotFound, "找不到字段。");
    jc.emplace_back(col, jetFromField(types_[col], v));
  }
  jet::Status s = writer_->update(rowIdOf(row), jc);
  if (!s.isOk()) return failed(s);
  dirty_ = stale_ = true;
  return {};
}

SqlStatus JetTable::remove(RowHandle row) {
  TIVORA_SQL_TRY(usable());
  TIVORA_SQL_TRY(ensureWriter());
  jet::Status s = writer_->remove(rowIdOf(row));
  if (!s.isOk()) return failed(s);
  dirty_ = stale_ = true;
  return {};
}

SqlStatus JetTable::findById(long long id, RowHandle* row, bool* found) {
  TIVORA_SQL_TRY(usable());
  TIVORA_SQL_TRY(ensureWriter());
  *found = false;
  jet::RowId at;
  jet::Status s = writer_->findById(id, &at);
  if (s.code() == jet::StatusCode::NotFound) return {};
  if (!s.isOk()) return messageForEngine(s, path_);
  *row = handleOf(at);
  *found = true;
  return {};
}

SqlStatus JetTable::commit() {
  if (!dirty_ || !writer_) return {};
  jet::Status s = writer_->commit();
  if (!s.isOk()) return failed(s);
  dirty_ = false;
  return {};
}

SqlStatus openJetFile(const std::string& path, jet::OpenMode mode, std::unique_ptr<DataSource>* out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return SqlStatus::fail(StoreErrorCode::NotFound, missingFileMessage(path));
  } else if (S_ISDIR(st.st_mode)) {
    return SqlStatus::fail(StoreErrorCode::NotJet4, folderMessage(path));
  }
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::open(path, mode, &db);
  if (!s.isOk()) return messageForEngine(s, path);
  // A copy that cannot be removed costs room only; the next open tries again.
  if (mode == jet::OpenMode::ReadWrite) jet::removeCompactionLeftovers(path);
  *out = std::make_unique<JetSource>(std::move(db), path);
  return {};
}

}  // namespace

SqlStatus openJetSource(const std::string& path, std::unique_ptr<DataSource>* out) {
  return openJetFile(path, jet::OpenMode::ReadWrite, out);
}

SqlStatus openJetReader(const std::string& path, std::unique_ptr<DataSource>* out) {
  return openJetFile(path, jet::OpenMode::ReadShared, out);
}

SqlStatus openJetSnapshot(std::string bytes, const std::string& path, std::unique_ptr<DataSource>* out) {
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::openFile(jet::MemoryFile::fromString(bytes, false), &db);
  if (!s.isOk()) return messageForEngine(s, path);
  *out = std::make_unique<JetSource>(std::move(db), path);
  return {};
}

}  // namespace tivora::sql
