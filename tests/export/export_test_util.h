// Small helpers the export tests share: rows held in a list, whole-file
// reads, and folders or files made impossible to write.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "export/export_rows.h"

namespace tivora::exporttest {

inline std::string g(const std::string& utf8) { return gbkFromUtf8(utf8); }

struct Row {
  std::string name, address, time, verdict;  // UTF-8
  bool checked = false;
  std::string group = {};  // UTF-8
};

// Rows held in a list (working text inside), in list order.
class ListRows : public ExportRowSource {
 public:
  explicit ListRows(const std::vector<Row>& rows) {
    for (const Row& r : rows) gbk_.push_back({g(r.name), g(r.address), g(r.time), g(r.verdict), r.checked, g(r.group)});
  }
  StoreStatus forEachRow(const Visitor& visit) override {
    for (const Row& r : gbk_) {
      ExportRowView view;
      view.checked = r.checked;
      view.name = r.name;
      view.address = r.address;
      view.time = r.time;
      view.verdict = r.verdict;
      view.group = r.group;
      visit(view);
    }
    return {};
  }

 private:
  std::vector<Row> gbk_;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Makes `path` (a file or a folder) impossible to change, even for root
// (immutable flag), or by permissions when the flag cannot be set. Undone by
// allowWrites.
inline bool forbidWrites(const std::string& path) {
  if (std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) == 0) return true;
  if (::geteuid() == 0) return false;
  return ::chmod(path.c_str(), 0555) == 0;
}
inline void allowWrites(const std::string& path) {
  if (std::system(("chattr -i '" + path + "' 2>/dev/null").c_str()) != 0) ::chmod(path.c_str(), 0755);
}

}  // namespace tivora::exporttest
