#include "store/jet/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tivora::jet {

namespace {
std::string errnoText(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}
// An IOError carrying errno as it stands now.
Status ioFailure(const char* what, const std::string& path) {
  // Saved first, because building the message may change errno.
  const int e = errno;
  return Status::ioError(errnoText(what, path), e);
}
}  // namespace

Status PosixFile::open(const std::string& path, OpenMode mode, std::unique_ptr<PosixFile>* out) {
  int flags = O_CLOEXEC;
  const bool writing = mode == OpenMode::ReadWrite || mode == OpenMode::Create;
  flags |= writing ? O_RDWR : O_RDONLY;
  if (mode == OpenMode::Create) flags |= O_CREAT;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    if (errno == ENOENT) return Status::notFound(errnoText("cannot open", path));
    return ioFailure("cannot open", path);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::ioError("not a regular file: " + path);
  }
  if (mode != OpenMode::ReadOnly) {
    // A reader's shared lock works on a read-only file system too.
    if (::flock(fd, (writing ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      int e = errno;
      ::close(fd);
      if (e == EWOULDBLOCK) {
        return Status::locked((writing ? "file is in use elsewhere: " : "file is open for writing elsewhere: ") + path);
      }
      errno = e;
      return ioFailure("cannot lock", path);
    }
    // Emptying happens only once the lock is ours, so a file in use is never cut.
    if (mode == OpenMode::Create && ::ftruncate(fd, 0) != 0) {
      Status s = ioFailure("cannot truncate", path);
      ::close(fd);
      return s;
    }
  }
  out->reset(new PosixFile(fd, path, writing));
  return Status::ok();
}

PosixFile::~PosixFile() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the flock
}

Status PosixFile::read(std::uint64_t offset, void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    // pread may return less than asked. If 4096 bytes are wanted and 1000 arrive, the next turn
    // asks for 3096 at offset + 1000. A signal just repeats the call.
    ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ioFailure("read failed on", path_);
    }
    if (n == 0) return Status::ioError("short read on " + path_);
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return Status::ok();
}

Status PosixFile::write(std::uint64_t offset, const void* data, std::size_t size) {
  if (!writable_) return Status::invalidArgument("file is open read-only");
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // Partial writes continue as in read(). After an error, earlier parts may already be in the
    // file.
    ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ioFailure("write failed on", path_);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return Status::ok();
}

Status PosixFile::size(std::uint64_t* out) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return ioFailure("stat failed on", path_);
  *out = static_cast<std::uint64_t>(st.st_size);
  return Status::ok();
}

Status PosixFile::sync() {
  // Succeeds on a read-only file, where write() and truncate() refuse.
  if (!writable_) return Status::ok();
  if (::fsync(fd_) != 0) return ioFailure("fsync failed on", path_);
  return Status::ok();
}

Status PosixFile::truncate(std::uint64_t size) {
  if (!writable_) return Status::invalidArgument("file is open read-only");
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return ioFailure("truncate failed on", path_);
  return Status::ok();
}

std::unique_ptr<MemoryFile> MemoryFile::fromString(const std::string& bytes, bool writable) {
  return std::make_unique<MemoryFile>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), writable);
}

Status MemoryFile::read(std::uint64_t offset, void* buffer, std::size_t size) {
  // Subtracting avoids a sum that could wrap. With 10 bytes, offset 8 and size 4, 4 > 2 fails, and
  // nothing is copied.
  if (offset > bytes_.size() || size > bytes_.size() - offset) return Status::ioError("short read");
  if (size) std::memcpy(buffer, bytes_.data() + offset, size);
  return Status::ok();
}

Status MemoryFile::write(std::uint64_t offset, const void* data, std::size_t size) {
  if (!writable_) return Status::invalidArgument("file is open read-only");
  if (offset + size > bytes_.size()) bytes_.resize(offset + size);
  if (size) std::memcpy(bytes_.data() + offset, data, size);
  return Status::ok();
}

Status MemoryFile::size(std::uint64_t* out) {
  *out = bytes_.size();
  return Status::ok();
}

Status MemoryFile::sync() {
  ++syncs_;
  return Status::ok();
}

Status MemoryFile::truncate(std::uint64_t size) {
  if (!writable_) return Status::invalidArgument("file is open read-only");
  // A larger size extends the data with zero bytes.
  bytes_.resize(size);
  return Status::ok();
}

Status readWholeFile(const std::string& path, std::vector<std::uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::notFound("cannot open " + path);
  // Replaces whatever the vector held; an empty file gives an empty vector.
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return Status::ok();
}

}  // namespace tivora::jet
