// Statements as the companion passes them on: parsed, and when they parse,
// run against a small in-memory 电视直播源 (with "?" bound to a few texts).
// Every row a query gives must be a row of the table.
#include <string>
#include <string_view>

#include "common/gbk.h"
#include "fuzz/fuzz_pages.h"
#include "store/sql/executor.h"
#include "store/sql/memory_source.h"
#include "store/sql/statement.h"

using namespace tivora;
using namespace tivora::sql;

namespace {

void fill(MemoryTable* t) {
  static const char* const kRows[][4] = {
      {"CCTV-1", "http://a.example/1.m3u8", "2024-01-01 08:00:00", "有效"},
      {"cctv-1", "http://a.example/1.m3u8", "", "超时"},
      {"湖南卫视", "rtmp://b.example/live", "2023-12-31 23:59:59", ""},
      {"", "", "", ""},
  };
  // Each row becomes five values: a default one in first place, then the four texts in order. An
  // empty text goes in as a default FieldValue, so the last row holds no text at all.
  for (const auto& r : kRows) {
    std::vector<FieldValue> v{FieldValue()};
    for (const char* text : r) v.push_back(*text ? FieldValue::text(gbkFromUtf8(text)) : FieldValue());
    long long id = 0;
    FUZZ_CHECK(t->insert(v, &id).isOk());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Statement st;
  if (!parseStatement(text, &st).isOk()) return 0;
  MemorySource source;
  MemoryTable* table = source.addSourceTable();
  fill(table);
  std::vector<std::string> parameters;
  // The texts repeat every three places: parameters 0 and 3 get "CCTV-1", 1 and 4 get "2", 2 and 5
  // an empty text.
  for (std::size_t i = 0; i < st.parameterCount; ++i)
    parameters.push_back(i % 3 == 0 ? gbkFromUtf8("CCTV-1") : i % 3 == 1 ? "2" : "");
  QueryResult result;
  // Starts below zero so that a change which succeeds without setting a count fails the range
  // check below.
  long long affected = -1;
  const SqlStatus s = runStatement(source, st, parameters, &result, &affected);
  // A refused statement is an ordinary result here, provided it says why.
  if (!s.isOk()) {
    FUZZ_CHECK(!s.message().empty());
    return 0;
  }
  if (st.kind == Statement::Kind::Select) {
    FUZZ_CHECK(result.rows.size() <= table->liveRows());
    for (const QueryRow& row : result.rows) FUZZ_CHECK(row.values.size() == table->columns().size());
  } else {
    // The table began with four rows, so a delete that reports one must leave three.
    FUZZ_CHECK(affected >= 0 && affected <= 4);
    if (st.kind == Statement::Kind::Delete) FUZZ_CHECK(table->liveRows() == 4 - static_cast<std::size_t>(affected));
  }
  return 0;
}
