/*
 * Builds large replies in temporary files and hands them over as shared objects that delete their
 * file when destroyed. A folder, made at the first request, opens a uniquely named file for a
 * writer; the writer gathers small pieces in memory, writes them out, and on finish passes the
 * file's ownership to the shared object. The first write error sticks, so later writes and the
 * finish fail too. Packing streams one finished file through zlib into another writer, which the
 * caller must still finish.
 */
#include "export/reply_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/gbk.h"
#include "common/system_error_text.h"

namespace tivora {
namespace {

// Pieces this large keep the system calls few and the memory small.
constexpr std::size_t kPiece = 256 * 1024;

StoreStatus fileFailed(const char* what, const std::string& path, int err) {
  return StoreStatus::fail(StoreErrorCode::Other, fileFailureText(what, path, err) + gbkFromUtf8("。"));
}

}  // namespace

// On POSIX, a descriptor opened before this unlink can still read the whole file, so a reader need
// only hold its own descriptor.
ReplyFile::~ReplyFile() { ::unlink(path_.c_str()); }

int ReplyFile::openForReading() const { return ::open(path_.c_str(), O_RDONLY | O_CLOEXEC); }

// path_ is still set only if finish() did not succeed, so an abandoned or failed file is removed
// here.
ReplyFileWriter::~ReplyFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool ReplyFileWriter::writeOut(std::string_view bytes) {
  while (!bytes.empty()) {
    // write() may take only part of the bytes, so the loop goes on with the rest. A result of 0
    // counts as EIO, or the loop could spin forever.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ReplyFileWriter::flush() {
  if (!writeOut(buffer_)) return false;
  buffer_.clear();
  return true;
}

bool ReplyFileWriter::write(std::string_view bytes) {
  if (fd_ < 0 || error_ != 0) return false;
  // Counts bytes accepted, which may still be in the buffer; finish() flushes before it passes
  // this size on.
  size_ += bytes.size();
  // With 200 KiB buffered, a 100 KiB piece flushes first and is then buffered alone. A piece of
  // kPiece or more also finds the buffer emptied, so the direct write below keeps the order.
  if (buffer_.size() + bytes.size() > kPiece && !flush()) return false;
  // A large piece goes out as it is.
  if (bytes.size() >= kPiece) return writeOut(bytes);
  buffer_.append(bytes);
  return true;
}

bool ReplyFileWriter::restart() {
  if (fd_ < 0 || error_ != 0) return false;
  buffer_.clear();
  size_ = 0;
  // Truncating does not move the offset; without the seek the next write would leave a gap of
  // zeros at the start.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

StoreStatus ReplyFileWriter::failure() const {
  if (fd_ < 0 && path_.empty()) return StoreStatus::fail(StoreErrorCode::Other, gbkFromUtf8("没有可写的文件。"));
  return fileFailed("无法写入", path_, error_ != 0 ? error_ : EIO);
}

StoreStatus ReplyFileWriter::finish(std::shared_ptr<const ReplyFile>* out) {
  out->reset();
  if (fd_ < 0 || error_ != 0 || !flush()) return failure();
  if (::close(fd_) != 0) {
    // Cleared even though close failed, so the destructor does not close the same number again.
    fd_ = -1;
    error_ = errno;
    return failure();
  }
  fd_ = -1;
  *out = std::make_shared<const ReplyFile>(path_, size_);
  path_.clear();  // the file is the ReplyFile's now
  return {};
}

ReplyFolder::~ReplyFolder() { remove(); }

StoreStatus ReplyFolder::newFile(ReplyFileWriter* writer) {
  std::string folder;
  {
    // The lock covers only the shared folder path; mkostemp picks a unique name by itself, so
    // files can be created at once.
    std::lock_guard<std::mutex> lock(mutex_);
    if (path_.empty()) {
      std::error_code ec;
      std::filesystem::path base = std::filesystem::temp_directory_path(ec);
      if (ec) base = "/tmp";
      std::string pattern = (base / "tivora-served-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) return fileFailed("无法创建临时文件夹", pattern, errno);
      path_ = pattern;
    }
    folder = path_;
  }
  std::string name = folder + "/reply-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fileFailed("无法创建临时文件", name, errno);
  writer->fd_ = fd;
  writer->path_ = name;
  writer->error_ = 0;
  writer->size_ = 0;
  writer->buffer_.reserve(kPiece);
  return {};
}

void ReplyFolder::remove() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  // With the path empty, a later newFile() makes a new folder.
  path_.clear();
}

std::string ReplyFolder::path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

StoreStatus gzipReplyFile(const ReplyFile& plain, ReplyFileWriter& packed) {
  const int in = plain.openForReading();
  if (in < 0) return fileFailed("无法读取", plain.path(), errno);
  z_stream z{};
  // 15 + 16: a gzip header and trailer around the deflate stream; the same
  // settings as gzipBytes.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    ::close(in);
    return StoreStatus::fail(StoreErrorCode::Other, gbkFromUtf8("节目单无法压缩。"));
  }
  std::string input(kPiece, '\0');
  std::string output(kPiece, '\0');
  StoreStatus status;
  bool done = false;
  while (!done && status) {
    ssize_t n = ::read(in, input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = fileFailed("无法读取", plain.path(), errno);
      break;
    }
    // A read of 0 bytes is the end of the input, and only then is deflate told to finish and write
    // the trailer.
    const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(output.data());
      z.avail_out = static_cast<uInt>(output.size());
      const int r = deflate(&z, flush);
      // Z_BUF_ERROR is let through: it only means no progress was possible, as when the last round
      // filled the output exactly.
      if (r == Z_STREAM_ERROR) {
        status = StoreStatus::fail(StoreErrorCode::Other, gbkFromUtf8("节目单无法压缩。"));
        break;
      }
      if (!packed.write(std::string_view(output.data(), output.size() - z.avail_out))) {
        status = packed.failure();
        break;
      }
      // A full output piece may mean more is pending, so deflate runs again before the next read
      // replaces the input.
      if (r == Z_STREAM_END) done = true;
    } while (z.avail_out == 0 && !done);
  }
  deflateEnd(&z);
  ::close(in);
  return status;
}

}  // namespace tivora
