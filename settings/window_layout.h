// The main window's size and the grid's column widths as the user left
// them, kept in pz.ini in a section of the program's own (窗口布局), apart
// from the settings the settings window writes.
//
// Plain functions over values; not thread-safe by themselves (the window
// reads and writes them on the UI thread).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"

namespace tivora {

struct WindowLayout {
  // The window's size when not maximised; 0 when none was kept.
  int width = 0;
  int height = 0;
  bool maximised = false;
  // Column widths by the column's caption (GBK); a caption stands for its
  // column wherever columns are added or moved.
  std::map<std::string, int> columnWidths;
};

// The layout pz.ini's text holds, for the columns of these captions.
// Missing, malformed or non-positive values are left out.
WindowLayout windowLayoutFromText(std::string_view iniText, const std::vector<std::string>& captions);

// `existing` with the layout's keys written into its section, every other
// line kept.
std::string windowLayoutText(const WindowLayout& layout, std::string_view existing);

// Reading never fails: a missing or unreadable file is an empty layout.
WindowLayout readWindowLayout(const std::string& path, const std::vector<std::string>& captions);
// False when the file could not be read or written, or is read-only; it is
// then left as it was.
bool writeWindowLayout(const WindowLayout& layout, const std::string& path, FileError* error);

}  // namespace tivora
