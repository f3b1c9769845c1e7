// Which files the imports take, and reading a list file safely.
//
// A list file comes from the user's disk or a drop and may be anything: a
// FIFO that never ends, a link to /dev/zero, a folder, a huge file. Only a
// regular file up to kMaxListFileBytes is read; everything else is refused
// at once with a message saying why.
//
// Plain C++; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/file_io.h"
#include "import/source_text.h"

namespace tivora {

// The largest list file read.
constexpr std::uint64_t kMaxListFileBytes = 256ull << 20;

enum class ListFileKind { Text, Playlist, Exchange, Unsupported };

// The kind of file by the extension of its name, letter case ignored:
// ".txt" and ".tv" are text, ".m3u" and ".m3u8" playlists, ".KVB" exchange
// files. A dot in a folder's name does not count.
ListFileKind listFileKind(std::string_view path);

struct ListFileRead {
  FileReadResult result = FileReadResult::Failed;
  FileError error;
  std::string bytes;  // the file's bytes when Read
};

// Reads the list file at `path` (the file system's own bytes).
ListFileRead readListFile(const std::string& path);

// The reading the encoding window opens a text file's bytes in: a
// byte-order mark decides (UTF-8, or UTF-16LE as "Unicode"); without one,
// bytes that are valid UTF-8 and hold something beyond ASCII are UTF-8;
// everything else (GBK, pure ASCII, a UTF-16BE mark, which no choice reads)
// opens as ANSI.
TextEncodingChoice firstReadingOfListFile(std::string_view raw);

// The message for a read that failed (GBK), naming the file.
std::string listFileReadMessage(const std::string& path, const ListFileRead& read);

// The message for a file of a kind the imports do not take (GBK).
std::string unsupportedListFileMessage(const std::string& path);

}  // namespace tivora
