/*
 * Gets a list file from disk to a known text encoding for the subcommands that take one, and words
 * the errors. The calls build on each other: the option is parsed, the bytes are read, the
 * encoding is settled (which may rewrite the bytes), and a list that gave nothing is explained
 * from those same bytes and that encoding.
 */
#include "tools/list_file_args.h"

#include <cstdio>

#include "common/file_io.h"
#include "import/list_file.h"
#include "tools/cli_app.h"

namespace tivora::cli {

void addListFileOptions(CLI::App* command, ListFileArgs* out) {
  // The label is checked before the callback runs, so a refused one never reaches out->encoding.
  command
      ->add_option_function<std::string>(
          "--encoding", [out](const std::string& label) { out->encoding = textEncodingFromLabel(label); },
          "how a text list is read (as the encoding window offers)")
      ->check(encodingLabel());
}

// raw is replaced only on success; after a failure it still holds what the caller put there.
bool readListFile(const char* command, const std::string& path, std::string* raw) {
  ListFileRead read = tivora::readListFile(path);
  switch (read.result) {
    case FileReadResult::Read:
      *raw = std::move(read.bytes);
      return true;
    case FileReadResult::Missing:
      std::fprintf(stderr, "tivora-cli %s: cannot read %s: no such file\n", command, path.c_str());
      return false;
    case FileReadResult::NotRegular:
      std::fprintf(stderr, "tivora-cli %s: cannot read %s: not a regular file (a folder, a device or a FIFO)\n",
                   command, path.c_str());
      return false;
    case FileReadResult::TooLarge:
      // The shift by 20 turns the byte limit into whole MB.
      std::fprintf(stderr, "tivora-cli %s: cannot read %s: larger than the %llu MB limit for a list file\n", command,
                   path.c_str(), static_cast<unsigned long long>(kMaxListFileBytes >> 20));
      return false;
    case FileReadResult::Failed:
      std::fprintf(stderr, "tivora-cli %s: %s\n", command, read.error.text.c_str());
      return false;
  }
  return false;
}

TextEncodingChoice listFileReading(std::string* raw, const std::optional<TextEncodingChoice>& given) {
  if (given) return *given;
  // Converting replaces raw, so later steps must use the returned encoding with the new bytes, not
  // with the file's own.
  if (std::optional<std::string> utf8 = utf8OfUtf16(*raw)) {
    *raw = std::move(*utf8);
    return TextEncodingChoice::Utf8;
  }
  return TextEncodingChoice::Ansi;
}

void reportNothingRead(const char* command, const std::string& path, std::string_view raw,
                       TextEncodingChoice reading) {
  const std::size_t zero = raw.find('\0');
  // A zero as the very last byte cuts nothing off, hence zero + 1 < raw.size(): in 10 bytes,
  // offset 9 gets the plain message and offset 4 this one.
  if (reading != TextEncodingChoice::Unicode && zero != std::string_view::npos && zero + 1 < raw.size()) {
    std::fprintf(stderr,
                 "tivora-cli %s: no sources read from %s: read as %s it ends at the zero byte at offset %zu%s\n",
                 command, path.c_str(), textEncodingLabel(reading), zero,
                 utf16Layout(raw) != Utf16Layout::None ? " (it looks like UTF-16, which is read as such without --encoding)" : "");
    return;
  }
  std::fprintf(stderr, "tivora-cli %s: no sources read from %s: no line holds a name and an address\n", command,
               path.c_str());
}

}  // namespace tivora::cli
