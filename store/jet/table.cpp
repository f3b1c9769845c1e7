/*
 * Reads rows of one table and turns their stored bytes into values. readRow finds a row through
 * its slot, decodeValues splits it into fields, and decodeField converts each wanted field,
 * fetching long values through the pager. scan drives a Cursor until the rows run out or the
 * visitor returns false.
 */
#include "store/jet/table.h"

#include "store/jet/byte_io.h"
#include "store/jet/long_value.h"
#include "store/jet/row_locate.h"
#include "store/jet/text_codec.h"

namespace tivora::jet {

Status Table::reload() {
  // Read into a local first, so a failed read leaves the old definition in place.
  TableDef def;
  TIVORA_JET_TRY(readTableDef(*pager_, def_.firstPage, &def));
  def_ = std::move(def);
  return Status::ok();
}

namespace {
// The Bytes held in *v, made so when it holds something else: a scan that
// reuses its row keeps each field's buffer from one row to the next.
Bytes* storedBytes(Value* v) {
  if (auto* b = std::get_if<Bytes>(v)) return b;
  return &v->emplace<Bytes>();
}
}  // namespace

Status Table::decodeField(std::size_t col, const FieldRef& field, PageNo pageNo, Value* out, TextForm form) {
  const ColumnDef& c = def_.columns[col];
  // Must come before the null test: a Bool is stored as presence alone, so an absent one means
  // false, not null.
  if (c.type == ColumnType::Bool) {
    *out = field.present;
    return Status::ok();
  }
  if (!field.present) {
    *out = std::monostate{};
    return Status::ok();
  }
  switch (c.type) {
    case ColumnType::Text:
      if (form == TextForm::Stored) storedBytes(out)->assign(field.data, field.data + field.size);
      else *out = decodeText(field.data, field.size);
      return Status::ok();
    case ColumnType::Binary:
      *out = Bytes(field.data, field.data + field.size);
      return Status::ok();
    case ColumnType::Memo:
    case ColumnType::Ole: {
      // An empty field has no long-value header to read, so it counts as null.
      if (field.size == 0) {
        *out = std::monostate{};
        return Status::ok();
      }
      if (c.type == ColumnType::Memo && form == TextForm::Stored)
        return readLongValue(*pager_, field.data, field.size, pageNo, storedBytes(out));
      Bytes bytes;
      TIVORA_JET_TRY(readLongValue(*pager_, field.data, field.size, pageNo, &bytes));
      if (c.type == ColumnType::Memo) *out = decodeText(bytes.data(), bytes.size());
      else *out = std::move(bytes);
      return Status::ok();
    }
    default:
      break;
  }
  if (fixedSizeOf(c.type) == 0) {
    // A type this engine does not know: give the stored bytes.
    *out = Bytes(field.data, field.data + field.size);
    return Status::ok();
  }
  Status s = decodeFixedValue(c.type, field.data, field.size, c.scale(), out);
  // The decoder is not told the page, so its detail is wrapped again with the page number; every
  // failure here becomes Corruption.
  if (!s.isOk()) return Status::corruption(pageNo, s.detail());
  return Status::ok();
}

Status Table::decodeValues(const std::uint8_t* row, std::size_t size, PageNo pageNo, std::vector<Value>* out,
                           const ReadOptions& options) {
  std::vector<FieldRef> fields;
  TIVORA_JET_TRY(decodeRow(def_, row, size, pageNo, &fields));
  // Resized and not cleared, so a reused row keeps the buffers that storedBytes looks for.
  out->resize(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Without a mask all columns are decoded. Columns beyond the end of a short mask count as not
    // wanted and come back null.
    if (options.columns && (i >= options.columns->size() || !(*options.columns)[i])) {
      (*out)[i] = std::monostate{};
      continue;
    }
    TIVORA_JET_TRY(decodeField(i, fields[i], pageNo, &(*out)[i], options.text));
  }
  return Status::ok();
}

Status Table::readRow(RowId id, Row* out) {
  LocatedRow located;
  TIVORA_JET_TRY(locateRow(*pager_, def_.firstPage, id, &located));
  if (!located.live) return Status::notFound("row " + std::to_string(id.page) + ":" + std::to_string(id.row) +
                                             " is deleted or not a row of its own");
  out->id = id;
  // Differs from `id` when the slot was an overflow pointer: `id` stays the row's identity,
  // `stored` tells where its bytes are.
  out->stored = RowId{located.pageNo, located.storedRow};
  return decodeValues(located.page->data() + located.slot.start, located.slot.size(), located.pageNo, &out->values);
}

Status Table::scan(const std::function<bool(const Row&)>& visit, const ReadOptions& options) {
  Cursor c = cursor(options);
  Row row;
  while (true) {
    bool found = false;
    TIVORA_JET_TRY(c.next(&row, &found));
    if (!found || !visit(row)) return Status::ok();
  }
}

Cursor Table::cursor(const ReadOptions& options) { return Cursor(*this, options); }

}  // namespace tivora::jet
