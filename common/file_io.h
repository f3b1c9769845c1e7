// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tivora {

enum class FileReadResult { Read, Missing, NotRegular, TooLarge, Failed };

constexpr std::uint64_t kNoFileSizeLimit = std::numeric_limits<std::uint64_t>::max();

// What went wrong with a read or a write: the system's error number where
// it gave one (0 otherwise) and a short English reason naming the path.
struct FileError {
  int systemError = 0;
  std::string text;
};

// Reads the whole file at `path` into `bytes` (cleared first). Only a
// regular file is read (a link to one is fine): a FIFO, a device, a socket
// or a directory gives NotRegular at once, without waiting for a writer or
// reading endless bytes. A file larger than `maxBytes` gives TooLarge
// before anything is read. Missing when there is no such file; Failed for
// any other problem (no permission, a read error). Thread-safe.
FileReadResult readWholeFile(const std::string& path, std::string& bytes, FileError* error,
                             std::uint64_t maxBytes = kNoFileSizeLimit);
FileReadResult readWholeFile(const std::string& path, std::string& bytes,
                             std::string* error = nullptr);

// Replaces the file at `path` with `bytes` so that a crash leaves either the
// old or the new content, never a mix: the bytes go to a new file in the same
// directory, are flushed to disk, and that file is renamed over the old one.
// A file that existed keeps its permission bits; a new one gets 0666 less the
// umask. Returns false, with a reason in `error` when given, if any step
// fails; the old file is then untouched and no stray file is left behind.
// Thread-safe, but two writers of the same path race (the last rename wins).
bool replaceFileContents(const std::string& path, std::string_view bytes,
                         std::string* error = nullptr);
// The same for content held in pieces, written one after the other: a big
// file never needs to sit in one buffer.
bool replaceFileContents(const std::string& path, const std::vector<std::string>& pieces,
                         std::string* error = nullptr);
// Both forms with the system's error number kept beside the reason.
bool replaceFileContents(const std::string& path, std::string_view bytes, FileError* error);
bool replaceFileContents(const std::string& path, const std::vector<std::string>& pieces, FileError* error);

}  // namespace tivora
