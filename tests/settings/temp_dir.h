// A fresh directory under /tmp, removed with its content at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tivora::test {

// Makes a uniquely named directory on construction and deletes it with its content on destruction;
// copying is disabled so that one object alone does the removal.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tivora-test-XXXXXX").string();
    // mkdtemp fills in the X characters in place; on failure path_ stays empty and the destructor
    // returns early.
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // Gives the owner access again in case a test took it away; errors land in ec, so nothing
    // throws here.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace tivora::test
