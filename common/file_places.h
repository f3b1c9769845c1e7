// Where the program keeps its store and pz.ini.
//
// A portable copy keeps both beside the program, as always. An installed
// copy, whose folder the user may not write to, keeps the store in
// $XDG_DATA_HOME/Tivora and pz.ini in $XDG_CONFIG_HOME/Tivora. The choice is
// made once, from the facts at start-up, here and nowhere else.
//
// Paths are the file system's own bytes (never GBK working text).
#pragma once

#include <string>

namespace tivora {

struct FilePlaces {
  std::string storePath;     // 节目源.mdb
  std::string settingsPath;  // pz.ini
  std::string sidecarPath;   // what goes beyond the table: sidecarPathFor(storePath)
  bool beside = true;        // both live in the program's folder
};

// The database that keeps what the source table has no column for, beside
// the store: the store's file name with its extension replaced by
// ".tivora.sqlite" ("节目源.mdb" -> "节目源.tivora.sqlite"), so a store
// opened elsewhere (the companion, another copy) has its own.
std::string sidecarPathFor(const std::string& storePath);

// The programme guide kept beside the store, named the same way:
// "节目源.mdb" -> "节目源.guide.xml" (XMLTV, as fetched, gzip undone).
std::string guidePathFor(const std::string& storePath);

// What the choice depends on.
struct PlaceFacts {
  std::string programDir;
  bool programDirWritable = false;
  std::string home;        // $HOME, or the password database's entry
  std::string dataHome;    // $XDG_DATA_HOME as set (may be empty)
  std::string configHome;  // $XDG_CONFIG_HOME as set (may be empty)
};

// The facts of this process: programDirectory(), whether this process may
// create files there, the environment.
PlaceFacts currentPlaceFacts();

// The rule. An XDG variable that is empty or not an absolute path counts as
// unset, so its default under `home` applies.
FilePlaces chooseFilePlaces(const PlaceFacts& facts);

// Creates the folders the two files go in (mode 0700 for folders it makes),
// with their parents. False with the reason in `error` (UTF-8).
bool makePlaceFolders(const FilePlaces& places, std::string* error);

// This process's places: chooseFilePlaces(currentPlaceFacts()) at first
// use, the same answer afterwards. Thread-safe.
const FilePlaces& filePlaces();

}  // namespace tivora
