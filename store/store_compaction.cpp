/*
 * Wraps the engine's file compaction for the store layer: failures become GBK texts for the user,
 * and the sizes and row count are passed on only after success. For an open connection it takes
 * the path, closes the connection, compacts the file by that path and reopens it, whatever the
 * compaction came to.
 */
#include "store/store_compaction.h"

#include "common/gbk.h"
#include "store/connection_core.h"
#include "store/db_connection.h"
#include "store/jet/compaction.h"
#include "store/sql/jet_messages.h"

namespace tivora {

StoreStatus compactStoreFile(const std::string& path, StoreCompaction* result) {
  *result = {};
  jet::CompactionResult done;
  const jet::Status s = jet::compactStoreFile(path, &done);
  // Here the compacted copy failed its check, so the engine's own text goes into the message under
  // the code Other; the failures below keep the code messageForEngine gives them.
  if (!s.isOk() && done.copyFailedCheck) {
    return StoreStatus::fail(StoreErrorCode::Other, gbkFromUtf8("数据库未压缩，文件未改动：压缩后的副本未通过完整性检查（") +
                                                        gbkFromUtf8(s.toString()) + gbkFromUtf8("）。"));
  }
  if (!s.isOk()) {
    const StoreStatus why = sql::messageForEngine(s, path).toStoreStatus();
    return StoreStatus::fail(why.code(), gbkFromUtf8("数据库未压缩，文件未改动：") + why.text());
  }
  result->bytesBefore = done.bytesBefore;
  result->bytesAfter = done.bytesAfter;
  result->rows = done.rows;
  return {};
}

StoreStatus compactOpenStore(DbConnection& connection, StoreCompaction* result) {
  *result = {};
  ConnectionJob job(connection);
  const std::string path = connection.filePath();
  if (path.empty()) return StoreStatus::fail(StoreErrorCode::Other, detail::closedObjectMessage());
  // A close that could not write the last changes still lets the file go;
  // it is then not compacted, only opened again.
  const bool closed = connection.Close();
  const StoreStatus compacted = closed ? compactStoreFile(path, result) : connection.LastError();
  // A failed reopen outranks the compaction's status, even a success, because the caller is then
  // left without an open store.
  if (!connection.OpenAccessFile(path)) {
    const StoreStatus reopen = connection.LastError();
    return StoreStatus::fail(reopen.code(), gbkFromUtf8("数据库压缩后未能重新打开：") + reopen.text());
  }
  return compacted;
}

}  // namespace tivora
