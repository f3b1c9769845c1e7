// The six export routines the menu commands start through the worker
// launcher: text or .KVB, by verdict (the word as text 3), all rows or
// ticked rows, each with the chosen path as text 1. They read the grid, the
// current settings and report on the status line.
#pragma once

#include <string>

#include "export/export_rows.h"

namespace tivora {

// Registers the routines with the worker launcher (again is harmless).
void registerExportRoutines();

// The routines themselves, as the launcher calls them.
void runTextExportJob(ExportSelection selection, const std::string& path, const std::string& word);
void runKvbExportJob(ExportSelection selection, const std::string& path, const std::string& word);

}  // namespace tivora
