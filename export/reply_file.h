// Built answers kept on disk instead of in memory (the served guide, which
// may be as large as the guide itself): each in a file of the server's own
// private folder, answered with libmicrohttpd's file response so no request
// holds a copy of the body.
//
// The folder is made on first use (mkdtemp under the system's temporary
// folder, "tivora-served-XXXXXX", mode 0700); its files are made with
// mkstemp (mode 0600) and removed when the last answer holding them lets
// them go; remove() takes the folder away at the server's stop.
//
// Thread-safe: several builds may make files at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/channels/guide_reader.h"
#include "store/store_status.h"

namespace tivora {

// One built body on disk, complete and no longer written. Removed with the
// object.
class ReplyFile {
 public:
  ReplyFile(std::string path, std::uint64_t size) : path_(std::move(path)), size_(size) {}
  ~ReplyFile();
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;

  const std::string& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  // A descriptor of its own (own offset) for reading; -1 with errno set
  // when it does not open.
  int openForReading() const;

 private:
  std::string path_;
  std::uint64_t size_;
};

// A body being written to a new file of the folder, in large pieces. Its
// file goes with it unless finish() hands it on.
class ReplyFileWriter final : public GuideSink {
 public:
  ReplyFileWriter() = default;
  ~ReplyFileWriter() override;
  ReplyFileWriter(const ReplyFileWriter&) = delete;
  ReplyFileWriter& operator=(const ReplyFileWriter&) = delete;

  bool write(std::string_view bytes) override;
  bool restart() override;
  // The whole file, or the failure (GBK text with the system's reason).
  StoreStatus finish(std::shared_ptr<const ReplyFile>* out);
  // The failure of the first write that failed (the sink's callers only
  // learn it failed).
  StoreStatus failure() const;
  bool failed() const { return error_ != 0; }

 private:
  friend class ReplyFolder;
  bool writeOut(std::string_view bytes);
  bool flush();
  int fd_ = -1;
  int error_ = 0;
  std::string path_;
  std::string buffer_;
  std::uint64_t size_ = 0;
};

class ReplyFolder {
 public:
  ReplyFolder() = default;
  ~ReplyFolder();  // removes
  ReplyFolder(const ReplyFolder&) = delete;
  ReplyFolder& operator=(const ReplyFolder&) = delete;

  // A new empty file in the folder (made now if need be) open in `writer`.
  StoreStatus newFile(ReplyFileWriter* writer);
  // Removes the folder with whatever is still in it. Files still held
  // stay readable through descriptors already open.
  void remove();
  // The folder; empty while none was made.
  std::string path() const;

 private:
  mutable std::mutex mutex_;
  std::string path_;
};

// `plain` packed as one gzip member (zlib's deflate, as gzipBytes packs),
// read and written a piece at a time.
StoreStatus gzipReplyFile(const ReplyFile& plain, ReplyFileWriter& packed);

}  // namespace tivora
