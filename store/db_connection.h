// One connection to a database file.
//
// Texts in and out are working text (GBK bytes). Errors are values: each
// operation records its error text (GBK, worded for the user) as the
// connection's last error, empty on success.
//
// Thread safety: every operation of a connection, and every operation of a
// RecordCursor opened on it, runs to completion before another starts on the
// same connection, whichever thread issues it. A sequence of operations that
// must not interleave with another such sequence (an open-write-close job on
// the exchange connection) holds a ConnectionJob for its whole length.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/store_status.h"

namespace tivora {

namespace sql {
class DataSource;
}

namespace detail {
struct ConnectionCore;
}

// How a connection opens its file: for reading and writing (an exclusive
// lock), or for reading only (a shared lock: a writer keeps it out and it
// keeps writers out, and a file on a read-only disk or folder opens).
enum class AccessMode { ReadWrite, Read };

class DbConnection {
 public:
  DbConnection();
  // Closes the connection when it is still open.
  ~DbConnection();
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  // Opens the Access (Jet 4) file at `path`, given in the file system's own
  // bytes: a path never passes through GBK, so any name the system allows
  // opens (messages show it converted). The connection text is
  // "provider=Microsoft.Jet.OLEDB.4.0;" + ("Jet OLEDB:Database Password=" +
  // password + ";" when a password is given) + "Data Source=" + path.
  // A connection that is open is closed first. True when it opened.
  // AccessMode::Read adds "Mode=Read;" before "Data Source="; writes on such
  // a connection fail with ReadOnly.
  bool OpenAccessFile(const std::string& path, const std::string& password = {},
                      AccessMode mode = AccessMode::ReadWrite);

  // Runs one statement. `parameters` are bound in order to the statement's
  // "?" placeholders. Returns true when the statement ran, false when it
  // failed (the reason is the last error). `affected`, when given, receives the number of
  // records the statement changed (0 on failure and for queries).
  bool Execute(const std::string& statement, const std::vector<std::string>& parameters = {},
               long long* affected = nullptr);

  // Closes the connection. Closing one that is not open records a complaint
  // and returns false.
  bool Close();
  // Waits until no ConnectionJob holds the connection, then closes it (when
  // open). For shutdown: a job's batch is never cut in half. The caller must
  // not hold a ConnectionJob on it.
  bool closeWhenIdle();

  // The last error recorded by an operation, empty after a success.
  std::string LastErrorText() const;
  // The same with the kind of failure.
  StoreStatus LastError() const;

  bool IsOpen() const;

  // The path of the open Access file (file system bytes), empty while the
  // connection is closed or open over a data source of a test.
  std::string filePath() const;

  // A number that moves on with every change of what the connection's
  // tables hold (writes through statements and record sets, open, close),
  // so that something built from them can be kept while it stays the same.
  // Reading it takes no lock; a write under way has already moved it.
  std::uint64_t changeCount() const;

  // Test seam: opens the connection over a data source the caller made.
  bool OpenDataSource(std::unique_ptr<sql::DataSource> source);

  // For RecordCursor; not for other callers.
  std::shared_ptr<detail::ConnectionCore> core() const { return core_; }

 private:
  friend class ConnectionJob;
  std::shared_ptr<detail::ConnectionCore> core_;
  std::mutex jobMutex_;
};

// Holds a connection for a whole job: while one ConnectionJob exists on a
// connection, a second one (from any thread) waits. Single operations of
// callers that hold no job are not held back. Must not outlive the
// connection; not recursive (a thread must not take two on one connection).
class ConnectionJob {
 public:
  explicit ConnectionJob(DbConnection& connection) : lock_(connection.jobMutex_) {}
  ConnectionJob(const ConnectionJob&) = delete;
  ConnectionJob& operator=(const ConnectionJob&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace tivora
