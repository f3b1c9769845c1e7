// One record set opened on a connection: a static cursor, i.e. a snapshot of
// the rows its query returned when it was opened. Rows added through the
// cursor are appended to the snapshot; changes made by others after the open
// are not seen.
//
// Texts are working text (GBK bytes). A cursor is used only by the thread
// that made it; each of its operations holds its connection for its
// duration. The connection must stay open while the cursor is used; once it
// is closed the cursor's operations fail.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/field_value.h"
#include "store/sql/sql_status.h"
#include "store/store_status.h"

namespace tivora {

class DbConnection;

class RecordCursor {
 public:
  RecordCursor();
  // Closes the cursor when it is still open (a pending new or changed record
  // that was never saved with Update is dropped).
  ~RecordCursor();
  RecordCursor(const RecordCursor&) = delete;
  RecordCursor& operator=(const RecordCursor&) = delete;

  // Opens a record set. When `isStatement` is false `source` is a table name
  // and the query is "SELECT * FROM " + source; otherwise it is run as given.
  // True when a record set is open afterwards: a statement that returns no
  // rows (a delete) is carried out and leaves the cursor closed (false). The
  // position is on the first record (or past the end when there is none).
  bool Open(const std::string& source, DbConnection& connection, bool isStatement);

  // The same with `parameters` (GBK) bound to the statement's "?" in order;
  // `affected`, when given, receives the number of records a deleting or
  // updating statement changed. Why a statement failed is kept as the last
  // error (empty after a success).
  bool Open(const std::string& source, DbConnection& connection, bool isStatement,
            const std::vector<std::string>& parameters, long long* affected);

  // Closes the record set; no effect on a closed cursor. A record still
  // pending is dropped; records saved on the way are made durable.
  void Close();

  // Starts a new record at the end of the record set and moves onto it; a
  // new record still pending is saved first. The new record's ID is readable
  // right away with GetField; numbers handed out this way are never handed
  // out again on the same connection. False (with the error recorded) on a
  // closed cursor, or when the pending record could not be saved: that
  // record is then dropped and the new one is started all the same.
  bool AddNew();

  // Saves the pending new record or the changes made with SetField to the
  // current record. True with nothing pending. False on a closed cursor.
  bool Update();

  // Move to the last record / one record back (before the first one is a
  // position too: reads then give empty values). A pending record is saved
  // first. False on a closed cursor or an empty record set.
  bool MoveLast();
  bool MovePrevious();

  // Move to the first record / one record on (past the last one is a
  // position too). A pending record is saved first.
  bool MoveFirst();
  bool MoveNext();
  // True past the last record (and on a closed cursor).
  bool AtEnd() const;

  // The record set's fields: their number and the name at a position (empty
  // text for a position outside 0 .. FieldCount() - 1).
  int FieldCount() const;
  std::string FieldName(int index) const;

  // Number of records in the record set; 0 for a closed cursor.
  long long RecordCount() const;

  // Sets a field of the current record (saved by Update). Checks in order:
  // empty name "字段名为空", no current record "找不到记录", unknown field
  // "找不到字段"; each returns false.
  bool SetField(const std::string& name, const std::string& value);

  // Reads a field of the current record; the same checks and messages as
  // SetField; an empty value when a check fails or there is no current record.
  FieldValue GetField(const std::string& name);

  // The last error or argument-check message recorded (GBK), empty after a
  // success.
  const std::string& LastErrorText() const { return lastError_; }
  // The same with the kind of failure.
  StoreStatus LastError() const { return lastError_.empty() ? StoreStatus{} : StoreStatus::fail(lastCode_, lastError_); }

  bool IsOpen() const;

 private:
  // Saves any pending record, then moves: `step(state, saved)` gets the
  // outcome of the save and returns the move's.
  template <typename Step>
  bool moveWith(Step step);
  struct State;
  std::unique_ptr<State> state_;
  void setError(const sql::SqlStatus& status) {
    lastError_ = status.message();
    lastCode_ = status.code();
  }
  std::string lastError_;
  StoreErrorCode lastCode_ = StoreErrorCode::None;
};

}  // namespace tivora
