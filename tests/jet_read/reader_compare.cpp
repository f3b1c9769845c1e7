/*
 * Reads a table through our engine into rows of optional text fields and judges, field by field,
 * whether another reader printed the same values. readOurTable scans and formats the rows, leaving
 * a null as an empty optional. expectSameRows walks that result beside the other reader's table
 * and asks sameField about each pair. sameField chooses its rule from our column type and the
 * reader, with small helpers that bring case, numbers, dates and hex digits to a common form.
 */
#include "tests/jet_read/reader_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "common/gbk.h"
#include "store/jet/database.h"

namespace tivora::jet {

bool readOurTable(const std::string& path, const std::string& table, OurTable* out, std::string* error, Order order) {
  std::unique_ptr<Database> db;
  Status s = Database::open(path, OpenMode::ReadOnly, &db);
  std::unique_ptr<Table> t;
  // Runs only while the status is still ok, so the single check below covers both opening steps.
  // Until that check passes, *out is left untouched.
  if (s.isOk()) s = db->openTable(utf16FromUtf8(table), &t);
  if (!s.isOk()) {
    *error = s.toString();
    return false;
  }
  *out = OurTable{};
  for (const ColumnDef& c : t->def().columns) {
    out->columns.push_back(utf8FromUtf16(c.name));
    out->types.push_back(c.type);
  }
  std::vector<std::pair<RowId, std::vector<testsupport::Field>>> rows;
  s = t->scan([&](const Row& row) {
    std::vector<testsupport::Field> fields;
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      if (isNull(row.values[i])) fields.emplace_back(std::nullopt);
      else fields.emplace_back(formatValue(t->def().columns[i].type, row.values[i]));
    }
    rows.emplace_back(order == Order::Stored ? row.stored : row.id, std::move(fields));
    return true;
  });
  // The scan need not deliver rows in the order of the chosen id, so they are sorted on it here;
  // the ids are dropped afterwards.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& r : rows) out->rows.push_back(std::move(r.second));
  // The scan's status is checked after the rows are moved, so a failed scan returns false with the
  // rows delivered so far in *out.
  if (!s.isOk()) {
    *error = s.toString();
    return false;
  }
  return true;
}

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Accepts a text only if strtod consumes it to the last byte, so "1.5x" and an empty text are
// refused.
bool parseNumber(const std::string& s, double* out) {
  char* end = nullptr;
  *out = std::strtod(s.c_str(), &end);
  return !s.empty() && end == s.c_str() + s.size();
}

// "date:2021-12-02T15:34:25.465Z" -> "2021-12-02 15:34:25" (rounded; with
// `down`, truncated).
std::string readerDate(const std::string& s, bool down = false) {
  if (s.rfind("date:", 0) != 0 || s.size() < 5 + 19) return s;
  std::string iso = s.substr(5);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
  // Six conversions are enough: a time without a fraction passes with ms left at 0.
  if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &y, &mo, &d, &h, &mi, &sec, &ms) < 6) return s;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  // The second may become 60 here. timegm carries it over, so 23:59:59.500 on 31 December turns
  // into 00:00:00 on 1 January, and it works in UTC, so the local time zone shifts nothing.
  tm.tm_sec = sec + (ms >= 500 && !down ? 1 : 0);
  time_t t = timegm(&tm);
  std::tm norm{};
  gmtime_r(&t, &norm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", norm.tm_year + 1900, norm.tm_mon + 1, norm.tm_mday,
                norm.tm_hour, norm.tm_min, norm.tm_sec);
  return buf;
}

// Drops braces and hyphens along with case: "{AB-12}" becomes "ab12".
std::string hexDigits(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::isxdigit(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

std::string unhex(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

bool sameField(ColumnType type, const testsupport::Field& ours, const testsupport::Field& theirs, Reader reader) {
  // Types mdbtools does not know (ACE-era codes) come out empty there.
  if (reader == Reader::MdbExport && !isKnownColumnType(static_cast<std::uint8_t>(type))) return true;
  if (!ours || !theirs) {
    // mdbtools prints a zero-length value the way it prints NULL.
    if (reader == Reader::MdbExport && !theirs) return ours.value_or("").empty();
    // Outside the mdbtools case above, NULL matches only NULL, so NULL and an empty text stay
    // distinct.
    return !ours && !theirs;
  }
  const std::string& a = *ours;
  const std::string& b = *theirs;
  switch (type) {
    case ColumnType::Bool: return lower(a) == lower(b);
    case ColumnType::Ole: return lower(a) == lower(b);
    case ColumnType::Binary:
      // mdbtools handles binary as a C string: it stops at the first 00 byte.
      if (reader == Reader::MdbExport) {
        std::string cut = lower(a);
        // Steps by two digits to stay on byte boundaries: "1001" holds no zero byte although two
        // zeros touch, while "a100b2" is cut to "a1".
        for (std::size_t i = 0; i + 1 < cut.size(); i += 2) {
          if (cut[i] == '0' && cut[i + 1] == '0') {
            cut.resize(i);
            break;
          }
        }
        return cut == lower(b);
      }
      return lower(a) == lower(b);
    case ColumnType::Guid:
      // Readers differ in braces, case and hyphens; mdb-export's hex mode
      // also hex-encodes the GUID's text form.
      return hexDigits(a) == hexDigits(b) || (reader == Reader::MdbExport && hexDigits(a) == hexDigits(unhex(b)));
    case ColumnType::DateTime:
      // mdb-reader rounds to the millisecond first, so a time a hair under
      // the half second shows as .500: then either neighbour is right.
      if (reader == Reader::MdbReader) {
        // For a time ending in 25.500Z, both second 26 and second 25 are accepted.
        return a == readerDate(b) || (b.find(".500Z") != std::string::npos && a == readerDate(b, true));
      }
      // mdbtools prints this placeholder for years it cannot convert.
      if (b == "1900-01-00 00:00:00") return a < "1900" || a >= "2100";
      return a == b;
    case ColumnType::Text:
    case ColumnType::Memo:
      // mdbtools passes text as C strings: it ends at the first NUL.
      if (reader == Reader::MdbExport) return a.substr(0, a.find('\0')) == b;
      return a == b;
    case ColumnType::Float:
    case ColumnType::Double: {
      double x = 0, y = 0;
      if (!parseNumber(a, &x) || !parseNumber(b, &y)) return a == b;
      if (type == ColumnType::Float) return static_cast<float>(x) == static_cast<float>(y);
      // Equality is tested first because the difference of two equal infinities is NaN, which
      // passes no tolerance. The tolerance grows with the larger value: around 1000 it is 1e-9.
      return x == y || std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y));
    }
    default: return a == b;
  }
}

void expectSameRows(const OurTable& ours, const testsupport::ReaderTable& theirs, Reader reader) {
  // The sizes are asserted, not just expected, because the loops index the other reader's rows by
  // our counts. A failed assertion leaves only this function; the calling test goes on.
  ASSERT_EQ(ours.columns, theirs.columns);
  ASSERT_EQ(ours.rows.size(), theirs.rows.size());
  for (std::size_t r = 0; r < ours.rows.size(); ++r) {
    ASSERT_EQ(ours.rows[r].size(), theirs.rows[r].size()) << "row " << r;
    for (std::size_t c = 0; c < ours.rows[r].size(); ++c) {
      EXPECT_TRUE(sameField(ours.types[c], ours.rows[r][c], theirs.rows[r][c], reader))
          << "row " << r << " column " << ours.columns[c] << ": ours "
          << ours.rows[r][c].value_or("NULL").substr(0, 200) << " theirs "
          << theirs.rows[r][c].value_or("NULL").substr(0, 200);
    }
  }
}

}  // namespace tivora::jet
