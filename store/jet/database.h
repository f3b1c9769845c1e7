// An open Jet 4 database file.
//
// Owns the file (and its lock when writable) and the pager. Tables opened
// from it borrow the pager and must not outlive it. Not thread-safe: the
// record layer serialises all use.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/jet/catalog.h"
#include "store/jet/file.h"
#include "store/jet/header_page.h"
#include "store/jet/pager.h"
#include "store/jet/status.h"
#include "store/jet/table.h"

namespace tivora::jet {

class Database {
 public:
  // Opens and validates a file: signature, Jet 4 version (others NotJet4),
  // database key (non-zero: Encrypted), and a readable catalog. A file
  // shorter than the catalog is Corruption or NotJet4.
  static Status open(const std::string& path, OpenMode mode, std::unique_ptr<Database>* out);
  static Status openFile(std::unique_ptr<File> file, std::unique_ptr<Database>* out);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Flushes and syncs a writable database. Dropping a Database without
  // close() does not write dirty pages.
  Status close();

  Pager& pager() { return *pager_; }
  const HeaderPage& header() const { return header_; }
  bool writable() const { return pager_->writable(); }

  // Catalog entries (read once at open; refreshCatalog() re-reads).
  const std::vector<CatalogEntry>& catalog() const { return catalog_; }
  Status refreshCatalog();
  // Names of the user tables, in catalog order.
  std::vector<std::u16string> userTableNames() const;

  // Opens a table by exact name (user or system). NotFound when absent.
  Status openTable(std::u16string_view name, std::unique_ptr<Table>* out);
  Status openTableAt(PageNo tdefPage, std::unique_ptr<Table>* out);

 private:
  explicit Database(std::unique_ptr<Pager> pager) : pager_(std::move(pager)) {}
  Status load();

  std::unique_ptr<Pager> pager_;
  HeaderPage header_;
  std::vector<CatalogEntry> catalog_;
};

}  // namespace tivora::jet
