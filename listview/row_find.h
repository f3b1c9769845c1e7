// Finding a row by what people remember of a source: part of its name, its
// address or its group.
#pragma once

#include <string_view>

namespace tivora {

class SourceGrid;

// The first data row after `afterRow` (wrapping round to the top, ending
// with `afterRow` itself) whose name, address or group holds `text` (GBK;
// letter case ignored); 0 when none does or `text` is empty.
int findNextRow(const SourceGrid& grid, std::string_view text, int afterRow);

}  // namespace tivora
