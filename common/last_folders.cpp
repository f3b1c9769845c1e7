/*
 * Keeps one folder per dialog kind in a static array, guarded by one mutex.
 */
#include "common/last_folders.h"

#include <mutex>

namespace tivora {

namespace {

std::mutex foldersMutex;
std::string folders[3];

// The caller must hold foldersMutex, as the reference points into the shared array.
std::string& slot(FolderKind kind) { return folders[static_cast<int>(kind)]; }

}  // namespace

std::string lastFolder(FolderKind kind) {
  std::lock_guard<std::mutex> lock(foldersMutex);
  return slot(kind);
}

void rememberFolderOf(FolderKind kind, const std::string& filePath) {
  const std::size_t slash = filePath.rfind('/');
  if (slash == std::string::npos) return;
  std::lock_guard<std::mutex> lock(foldersMutex);
  // For "/a.txt" the cut would be empty, which reads as nothing remembered.
  slot(kind) = slash == 0 ? std::string("/") : filePath.substr(0, slash);
}

}  // namespace tivora
