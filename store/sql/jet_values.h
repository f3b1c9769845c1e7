// Field values at the engine's edge: the engine's Value (texts in UTF-16)
// to and from FieldValue (texts in GBK working text). Thread-safe.
#pragma once

#include "store/field_value.h"
#include "store/jet/column_value.h"

namespace tivora::sql {

FieldValue fieldFromJet(jet::ColumnType type, jet::Value&& value);

// Appends the working text of a Text or Memo value read in its stored form
// (jet::TextForm::Stored): no UTF-16 copy on the way.
void appendGbkFromStoredText(const jet::Bytes& stored, std::string& out);

// `value` must already fit the column (see column_rules.h).
jet::Value jetFromField(jet::ColumnType type, const FieldValue& value);

}  // namespace tivora::sql
