/*
 * Presents one engine table through TableAccess for reading. openJetTable creates the object,
 * copies the name and column descriptions out of the engine's definition once, and hands it over
 * only when that has worked. scan turns each engine row into FieldValues for the callback, and
 * findById is built on scan. The writing methods refuse, which leaves commit nothing to do.
 * fieldFromJet and jetFromField convert single values in either direction.
 */
#include "store/sql/jet_table.h"

#include "common/gbk.h"
#include "store/sql/jet_messages.h"

namespace tivora::sql {

namespace {

// The page sits above the low 16 bits, which hold the row: page 5, row 3 gives 5 * 65536 + 3 =
// 327683, and rowIdOf splits it back into 5 and 3. The cast comes first so that the shift is done
// in RowHandle's type.
RowHandle handleOf(jet::RowId id) { return (static_cast<RowHandle>(id.page) << 16) | id.row; }
[[maybe_unused]] jet::RowId rowIdOf(RowHandle h) {
  return jet::RowId{static_cast<std::uint32_t>(h >> 16), static_cast<std::uint16_t>(h & 0xFFFF)};
}

// Most stored texts (addresses, times) are ASCII: copy them without a
// conversion.
std::string gbkFromStored(const std::u16string& s) {
  // Below 0x80 UTF-16 and GBK use the same codes, so narrowing each unit loses nothing. One higher
  // unit sends the whole text through the converter.
  for (char16_t c : s)
    if (c >= 0x80) return gbkFromUtf16(s);
  return std::string(s.begin(), s.end());
}

std::u16string storedFromGbk(const std::string& s) {
  // The cast matters where char is signed: a lead byte such as 0xC4 would be negative and pass for
  // ASCII. Every two-byte GBK character starts with a byte above 0x80, so this test catches them
  // all.
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return utf16FromGbk(s);
  return std::u16string(s.begin(), s.end());
}

// The kinds match what fieldFromJet produces: money and dates arrive as doubles, hence Real, while
// GUIDs and decimals arrive as formatted text and are Other.
ColumnKind kindOf(jet::ColumnType t) {
  switch (t) {
    case jet::ColumnType::Byte:
    case jet::ColumnType::Int16:
    case jet::ColumnType::Long: return ColumnKind::Integer;
    case jet::ColumnType::Money:
    case jet::ColumnType::Float:
    case jet::ColumnType::Double:
    case jet::ColumnType::DateTime: return ColumnKind::Real;
    case jet::ColumnType::Bool: return ColumnKind::Logical;
    case jet::ColumnType::Text: return ColumnKind::Text;
    case jet::ColumnType::Memo: return ColumnKind::Memo;
    case jet::ColumnType::Binary:
    case jet::ColumnType::Ole: return ColumnKind::Bytes;
    case jet::ColumnType::Guid:
    case jet::ColumnType::Numeric: return ColumnKind::Other;
  }
  return ColumnKind::Other;
}

}  // namespace

// The branch follows the type the value actually holds; the column type only guides the formatting
// in the last branch. The value is consumed, as byte strings are moved out. Money is held in
// ten-thousandths, so 125000 becomes 12.5.
FieldValue fieldFromJet(jet::ColumnType type, jet::Value&& v) {
  return std::visit(
      [&](auto&& x) -> FieldValue {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return {};
        else if constexpr (std::is_same_v<T, bool>) return FieldValue::logical(x);
        else if constexpr (std::is_same_v<T, std::int64_t>) return FieldValue::integer(x);
        else if constexpr (std::is_same_v<T, jet::Money>) return FieldValue::real(static_cast<double>(x.scaled) / 10000.0);
        else if constexpr (std::is_same_v<T, float>) return FieldValue::real(x);
        else if constexpr (std::is_same_v<T, double>) return FieldValue::real(x);
        else if constexpr (std::is_same_v<T, jet::DateTime>) return FieldValue::real(x.oleDays);
        else if constexpr (std::is_same_v<T, jet::Bytes>) return FieldValue::bytes(std::move(x));
        else if constexpr (std::is_same_v<T, std::u16string>) return FieldValue::text(gbkFromStored(x));
        else return FieldValue::text(jet::formatValue(type, jet::Value(x)));  // GUID, decimal: ASCII forms
      },
      std::move(v));
}

jet::Value jetFromField(jet::ColumnType type, const FieldValue& v) {
  // Tested before the column type, so that an empty field stays empty instead of turning into 0 or
  // an empty text.
  if (v.isEmpty()) return {};
  switch (type) {
    case jet::ColumnType::Text:
    case jet::ColumnType::Memo: return storedFromGbk(v.asText());
    case jet::ColumnType::Byte:
    case jet::ColumnType::Int16:
    case jet::ColumnType::Long: return static_cast<std::int64_t>(v.asInteger());
    case jet::ColumnType::Bool: return v.asInteger() != 0;
    case jet::ColumnType::Float: return static_cast<float>(v.asReal());
    case jet::ColumnType::Double: return v.asReal();
    case jet::ColumnType::DateTime: return jet::DateTime{v.asReal()};
    case jet::ColumnType::Money: return jet::Money{static_cast<std::int64_t>(v.asReal() * 10000.0)};
    case jet::ColumnType::Binary:
    case jet::ColumnType::Ole: {
      const std::string b = v.asText();
      return jet::Bytes(b.begin(), b.end());
    }
    default: return {};
  }
}

// Defined here so that the header needs only a forward declaration.
struct JetTable::Engine {
  std::unique_ptr<jet::Table> table;
};

// Must stay below Engine's definition: destroying the unique_ptr needs the complete type.
JetTable::~JetTable() = default;

SqlStatus openJetTable(jet::Database& db, const std::u16string& name, const std::string& gbkPath,
                       std::unique_ptr<JetTable>* out) {
  // make_unique cannot reach the private constructor; this function can, as a friend. On failure
  // the half-built table is freed and *out is left untouched.
  std::unique_ptr<JetTable> t(new JetTable());
  t->engine_ = std::make_unique<JetTable::Engine>();
  jet::Status s = db.openTable(name, &t->engine_->table);
  if (!s.isOk()) return messageForEngine(s, gbkPath);
  t->name_ = gbkFromUtf16(name);
  t->path_ = gbkPath;
  for (const jet::ColumnDef& c : t->engine_->table->def().columns) {
    ColumnInfo info;
    info.name = gbkFromUtf16(c.name);
    info.kind = kindOf(c.type);
    info.autoNumber = c.isAutoNumber();
    // The length counts bytes, two for each UTF-16 unit: 100 gives 50 characters.
    if (c.type == jet::ColumnType::Text) info.maxChars = c.length / 2;
    t->columns_.push_back(std::move(info));
  }
  *out = std::move(t);
  return {};
}

SqlStatus JetTable::scan(const RowFn& fn) {
  const auto& defs = engine_->table->def().columns;
  std::vector<FieldValue> values(columns_.size());
  jet::Status s = engine_->table->scan([&](const jet::Row& row) {
    // Dropping const lets byte strings be moved rather than copied. This relies on the row being a
    // decoded copy that is not read again after the callback.
    auto& raw = const_cast<std::vector<jet::Value>&>(row.values);
    // A row may hold fewer values than the table has columns. With 3 values for 5 columns the last
    // two are set empty, or they would still show the previous row's data.
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = i < raw.size() ? fieldFromJet(defs[i].type, std::move(raw[i])) : FieldValue();
    return fn(handleOf(row.id), values);
  });
  if (!s.isOk()) return messageForEngine(s, path_);
  return {};
}

SqlStatus JetTable::nextAutoNumber(long long* out) {
  *out = 0;
  // A stored counter of 41 gives 42, and a table without an automatic number gives 0. Nothing is
  // reserved, so asking again without a change gives the same number.
  for (const ColumnInfo& c : columns_)
    if (c.autoNumber) *out = static_cast<long long>(engine_->table->def().autoNumber) + 1;
  return {};
}

// Like update and remove, reports the operation as unsupported without touching the table; *newId
// is not set.
SqlStatus JetTable::insert(const std::vector<FieldValue>&, long long*) {
  return messageForEngine(jet::Status::notSupported("writing rows"), path_);
}

SqlStatus JetTable::update(RowHandle, const std::vector<std::pair<std::size_t, FieldValue>>&) {
  return messageForEngine(jet::Status::notSupported("writing rows"), path_);
}

SqlStatus JetTable::remove(RowHandle) { return messageForEngine(jet::Status::notSupported("writing rows"), path_); }

SqlStatus JetTable::findById(long long id, RowHandle* row, bool* found) {
  // Without the index, a scan finds the row.
  *found = false;
  // The column count stands for "no such column", as no valid index can equal it. Without an
  // automatic number the call succeeds with *found false.
  std::size_t idCol = columns_.size();
  for (std::size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].autoNumber) idCol = i;
  if (idCol == columns_.size()) return {};
  // The cost grows with the rows before the match. *row is written only on a match, so callers
  // must look at *found first.
  return scan([&](RowHandle h, std::vector<FieldValue>& values) {
    if (values[idCol].asInteger() != id) return true;
    *row = h;
    *found = true;
    // Returning false ends the scan at the first match.
    return false;
  });
}

SqlStatus JetTable::commit() { return {}; }

}  // namespace tivora::sql
