// Every statement the program runs on the source table, in one place: the
// table's and columns' names live here and nowhere else. Texts and IDs are
// always bound or converted to numbers, never pasted into statement text.
//
// Texts are working text (GBK). Each operation returns what it came to; a
// failure carries the kind of error and the engine's text.
//
// Thread safety: as the connection's (every operation runs alone on it).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "store/store_status.h"

namespace tivora {

class DbConnection;

// One record of the table.
struct SourceRecord {
  long long id = 0;
  std::string name;
  std::string address;
  std::string time;
  std::string verdict;
};

// A record to append: the ID is given by the table; an empty verdict is
// left unset.
struct NewSource {
  std::string name;
  std::string address;
  std::string time;
  std::string verdict;
};

class SourceRepository {
 public:
  explicit SourceRepository(DbConnection& connection) : connection_(connection) {}

  // "电视直播源" and its columns.
  static const std::string& tableName();
  static const std::string& nameColumn();
  static const std::string& addressColumn();
  static const std::string& timeColumn();
  static const std::string& verdictColumn();

  // Every record in ascending ID order (nothing on failure).
  StoreStatus loadAll(std::vector<SourceRecord>* records);
  // The same handed over one record at a time, for a caller that builds its
  // own rows: `begin` learns the number of records first, `take` may move
  // the texts out. On failure the caller drops what it took.
  StoreStatus loadAll(const std::function<void(std::size_t count)>& begin,
                      const std::function<void(SourceRecord& record)>& take);

  // The single-record statements fail with NotFound (and recordGoneText())
  // when no record has the ID.
  static const std::string& recordGoneText();

  // Stores a record's name, address and time.
  StoreStatus updateEditableFields(long long id, const std::string& name, const std::string& address,
                                   const std::string& time);
  // Stores a record's verdict.
  StoreStatus updateVerdict(long long id, const std::string& verdict);

  // Deletes records a slice of IDs per statement, in the order given;
  // `deleted` gets the IDs no longer in the table (an ID already gone
  // counts), and `sliceDeleted` hears of each slice as it is committed, with
  // how many of its IDs were still there. Stops at the first failure.
  StoreStatus deleteIds(
      const std::vector<long long>& ids, std::vector<long long>* deleted,
      const std::function<void(const std::vector<long long>& slice, std::size_t found)>& sliceDeleted = {});

  // The bulk filters and emptying the table.
  StoreStatus deleteInvalid();
  StoreStatus deleteTimedOut();
  StoreStatus deleteDuplicateAddresses();
  StoreStatus deleteDuplicateNames();
  StoreStatus clearAll();
  // How many records each bulk filter would delete now (for its question).
  StoreStatus countInvalid(long long* count);
  StoreStatus countTimedOut(long long* count);
  StoreStatus countDuplicateAddresses(long long* count);
  StoreStatus countDuplicateNames(long long* count);

  // Appends `records` and commits them as one batch; `ids` (when given)
  // gets the new IDs in order. Holds the connection for the whole batch (a
  // ConnectionJob: the caller must hold none on it), so closeWhenIdle never
  // cuts a batch in half. A record the table refuses (a text too long)
  // ends the batch with that error; the records before it may be stored.
  StoreStatus appendBatch(const std::vector<NewSource>& records, std::vector<long long>* ids = nullptr);

  // Appends `records` with all four texts set (an empty verdict too, as an
  // exchange file keeps it) and saves them. Takes no ConnectionJob: the
  // caller holds one for its whole open-append-close job. `stopRequested`
  // (when given) is asked between records; a stop ends it with a failure.
  StoreStatus appendAllFields(const std::vector<NewSource>& records,
                              const std::function<bool()>& stopRequested = {});

  // appendBatch for runs that must say how far they got: `stored` gets one
  // entry per record, its new ID, or 0 for a record that is not in the table
  // afterwards, after a failure too (a failed write can take back records
  // saved before it that were not yet durable, so the table is asked which
  // of the batch's records it holds).
  // `numbered` (when given) is called with each record's index and new ID
  // as the record is made, before the batch is committed: a caller can
  // prepare what goes beside the rows while the rest are appended.
  StoreStatus appendBatchReporting(const std::vector<NewSource>& records, std::vector<long long>* stored,
                                   const std::function<void(std::size_t, long long)>& numbered = {});

  // The records of an exchange (.KVB) file in ascending ID order: opens
  // `connection` on `path`, reads the table and closes it again.
  static StoreStatus readExchangeFile(DbConnection& connection, const std::string& path,
                                      std::vector<SourceRecord>* records);

  // What kept an exchange file from being read.
  enum class ExchangeFault { None, NotOpened, NoTable, MissingColumns, Unreadable };
  // readExchangeFile that also tells the kind of fault; for a missing table
  // or columns the failure's text names them.
  static StoreStatus readExchangeFile(DbConnection& connection, const std::string& path,
                                      std::vector<SourceRecord>* records, ExchangeFault* fault);

 private:
  // The one append loop: one cursor, AddNew and the texts per record, one
  // Update. `ids` (sized like `records`) gets each record's new ID as it is
  // made, and `numbered` (when given) hears of it. An empty verdict is left
  // NULL unless `emptyVerdictAsText`.
  StoreStatus appendRecords(const std::vector<NewSource>& records, bool emptyVerdictAsText,
                            const std::function<bool()>& stopRequested, std::vector<long long>* ids,
                            const std::function<void(std::size_t, long long)>& numbered = {});
  StoreStatus execute(const std::string& statement, const std::vector<std::string>& parameters = {});
  StoreStatus countRows(const std::string& query, long long* count);
  // execute for a statement on one record, which must find it.
  StoreStatus executeOnRecord(const std::string& statement, const std::vector<std::string>& parameters = {});
  DbConnection& connection_;
};

}  // namespace tivora
