/*
 * Opens, uses and closes one data source held in a ConnectionCore that cursors can share. Public
 * operations lock the core's mutex, record their outcome as its last error and move its counters
 * when the source or its contents may have changed. The mutex is not recursive, so code already
 * holding it calls closeLocked rather than Close or IsOpen.
 */
#include "store/db_connection.h"

#include "common/gbk.h"
#include "store/connection_core.h"
#include "store/connection_text.h"
#include "store/sql/executor.h"
#include "store/sql/jet_source.h"

namespace tivora {

namespace detail {
std::string closedObjectMessage() { return gbkFromUtf8("对象关闭时，不允许操作。"); }
std::string noCurrentRecordMessage() {
  return gbkFromUtf8("BOF 或 EOF 中有一个是“真”，或者当前的记录已被删除，所要求的操作要求一个当前的记录。");
}
}  // namespace detail

namespace {

// Closes the data source; the caller holds the lock.
StoreStatus closeLocked(detail::ConnectionCore& core) {
  // The source is dropped even when its close fails, so the connection ends up closed either way
  // and the status only reports the failure.
  sql::SqlStatus s = core.source->close();
  core.source.reset();
  // The keys are table pointers, which mean nothing once the source is gone; a later table at the
  // same address must not inherit a number.
  core.reservedNext.clear();
  core.filePath.clear();
  ++core.generation;
  ++core.changes;
  return s.toStoreStatus();
}

StoreStatus closedObject() { return StoreStatus::fail(StoreErrorCode::Other, detail::closedObjectMessage()); }

}  // namespace

DbConnection::DbConnection() : core_(std::make_shared<detail::ConnectionCore>()) {}

DbConnection::~DbConnection() {
  // The lock ends with this body, before core_ is released, so the mutex still exists when it is
  // unlocked.
  std::lock_guard<std::mutex> lock(core_->mutex);
  if (core_->source) closeLocked(*core_);
}

bool DbConnection::OpenAccessFile(const std::string& path, const std::string& password, AccessMode mode) {
  const std::string text = accessConnectionText(path, password, mode == AccessMode::Read);
  std::lock_guard<std::mutex> lock(core_->mutex);
  // Closing comes before parsing and opening, so a failed open leaves the connection closed, not
  // on its former file.
  if (core_->source) closeLocked(*core_);
  ConnectionSettings settings;
  std::string error;
  if (!parseConnectionText(text, &settings, &error)) {
    core_->lastError = StoreStatus::fail(StoreErrorCode::Other, error);
    return false;
  }
  if (!settings.password.empty()) {
    core_->lastError = StoreStatus::fail(StoreErrorCode::NotJet4, gbkFromUtf8("不支持设有密码的数据库。"));
    return false;
  }
  // Opened into a local first, so the core receives a source only after success.
  std::unique_ptr<sql::DataSource> source;
  sql::SqlStatus s = settings.readOnly ? sql::openJetReader(settings.dataSource, &source)
                                       : sql::openJetSource(settings.dataSource, &source);
  core_->lastError = s.toStoreStatus();
  if (!s.isOk()) return false;
  core_->source = std::move(source);
  core_->filePath = settings.dataSource;
  ++core_->generation;
  ++core_->changes;
  return true;
}

// A null source is accepted but leaves the connection closed, and the result is false.
bool DbConnection::OpenDataSource(std::unique_ptr<sql::DataSource> source) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  if (core_->source) closeLocked(*core_);
  core_->source = std::move(source);
  ++core_->generation;
  ++core_->changes;
  core_->lastError = {};
  return core_->source != nullptr;
}

bool DbConnection::Execute(const std::string& statement, const std::vector<std::string>& parameters,
                           long long* affected) {
  // Set before any early return, so a failure never leaves the caller's old number.
  if (affected) *affected = 0;
  std::lock_guard<std::mutex> lock(core_->mutex);
  if (!core_->source) {
    core_->lastError = closedObject();
    return false;
  }
  sql::Statement parsed;
  // Records a cursor saved on the way become durable before anything else
  // runs, so a failing statement cannot take them along.
  sql::SqlStatus s = core_->source->commit();
  if (s.isOk()) s = sql::parseStatement(statement, &parsed);
  // Counted before the statement runs, so a reader of changeCount() sees a new number while the
  // write is still under way. A failed commit or parse counts too; a parsed SELECT after a good
  // commit does not.
  if (!s.isOk() || parsed.kind != sql::Statement::Kind::Select) ++core_->changes;
  if (s.isOk()) {
    // Rows of a query land here and are discarded; only success and the affected count reach the
    // caller.
    sql::QueryResult result;
    s = sql::runStatement(*core_->source, parsed, parameters, &result, affected);
  }
  core_->lastError = s.toStoreStatus();
  return s.isOk();
}

bool DbConnection::Close() {
  std::lock_guard<std::mutex> lock(core_->mutex);
  if (!core_->source) {
    core_->lastError = closedObject();
    return false;
  }
  core_->lastError = closeLocked(*core_);
  return core_->lastError.isOk();
}

bool DbConnection::closeWhenIdle() {
  // The job lock is taken first, and the core's mutex only inside IsOpen and Close. An already
  // closed connection counts as success here, unlike in Close.
  std::lock_guard<std::mutex> job(jobMutex_);
  if (!IsOpen()) return true;
  return Close();
}

std::string DbConnection::LastErrorText() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->lastError.text();
}

StoreStatus DbConnection::LastError() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  // Returned as a copy made under the lock, so later operations cannot change it in the caller's
  // hands.
  return core_->lastError;
}

std::uint64_t DbConnection::changeCount() const { return core_->changes.load(std::memory_order_acquire); }

std::string DbConnection::filePath() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->filePath;
}

bool DbConnection::IsOpen() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->source != nullptr;
}

}  // namespace tivora
