// Shared pieces of the write tests: source-table rows kept in a model, and
// checks that every reader (this engine, mdbtools, mdb-reader) and the
// integrity check agree with the model.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/jet/column_value.h"

namespace tivora::jet::testing {

using Field = std::optional<std::string>;  // UTF-8; nullopt = NULL

// The four text fields of a source row, UTF-8.
struct SourceRow {
  Field name, address, time, info;
};

using Model = std::map<std::int64_t, SourceRow>;

// Row `i` of the test data: Chinese and ASCII text, empty texts, NULLs,
// memos of 0 bytes, 64 bytes, 4 KB and 40 KB, characters whose low byte is
// zero (never compressed).
SourceRow sampleRow(int i);

// The values to insert for `row` (ID left NULL).
std::vector<Value> valuesFor(const SourceRow& row);

// A fresh file path under the test's temporary directory.
std::string tempPath(const std::string& name);

// Adds rows sampleRow(first) .. sampleRow(first + count - 1) to the source
// table of `path` in one writer session (committed once per `batch` rows),
// recording them in `model`.
void appendRows(const std::string& path, int first, int count, Model& model, int batch = 1000);

// Every reader sees exactly `model` (rows compared after sorting by ID),
// the integrity check passes, and the primary-key walk yields every ID of
// the model once, in order.
void expectReadersAgree(const std::string& path, const Model& model);

// A text of `bytes` bytes as stored uncompressed (bytes / 2 CJK characters).
std::string cjkText(std::size_t bytes, int seed);

}  // namespace tivora::jet::testing
