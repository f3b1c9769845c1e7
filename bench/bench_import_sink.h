// The import sink of the import benches: quiet but for the run's messages,
// and, given the store, standing for the list reload.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "import/import_run.h"
#include "store/db_connection.h"
#include "store/source_repository.h"

namespace tivora::bench {

class BenchImportSink final : public ImportSink {
 public:
  explicit BenchImportSink(DbConnection* reloadFrom = nullptr) : reloadFrom_(reloadFrom) {}
  void status(const std::string&) override {}
  void message(const std::string& text) override { std::fprintf(stderr, "message: %s\n", utf8FromGbk(text).c_str()); }
  // Stands for the list reload: every record read back.
  void textRowsStored(std::vector<SourceRecord>) override {
    if (!reloadFrom_) return;
    std::vector<SourceRecord> all;
    SourceRepository(*reloadFrom_).loadAll(&all);
    loaded = all.size();
  }
  std::size_t loaded = 0;

 private:
  DbConnection* reloadFrom_;
};

}  // namespace tivora::bench
