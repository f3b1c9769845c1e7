// What a value must be to be stored in a column: texts into text and memo
// columns (a number becomes its decimal text), whole numbers into integer
// columns (a text must be a whole decimal number), within the column's
// length. Shared by statements and record saves.
#pragma once

#include "store/field_value.h"
#include "store/sql/sql_status.h"
#include "store/sql/table_access.h"

namespace tivora::sql {

// Converts `value` in place to the form `column` stores, or fails with a
// message for the user. An empty value (NULL) always fits.
SqlStatus fitToColumn(const ColumnInfo& column, FieldValue* value);

// Parses a whole text as a number (spaces around allowed; an optional sign;
// digits with an optional fraction). False when the text is not one.
bool parseNumber(std::string_view text, FieldValue* out);

}  // namespace tivora::sql
