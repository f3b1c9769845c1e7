/*
 * Reads and changes the rows of the table 电视直播源 through a DbConnection, with the SQL and column
 * names kept as GBK constants. Whole-table reads, counts and appends go through a RecordCursor,
 * while edits, verdicts and deletes run as statements. The loading functions share readRecords,
 * and the append functions share appendRecords, which calls Update() once after the last record.
 * Because a failed append can still leave rows behind, appendBatchReporting reads the table again
 * to tell which ones stayed.
 */
#include "store/source_repository.h"

#include <algorithm>

#include "common/gbk.h"
#include "common/text_rules.h"
#include "store/db_connection.h"
#include "store/record_cursor.h"

namespace tivora {

namespace {


// Defines a function that converts its text to GBK at the first call and keeps the result until
// the program ends, so the reference it returns can be held. The name may be qualified, which lets
// the class's column functions below use it too.
#define TIVORA_GBK_CONSTANT(fn, utf8)        \
  const std::string& fn() {                  \
    static const std::string k = gbkFromUtf8(utf8); \
    return k;                                \
  }

// The descending order matters to readRecords, which walks backwards: changing it here would turn
// every loaded list round. The statements ending in "ID=" or "IN " are incomplete until their
// caller adds the number or the bracketed list.
TIVORA_GBK_CONSTANT(listQuery, "select * from 电视直播源 order by ID desc")
TIVORA_GBK_CONSTANT(editStatement, "Update 电视直播源 Set 节目名称=?, 直播地址=?, 添加时间=? where ID=")
TIVORA_GBK_CONSTANT(verdictStatement, "Update 电视直播源 Set 检测信息=? where ID=")
TIVORA_GBK_CONSTANT(deleteListStatement, "DELETE FROM 电视直播源 WHERE ID IN ")
TIVORA_GBK_CONSTANT(invalidFilter, "delete from 电视直播源 where 检测信息 = '失效'")
TIVORA_GBK_CONSTANT(timeoutFilter, "delete from 电视直播源 where 检测信息 = '超时'")
TIVORA_GBK_CONSTANT(addressFilter,
                    "delete from 电视直播源 where id not In (select max(ID) from 电视直播源 group by 直播地址)")
TIVORA_GBK_CONSTANT(nameFilter,
                    "delete from 电视直播源 where id not In (select max(ID) from 电视直播源 group by 节目名称)")
TIVORA_GBK_CONSTANT(clearStatement, "delete * from 电视直播源")
// The rows each filter above would delete, for the count its question names.
TIVORA_GBK_CONSTANT(invalidRows, "select * from 电视直播源 where 检测信息 = '失效'")
TIVORA_GBK_CONSTANT(timeoutRows, "select * from 电视直播源 where 检测信息 = '超时'")
TIVORA_GBK_CONSTANT(addressRepeats,
                    "select * from 电视直播源 where id not In (select max(ID) from 电视直播源 group by 直播地址)")
TIVORA_GBK_CONSTANT(nameRepeats,
                    "select * from 电视直播源 where id not In (select max(ID) from 电视直播源 group by 节目名称)")
TIVORA_GBK_CONSTANT(idRangeQuery, "select * from 电视直播源 where ID >= ")
TIVORA_GBK_CONSTANT(columnsQuery, "select * from 电视直播源 where 1 = 0")


// Reads the open list query's records, last to first: ascending ID order.
StoreStatus readRecords(RecordCursor& cursor, const std::function<void(std::size_t)>& begin,
                        const std::function<void(SourceRecord&)>& take) {
  // The count is passed on before any record, even when it is 0, so that a caller can reserve
  // room. The loop below runs by this count and has no other test for the start of the list.
  const long long count = cursor.RecordCount();
  begin(static_cast<std::size_t>(count));
  if (count == 0) return {};
  if (!cursor.MoveLast()) return cursor.LastError();
  static const std::string kId = "ID";
  SourceRecord r;
  for (long long i = 0; i < count; ++i) {
    r.id = cursor.GetField(kId).asInteger();
    r.name = cursor.GetField(SourceRepository::nameColumn()).asText();
    r.address = cursor.GetField(SourceRepository::addressColumn()).asText();
    r.time = cursor.GetField(SourceRepository::timeColumn()).asText();
    r.verdict = cursor.GetField(SourceRepository::verdictColumn()).asText();
    // A field that cannot be read means a damaged or closed record set:
    // better no list than one with holes.
    if (!cursor.LastErrorText().empty()) return cursor.LastError();
    // `take` may move the texts out of `r`, since the next pass assigns every field again. Records
    // handed over before a later one fails are not taken back; the caller has to drop them.
    take(r);
    cursor.MovePrevious();
  }
  return {};
}

}  // namespace

TIVORA_GBK_CONSTANT(SourceRepository::tableName, "电视直播源")
TIVORA_GBK_CONSTANT(SourceRepository::nameColumn, "节目名称")
TIVORA_GBK_CONSTANT(SourceRepository::addressColumn, "直播地址")
TIVORA_GBK_CONSTANT(SourceRepository::timeColumn, "添加时间")
TIVORA_GBK_CONSTANT(SourceRepository::verdictColumn, "检测信息")

#undef TIVORA_GBK_CONSTANT

StoreStatus SourceRepository::execute(const std::string& statement, const std::vector<std::string>& parameters) {
  if (connection_.Execute(statement, parameters)) return {};
  return connection_.LastError();
}

StoreStatus SourceRepository::loadAll(std::vector<SourceRecord>* records) {
  records->clear();
  // The vector only grows here while the rows are read, so a failure halfway leaves a partial
  // list, which is cleared below: the caller gets the whole table or nothing.
  StoreStatus s = loadAll([records](std::size_t count) { records->reserve(count); },
                          [records](SourceRecord& r) { records->push_back(std::move(r)); });
  if (!s) records->clear();
  return s;
}

StoreStatus SourceRepository::loadAll(const std::function<void(std::size_t)>& begin,
                                      const std::function<void(SourceRecord&)>& take) {
  RecordCursor cursor;
  if (!cursor.Open(listQuery(), connection_, true)) return cursor.LastError();
  StoreStatus s = readRecords(cursor, begin, take);
  cursor.Close();
  return s;
}

// For statements aimed at one ID. The plain execute() above cannot tell a change from a statement
// that matched no row, so the edits go through this one.
StoreStatus SourceRepository::executeOnRecord(const std::string& statement, const std::vector<std::string>& parameters) {
  long long affected = 0;
  if (!connection_.Execute(statement, parameters, &affected)) return connection_.LastError();
  // A statement on a record that is gone changed nothing: that is no success.
  if (affected == 0) return StoreStatus::fail(StoreErrorCode::NotFound, recordGoneText());
  return {};
}

const std::string& SourceRepository::recordGoneText() {
  static const std::string kText = gbkFromUtf8("节目源已不存在（可能已被删除）。");
  return kText;
}

// The values fill the question marks by position, so their order must stay that of editStatement:
// name, address, time. The ID is a formatted number and can be joined to the text.
StoreStatus SourceRepository::updateEditableFields(long long id, const std::string& name, const std::string& address,
                                                   const std::string& time) {
  return executeOnRecord(editStatement() + formatInteger(id), {name, address, time});
}

StoreStatus SourceRepository::updateVerdict(long long id, const std::string& verdict) {
  return executeOnRecord(verdictStatement() + formatInteger(id), {verdict});
}

// On failure the slices already run stay deleted, and `deleted` holds exactly their IDs, so a
// caller can bring other data into step even after an error. An empty `ids` runs no statement and
// succeeds.
StoreStatus SourceRepository::deleteIds(const std::vector<long long>& ids, std::vector<long long>* deleted,
                                        const std::function<void(const std::vector<long long>& slice, std::size_t found)>& sliceDeleted) {
  if (deleted) deleted->clear();
  // One statement per slice of IDs: each statement is one pass over the
  // table and one commit, where a statement per record made deleting tens of
  // thousands of rows take minutes. The IDs are numbers formatted here.
  constexpr std::size_t kSlice = 10000;
  std::vector<long long> slice;
  for (std::size_t first = 0; first < ids.size(); first += kSlice) {
    // The last slice may be shorter: 25000 IDs give slices of 10000, 10000 and 5000.
    const std::size_t end = std::min(ids.size(), first + kSlice);
    slice.assign(ids.begin() + static_cast<long>(first), ids.begin() + static_cast<long>(end));
    std::string statement = deleteListStatement();
    // Eight bytes an ID is room for seven digits and a comma, and two more for the brackets.
    // Longer IDs only make the string grow again.
    statement.reserve(statement.size() + slice.size() * 8 + 2);
    statement += '(';
    for (std::size_t i = 0; i < slice.size(); ++i) {
      if (i > 0) statement += ',';
      statement += formatInteger(slice[i]);
    }
    statement += ')';
    // IDs already gone count as deleted (their rows leave the grid too); the
    // caller learns how many there were.
    long long affected = 0;
    if (!connection_.Execute(statement, {}, &affected)) return connection_.LastError();
    if (deleted) deleted->insert(deleted->end(), slice.begin(), slice.end());
    // `found` can be smaller than the slice, when some of its IDs had no row any more; a negative
    // count from the connection is passed on as 0.
    if (sliceDeleted) sliceDeleted(slice, static_cast<std::size_t>(std::max<long long>(affected, 0)));
  }
  return {};
}

StoreStatus SourceRepository::deleteInvalid() { return execute(invalidFilter()); }
StoreStatus SourceRepository::deleteTimedOut() { return execute(timeoutFilter()); }
// Of the rows sharing an address the one with the highest ID stays: of 2, 5 and 9 with one
// address, 2 and 5 go. The filter by name works the same way.
StoreStatus SourceRepository::deleteDuplicateAddresses() { return execute(addressFilter()); }
StoreStatus SourceRepository::deleteDuplicateNames() { return execute(nameFilter()); }
StoreStatus SourceRepository::clearAll() { return execute(clearStatement()); }

// `count` is set to 0 first, so it holds 0 and not an old value when the query cannot be opened.
StoreStatus SourceRepository::countRows(const std::string& query, long long* count) {
  *count = 0;
  RecordCursor cursor;
  if (!cursor.Open(query, connection_, true)) return cursor.LastError();
  *count = cursor.RecordCount();
  cursor.Close();
  return {};
}

// Each count uses the same condition as the delete of its kind. Change both together, or the
// number the user is asked about will differ from the rows removed.
StoreStatus SourceRepository::countInvalid(long long* count) { return countRows(invalidRows(), count); }
StoreStatus SourceRepository::countTimedOut(long long* count) { return countRows(timeoutRows(), count); }
StoreStatus SourceRepository::countDuplicateAddresses(long long* count) { return countRows(addressRepeats(), count); }
StoreStatus SourceRepository::countDuplicateNames(long long* count) { return countRows(nameRepeats(), count); }

// When given, `ids` must already have a slot for each record, since numbers are written by
// position; slots of records not reached keep their old value. `numbered` is called only together
// with `ids`, and before the record's fields are set, so a number it reports does not yet mean a
// stored row.
StoreStatus SourceRepository::appendRecords(const std::vector<NewSource>& records, bool emptyVerdictAsText,
                                            const std::function<bool()>& stopRequested, std::vector<long long>* ids,
                                            const std::function<void(std::size_t, long long)>& numbered) {
  static const std::string kId = "ID";
  RecordCursor cursor;
  if (!cursor.Open(tableName(), connection_, false)) return cursor.LastError();
  cursor.MoveLast();
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Asked once every 1024 records, first when 1023 have been added; a shorter batch never asks.
    // Stopping returns before the closing Update().
    if (stopRequested && ((i + 1) % 1024) == 0 && stopRequested()) {
      return StoreStatus::fail(StoreErrorCode::Other, gbkFromUtf8("操作已取消。"));
    }
    const NewSource& r = records[i];
    if (!cursor.AddNew()) return cursor.LastError();
    if (ids) (*ids)[i] = cursor.GetField(kId).asInteger();
    if (ids && numbered) numbered(i, (*ids)[i]);
    // An empty verdict is either written as an empty text or its column is not set at all,
    // depending on the caller.
    const bool verdict = emptyVerdictAsText || !r.verdict.empty();
    if (!cursor.SetField(nameColumn(), r.name) || !cursor.SetField(addressColumn(), r.address) ||
        !cursor.SetField(timeColumn(), r.time) || (verdict && !cursor.SetField(verdictColumn(), r.verdict))) {
      return cursor.LastError();
    }
  }
  if (!cursor.Update()) return cursor.LastError();
  cursor.Close();
  return {};
}

// The numbers are collected aside and handed over only when the whole batch succeeded; after a
// failure `ids` is empty. appendBatchReporting is the one to use where a partly stored batch
// matters.
StoreStatus SourceRepository::appendBatch(const std::vector<NewSource>& records, std::vector<long long>* ids) {
  if (ids) ids->clear();
  if (records.empty()) return {};
  ConnectionJob hold(connection_);
  std::vector<long long> added(records.size(), 0);
  const StoreStatus s = appendRecords(records, false, {}, &added);
  if (s && ids) *ids = std::move(added);
  return s;
}

StoreStatus SourceRepository::appendAllFields(const std::vector<NewSource>& records,
                                              const std::function<bool()>& stopRequested) {
  return appendRecords(records, true, stopRequested, nullptr);
}

StoreStatus SourceRepository::appendBatchReporting(const std::vector<NewSource>& records,
                                                   std::vector<long long>* stored,
                                                   const std::function<void(std::size_t, long long)>& numbered) {
  // One slot for each record, in the same order; 0 means that the record is not known to be
  // stored.
  stored->assign(records.size(), 0);
  if (records.empty()) return {};
  ConnectionJob hold(connection_);
  static const std::string kId = "ID";
  std::vector<long long> tried(records.size(), 0);
  const StoreStatus result = appendRecords(records, false, {}, &tried, numbered);
  if (result) {
    *stored = std::move(tried);
    return {};
  }
  // 0 in `tried` marks a record that never got a number, and a `low` of 0 means none found yet. If
  // `tried` is 41, 42, 43, 0 the range is 41 to 43; should the table hold only 41 and 42, `stored`
  // becomes 41, 42, 0, 0.
  long long low = 0, high = 0;
  for (long long id : tried) {
    if (id == 0) continue;
    if (low == 0 || id < low) low = id;
    if (id > high) high = id;
  }
  // No record got a number, so there is no range to look up.
  if (low == 0) return result;
  // The batch's numbers are its own (never handed out twice), so the rows in
  // its range are exactly the records that stayed.
  RecordCursor check;
  if (!check.Open(idRangeQuery() + formatInteger(low) + " and ID <= " + formatInteger(high), connection_, true)) {
    return result;
  }
  std::vector<long long> present;
  for (check.MoveFirst(); !check.AtEnd(); check.MoveNext()) present.push_back(check.GetField(kId).asInteger());
  // The range query names no order, and the binary search below needs one.
  std::sort(present.begin(), present.end());
  for (std::size_t i = 0; i < tried.size(); ++i) {
    if (tried[i] != 0 && std::binary_search(present.begin(), present.end(), tried[i])) (*stored)[i] = tried[i];
  }
  return result;
}

// `fault` tells the stage that failed: opening the file, finding the table, its columns, or
// reading the rows. `records` is filled only when all of them succeed.
StoreStatus SourceRepository::readExchangeFile(DbConnection& connection, const std::string& path,
                                               std::vector<SourceRecord>* records, ExchangeFault* fault) {
  records->clear();
  *fault = ExchangeFault::None;
  ConnectionJob hold(connection);
  // Only read: an exchange file on a read-only disk or folder opens too.
  if (!connection.OpenAccessFile(path, {}, AccessMode::Read)) {
    *fault = ExchangeFault::NotOpened;
    return connection.LastError();
  }
  StoreStatus s;
  {
    // A query that returns no rows tells the columns without reading the table.
    RecordCursor shape;
    if (!shape.Open(columnsQuery(), connection, true)) {
      s = shape.LastError();
      *fault = s.code() == StoreErrorCode::NotFound ? ExchangeFault::NoTable : ExchangeFault::Unreadable;
    } else {
      std::string missing;
      static const std::string kId = "ID";
      // Names are compared byte for byte in GBK. Every missing column is gathered before failing,
      // so that the message names them all, as in "添加时间、检测信息".
      for (const std::string* column : {&kId, &nameColumn(), &addressColumn(), &timeColumn(), &verdictColumn()}) {
        bool found = false;
        for (int i = 0; i < shape.FieldCount() && !found; ++i) found = shape.FieldName(i) == *column;
        if (found) continue;
        if (!missing.empty()) missing += gbkFromUtf8("、");
        missing += *column;
      }
      if (!missing.empty()) {
        *fault = ExchangeFault::MissingColumns;
        s = StoreStatus::fail(StoreErrorCode::NotFound,
                              gbkFromUtf8("数据表“") + tableName() + gbkFromUtf8("”缺少字段：") + missing);
      }
    }
  }
  // Reached with the shape query already out of scope. The status is held in `s`, so closing the
  // connection afterwards does not lose the reason.
  if (s) {
    s = SourceRepository(connection).loadAll(records);
    if (!s) *fault = ExchangeFault::Unreadable;
  }
  connection.Close();
  return s;
}

// The shorter form for callers that need only the status: it skips the column check and does not
// say which stage failed.
StoreStatus SourceRepository::readExchangeFile(DbConnection& connection, const std::string& path,
                                               std::vector<SourceRecord>* records) {
  records->clear();
  ConnectionJob hold(connection);
  if (!connection.OpenAccessFile(path, {}, AccessMode::Read)) return connection.LastError();
  StoreStatus s = SourceRepository(connection).loadAll(records);
  connection.Close();
  return s;
}

}  // namespace tivora
