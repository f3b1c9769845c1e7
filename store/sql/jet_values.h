// Field values at the engine's edge: the engine's Value (texts in UTF-16)
// to and from FieldValue (texts in GBK working text). Thread-safe.
#pragma once

#include "store/field_value.h"
#include "store/jet/column_value.h"

namespace tivora::sql {

FieldValue fieldFromJet(jet::ColumnType type, jet::Value&& value);

// `value` must already fit the column (see column_rules.h).
jet::Value jetFromField(jet::ColumnType type, const FieldValue& value);

}  // namespace tivora::sql
