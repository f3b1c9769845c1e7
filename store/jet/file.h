// The file seam under the pager: positioned reads and writes on a byte store.
//
// PosixFile is a real file; MemoryFile keeps the bytes in memory for tests.
// A File object is used by one thread at a time (the pager owns it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/jet/status.h"

namespace tivora::jet {

enum class OpenMode {
  ReadOnly,   // no lock is taken; writes fail with InvalidArgument
  ReadShared, // like ReadOnly, holding a shared lock: Locked while a writer has it, and no writer while it is held
  ReadWrite,  // existing file; exclusive advisory lock (Locked if held elsewhere)
  Create,     // like ReadWrite, creating the file if missing and emptying it
};

class File {
 public:
  virtual ~File() = default;

  // Reads exactly `size` bytes at `offset`. Reading past the end is an
  // IOError ("short read"); callers check sizes first where the file is
  // untrusted.
  virtual Status read(std::uint64_t offset, void* buffer, std::size_t size) = 0;
  // Writes `size` bytes at `offset`, growing the file as needed.
  virtual Status write(std::uint64_t offset, const void* data, std::size_t size) = 0;
  virtual Status size(std::uint64_t* out) = 0;
  // Makes written data durable (fsync for a real file).
  virtual Status sync() = 0;
  virtual Status truncate(std::uint64_t size) = 0;
  virtual bool writable() const = 0;
};

class PosixFile final : public File {
 public:
  // Opens `path` (UTF-8). ReadWrite/Create take flock(LOCK_EX|LOCK_NB),
  // ReadShared flock(LOCK_SH|LOCK_NB), and hold it until the object is
  // destroyed.
  static Status open(const std::string& path, OpenMode mode, std::unique_ptr<PosixFile>* out);
  ~PosixFile() override;

  Status read(std::uint64_t offset, void* buffer, std::size_t size) override;
  Status write(std::uint64_t offset, const void* data, std::size_t size) override;
  Status size(std::uint64_t* out) override;
  Status sync() override;
  Status truncate(std::uint64_t size) override;
  bool writable() const override { return writable_; }
  const std::string& path() const { return path_; }

 private:
  PosixFile(int fd, std::string path, bool writable) : fd_(fd), path_(std::move(path)), writable_(writable) {}
  int fd_;
  std::string path_;
  bool writable_;
};

class MemoryFile final : public File {
 public:
  explicit MemoryFile(std::vector<std::uint8_t> bytes = {}, bool writable = true)
      : bytes_(std::move(bytes)), writable_(writable) {}
  static std::unique_ptr<MemoryFile> fromString(const std::string& bytes, bool writable = true);

  Status read(std::uint64_t offset, void* buffer, std::size_t size) override;
  Status write(std::uint64_t offset, const void* data, std::size_t size) override;
  Status size(std::uint64_t* out) override;
  Status sync() override;
  Status truncate(std::uint64_t size) override;
  bool writable() const override { return writable_; }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  int syncCount() const { return syncs_; }

 private:
  std::vector<std::uint8_t> bytes_;
  bool writable_;
  int syncs_ = 0;
};

// Reads a whole file into memory (tests and tools).
Status readWholeFile(const std::string& path, std::vector<std::uint8_t>* out);

}  // namespace tivora::jet
