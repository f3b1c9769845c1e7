// The two import runs: a confirmed text (from the encoding window or the
// command line) and an exchange (.KVB) file. One implementation for the
// program and the command-line companion; only the sink differs.
//
// The runs are plain C++ and run on whatever thread calls them (the program
// calls them on a job); they reach the user only through the sink.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "store/source_repository.h"
#include "store/store_status.h"

namespace tivora {

class DbConnection;
class PlaylistKeep;

// Where a run reports. Called on the run's thread, in order.
class ImportSink {
 public:
  virtual ~ImportSink() = default;
  // A status-line text (GBK).
  virtual void status(const std::string& gbkText) = 0;
  // A message box (GBK): the exchange file could not be used.
  virtual void message(const std::string& gbkText) = 0;
  // The text run stored these records (all or some, with their new IDs, in
  // order): show them (the program reloads the list).
  virtual void textRowsStored(std::vector<SourceRecord> records) { (void)records; }
  // The exchange run stored these records (with their new IDs), in order.
  virtual void recordsStored(std::vector<SourceRecord> records) { (void)records; }
  // The exchange run ended; its closing status text follows.
  virtual void exchangeRunEnded() {}
  // The text run could not store these source lines (GBK, one per line);
  // they are found nowhere else once the hand-over file is gone.
  virtual void notStored(std::string gbkLines) { (void)gbkLines; }
};

struct ImportOutcome {
  long long imported = 0;  // rows now in the table
  long long offered = 0;   // rows the text or file held
  StoreStatus status;      // the failure that ended the run early
  // The sidecar could not take the rows' groups; the rows are stored all
  // the same (its text says the program goes on with the table alone).
  StoreStatus extras;
};

// The added time of a row made at that local time: "2015年11月6日" and then
// "9时12分5秒", "9时12分" or "9时" by which of second, minute and hour are not
// zero (the date alone at midnight). GBK.
std::string formatAddedTime(int year, int month, int day, int hour, int minute, int second);
std::string formatAddedTime(const std::tm& local);
// The added time for now, in local time.
std::string addedTimeNow();

// Appends one row per line of `text` (GBK working text) that holds a source,
// all through one record set, with the added time of the moment each row is
// made and no verdict. Status texts: the start text, then the closing text
// with the count (or the failure text with the rows kept and the engine's
// text), and textRowsStored() after the rows are stored. On a failure the
// sources not stored go to notStored(), as lines of a list.
// With `keep` (the playlist the text was made from), each stored source
// takes what the playlist said of its address into the sidecar; every
// other stored source clears what an earlier record with its ID left there.
ImportOutcome runTextImport(DbConnection& store, std::string_view text, ImportSink& sink,
                            PlaylistKeep* keep = nullptr);

// The same over the hand-over file at `path` (it holds working text), which
// is deleted once its rows are stored or its unstored lines are handed to
// notStored(). A file that cannot be read is a failure too.
ImportOutcome runTextImportFile(DbConnection& store, const std::string& path, ImportSink& sink,
                                PlaylistKeep* keep = nullptr);

// Paths in these runs are the file system's own bytes, never working text:
// any name the system allows works.
//
// Copies every row of the exchange file at `path` into the store, in
// ascending ID order of the file, with the four texts unchanged. Uses
// `exchange` for the file and leaves it closed.
ImportOutcome runKavoImport(DbConnection& store, DbConnection& exchange, const std::string& path,
                            ImportSink& sink);

// Writes `text` to a new file of its own in the temporary folder, created
// exclusively (a planted file or link is never followed), readable by the
// user alone and named "JMLS" plus a unique tail; `path` gets its path.
// False, with a reason in `error` (GBK, for the user), when any step fails
// (nothing is left behind then).
bool writeHandOverFile(std::string_view text, std::string* path, std::string* error);

// The status texts of the runs (GBK).
std::string textImportStartText();
std::string textImportDoneText(long long count);
std::string kavoImportStartText(long long count);
std::string kavoImportDoneText(long long count, double seconds);

}  // namespace tivora
