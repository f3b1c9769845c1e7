// A Jet 4 database file as a DataSource: the statements' view of the engine.
// Texts cross here between working text (GBK) and the file's UTF-16; engine
// failures become messages for the user in Chinese (GBK).
#pragma once

#include <memory>
#include <string>

#include "store/sql/table_access.h"

namespace tivora::sql {

// Opens the file at `path` (the file system's own bytes) for reading and writing (the engine takes an
// exclusive lock). A missing file, a folder, a file locked by another
// process, a file that is not Jet 4 and a damaged file each give their own
// message.
// Copies a compaction left behind when it was cut off are removed here
// (the lock is ours, so no compaction of the file is under way).
SqlStatus openJetSource(const std::string& path, std::unique_ptr<DataSource>* out);

// Opens the file for reading only, with a shared lock (Locked while a
// writer holds it); it opens on a read-only disk or folder too. Writes
// fail with ReadOnly.
SqlStatus openJetReader(const std::string& path, std::unique_ptr<DataSource>* out);

// Opens a read-only copy of a file's bytes held in memory (no lock, no
// file); `path` names the file in messages. Writes fail.
SqlStatus openJetSnapshot(std::string bytes, const std::string& path, std::unique_ptr<DataSource>* out);

}  // namespace tivora::sql
