/*
 * Decides where the store, the settings file and the sidecar database live, and creates the
 * folders they need. currentPlaceFacts gathers what depends on the process (program folder, its
 * access rights, environment), and chooseFilePlaces turns those facts into paths without touching
 * the disk, so the rule can be run on made-up facts. filePlaces joins the two and caches the
 * result. Choosing creates nothing: makePlaceFolders has to succeed before files can be written to
 * folders that don't exist yet.
 */
#include "common/file_places.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/gbk.h"
#include "common/program_dir.h"
#include "common/system_error_text.h"

namespace tivora {
namespace {

constexpr const char* kFolderName = "Tivora";
constexpr const char* kStoreName = "节目源.mdb";
constexpr const char* kSettingsName = "pz.ini";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// An empty HOME counts as unset. The result is empty when the password database has no entry
// either.
std::string homeFolder() {
  std::string home = environment("HOME");
  if (!home.empty()) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

// With home "/home/u", an empty or relative `set` such as "data" gives the fallback under
// "/home/u"; "/srv/data" is used as it stands.
std::string baseFolder(const std::string& set, const std::string& home, const char* fallback) {
  if (!set.empty() && set.front() == '/') return set;
  return joinPath(home, fallback);
}

// "/a/b" gives "/a", "/a" gives "/", and a bare name gives ".". "/" and "." are their own parents,
// which is what ends the recursion in makeFolders.
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Works from the top down: each missing parent is made before its child, and the first failure
// stops the climb back with its reason in `error`.
bool makeFolders(const std::string& folder, std::string* error) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    if (error) *error = "“" + folder + "”不是文件夹";
    return false;
  }
  const std::string parent = parentOf(folder);
  if (parent != folder && !makeFolders(parent, error)) return false;
  // EEXIST is accepted because another process may make the folder between the stat above and this
  // call.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = "无法创建文件夹“" + folder + "”：" + utf8FromGbk(systemErrorText(errno));
    return false;
  }
  return true;
}

}  // namespace

namespace {

std::string besideStore(const std::string& storePath, const char* extension) {
  const std::size_t slash = storePath.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = storePath.rfind('.');
  // A dot before the name belongs to a folder: in "/x.d/store" it is at 2 and the name starts at
  // 5, so the extension is appended to the whole path.
  if (dot == std::string::npos || dot <= nameStart) dot = storePath.size();
  return storePath.substr(0, dot) + extension;
}

}  // namespace

std::string guidePathFor(const std::string& storePath) { return besideStore(storePath, ".guide.xml"); }

std::string sidecarPathFor(const std::string& storePath) {
  constexpr const char* kSidecarExtension = ".tivora.sqlite";
  const std::size_t slash = storePath.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = storePath.rfind('.');
  // A dot that starts the name ("/x/.mdb") is no extension.
  if (dot == std::string::npos || dot <= nameStart) dot = storePath.size();
  return storePath.substr(0, dot) + kSidecarExtension;
}

PlaceFacts currentPlaceFacts() {
  PlaceFacts facts;
  facts.programDir = programDirectory();
  // access() answers for the real user, which is who runs the program; a
  // read-only mount says no even to root.
  facts.programDirWritable = !facts.programDir.empty() && ::access(facts.programDir.c_str(), W_OK | X_OK) == 0;
  facts.home = homeFolder();
  facts.dataHome = environment("XDG_DATA_HOME");
  facts.configHome = environment("XDG_CONFIG_HOME");
  return facts;
}

FilePlaces chooseFilePlaces(const PlaceFacts& facts) {
  FilePlaces places;
  if (facts.programDirWritable) {
    places.storePath = joinPath(facts.programDir, kStoreName);
    places.settingsPath = joinPath(facts.programDir, kSettingsName);
    places.sidecarPath = sidecarPathFor(places.storePath);
    return places;
  }
  // makePlaceFolders creates folders only when this is false.
  places.beside = false;
  const std::string data = joinPath(baseFolder(facts.dataHome, facts.home, ".local/share"), kFolderName);
  const std::string config = joinPath(baseFolder(facts.configHome, facts.home, ".config"), kFolderName);
  places.storePath = joinPath(data, kStoreName);
  places.settingsPath = joinPath(config, kSettingsName);
  places.sidecarPath = sidecarPathFor(places.storePath);
  return places;
}

bool makePlaceFolders(const FilePlaces& places, std::string* error) {
  if (places.beside) return true;
  return makeFolders(parentOf(places.storePath), error) && makeFolders(parentOf(places.settingsPath), error);
}

const FilePlaces& filePlaces() {
  static const FilePlaces places = chooseFilePlaces(currentPlaceFacts());
  return places;
}

}  // namespace tivora
