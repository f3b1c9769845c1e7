#include "store/sql/jet_source.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/gbk.h"
#include "common/text_rules.h"
#include "store/jet/database.h"
#include "store/sql/case_fold.h"
#include "store/sql/jet_messages.h"
#include "store/sql/jet_table.h"

namespace tivora::sql {

namespace {

class JetSource final : public DataSource {
 public:
  JetSource(std::unique_ptr<jet::Database> db, std::string gbkPath) : db_(std::move(db)), path_(std::move(gbkPath)) {}

  ~JetSource() override {
    tables_.clear();
    if (db_) db_->close();
  }

  SqlStatus table(const std::string& name, TableAccess** out) override {
    if (!db_) return failUtf8("数据库已关闭。");
    const std::u16string want = foldedText(name);
    for (auto& t : tables_) {
      if (foldedText(t->name()) == want) {
        *out = t.get();
        return {};
      }
    }
    for (const std::u16string& candidate : db_->userTableNames()) {
      std::u16string folded = candidate;
      for (char16_t& c : folded) c = foldCase(c);
      if (folded != want) continue;
      std::unique_ptr<JetTable> t;
      TIVORA_SQL_TRY(openJetTable(*db_, candidate, path_, &t));
      *out = t.get();
      tables_.push_back(std::move(t));
      return {};
    }
    return SqlStatus::fail(gbkFromUtf8("找不到输入表或查询“") + name + gbkFromUtf8("”。"));
  }

  SqlStatus commit() override {
    if (!db_) return failUtf8("数据库已关闭。");
    for (auto& t : tables_) TIVORA_SQL_TRY(t->commit());
    return {};
  }

  SqlStatus close() override {
    if (!db_) return {};
    SqlStatus s = commit();
    tables_.clear();
    jet::Status c = db_->close();
    db_.reset();
    if (s.isOk() && !c.isOk()) s = messageForEngine(c, path_);
    return s;
  }

 private:
  std::unique_ptr<jet::Database> db_;
  std::string path_;
  std::vector<std::unique_ptr<JetTable>> tables_;
};

}  // namespace

SqlStatus openJetSource(const std::string& gbkPath, std::unique_ptr<DataSource>* out) {
  const std::string path = utf8FromGbk(gbkPath);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return SqlStatus::fail(missingFileMessage(gbkPath));
  } else if (S_ISDIR(st.st_mode)) {
    return SqlStatus::fail(folderMessage(gbkPath));
  }
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::open(path, jet::OpenMode::ReadWrite, &db);
  if (!s.isOk()) return messageForEngine(s, gbkPath);
  *out = std::make_unique<JetSource>(std::move(db), gbkPath);
  return {};
}

}  // namespace tivora::sql
