/*
 * Opens a database in steps and hands out tables from it. Both ways in meet in openFile(), which
 * builds the pager, runs load() and sets the caller's pointer only if that succeeds. load() checks
 * for pages, then page 0, then fills the catalog copy that name lookups search.
 */
#include "store/jet/database.h"

namespace tivora::jet {

Status Database::open(const std::string& path, OpenMode mode, std::unique_ptr<Database>* out) {
  std::unique_ptr<PosixFile> file;
  TIVORA_JET_TRY(PosixFile::open(path, mode, &file));
  return openFile(std::move(file), out);
}

Status Database::openFile(std::unique_ptr<File> file, std::unique_ptr<Database>* out) {
  std::unique_ptr<Database> db(new Database(std::make_unique<Pager>(std::move(file))));
  TIVORA_JET_TRY(db->load());
  *out = std::move(db);
  return Status::ok();
}

Database::~Database() = default;

Status Database::load() {
  TIVORA_JET_TRY(pager_->open());
  if (pager_->pageCount() == 0) {
    // The size only picks the wording; the status is NotJet4 either way.
    std::uint64_t size = 0;
    TIVORA_JET_TRY(pager_->file().size(&size));
    return Status::notJet4(size == 0 ? "empty file" : "file too short to be a Jet database");
  }
  PageRef page0;
  TIVORA_JET_TRY(pager_->read(0, &page0));
  TIVORA_JET_TRY(decodeHeaderPage(page0->data(), &header_));
  // Stops here, before any catalog page is interpreted.
  if (header_.databaseKey != 0) return Status::encrypted("database pages are encrypted with a database key");
  return refreshCatalog();
}

Status Database::close() {
  if (pager_->writable()) return pager_->sync();
  return Status::ok();
}

Status Database::refreshCatalog() { return readCatalog(*pager_, &catalog_); }

std::vector<std::u16string> Database::userTableNames() const {
  std::vector<std::u16string> names;
  for (const CatalogEntry& e : catalog_) {
    if (e.isUserTable()) names.push_back(e.name);
  }
  return names;
}

Status Database::openTable(std::u16string_view name, std::unique_ptr<Table>* out) {
  for (const CatalogEntry& e : catalog_) {
    // Names compare unit by unit, so "Orders" does not find "orders". The type test passes over
    // other objects of the same name.
    if (e.type == kObjectTypeTable && e.name == name) return openTableAt(e.tdefPage(), out);
  }
  return Status::notFound("no table of that name");
}

Status Database::openTableAt(PageNo tdefPage, std::unique_ptr<Table>* out) {
  TableDef def;
  // Read afresh on each call, so every Table gets its own definition.
  TIVORA_JET_TRY(readTableDef(*pager_, tdefPage, &def));
  *out = std::make_unique<Table>(*pager_, std::move(def));
  return Status::ok();
}

}  // namespace tivora::jet
