// What a connection shares with the cursors opened on it. Internal to the
// record layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "store/sql/table_access.h"
#include "store/store_status.h"

namespace tivora::detail {

struct ConnectionCore {
  // Held for the length of every operation of the connection and of its
  // cursors, except a cursor reading its own snapshot (GetField).
  std::mutex mutex;
  // The open file; null while the connection is closed.
  std::unique_ptr<sql::DataSource> source;
  // Changes at every open and close (under the mutex), so a cursor notices
  // that the data source it read from is gone. Atomic so that reading a
  // cursor's own snapshot can check it without taking the mutex.
  std::atomic<std::uint64_t> generation{0};
  // Moves on (under the mutex) with every operation that may change what the
  // tables hold: a writing statement, a record saved, a commit that failed
  // (and so dropped what was pending), an open and a close. A reader that
  // finds the same number again knows nothing changed meanwhile.
  std::atomic<std::uint64_t> changes{0};
  // Next AutoNumber value per table that AddNew may hand out: a number shown
  // for a pending record is never handed out twice.
  std::unordered_map<const sql::TableAccess*, long long> reservedNext;
  StoreStatus lastError;  // the connection's last error
  // The file the connection has open (file system bytes); empty while
  // closed or over a data source that is no file.
  std::string filePath;
};

// Messages the record layer gives in its own words (GBK).
std::string closedObjectMessage();   // operation on a closed connection or record set
std::string noCurrentRecordMessage();  // before the first or after the last record

}  // namespace tivora::detail
