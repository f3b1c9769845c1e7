// The six export routines the menu commands start through the worker
// launcher: text or .KVB, by verdict (the word as text 3), all rows or
// ticked rows, each with the file to write as text 1 (its name settled by
// the command) and, for text, the suffix it was settled with as text 2.
// They read the grid, the current settings and report on the status line.
#pragma once

#include <string>

#include "export/export_rows.h"

namespace tivora {

// Registers the routines with the worker launcher (again is harmless).
void registerExportRoutines();

// The routines themselves, as the launcher calls them.
void runTextExportJob(ExportSelection selection, const std::string& file, const std::string& suffix,
                      const std::string& word);
void runKavoExportJob(ExportSelection selection, const std::string& file, const std::string& word);

}  // namespace tivora
