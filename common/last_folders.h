// The folder each kind of file dialog opened in last, so the next one of
// that kind starts there. Kept for the run of the program only.
//
// Plain C++; thread-safe. Paths are in the file system's own bytes.
#pragma once

#include <string>

namespace tivora {

enum class FolderKind { Lists, ExchangeFiles, Exports };

// The folder last remembered for `kind`; empty when none yet.
std::string lastFolder(FolderKind kind);

// Remembers the folder that holds `filePath` for `kind`.
void rememberFolderOf(FolderKind kind, const std::string& filePath);

}  // namespace tivora
