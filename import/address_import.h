// Importing the list an http(s) address gives, as a file of that kind
// would be imported:
// - a body that starts with #EXTM3U (after an optional byte-order mark and
//   blank space) is a playlist: its entries go through the playlist reader;
// - a body in UTF-16 (its mark, or without one the zero bytes in every
//   other byte, either byte order) is read as the same text in UTF-8, a
//   playlist or a text list as above and below;
// - anything else is a text list, read as the encoding window's first
//   choice would show it: UTF-8 when the bytes are valid UTF-8 (or carry
//   the UTF-8 mark), otherwise ANSI (GBK).
// The headless run and the program's menu use the same rule.
//
// Plain C++; runs on the calling thread (the program calls it on a job).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/job_runner.h"
#include "import/import_run.h"
#include "import/playlist_reader.h"
#include "import/source_text.h"
#include "import/url_fetch.h"

namespace tivora {

class DbConnection;

// How fetched bytes are read.
struct FetchedListReading {
  bool playlist = false;
  TextEncodingChoice reading = TextEncodingChoice::Utf8;  // for a text list
};
FetchedListReading readingOfFetchedList(std::string_view raw);

// The working text the text import run takes for fetched bytes: the
// playlist's entry lines (and, with `keep`, what the playlist says beyond
// them), or the text decoded by `forced` when given, else by the reading
// above.
std::string importTextOfFetchedList(std::string_view raw, std::optional<TextEncodingChoice> forced = {},
                                    PlaylistKeep* keep = nullptr);

// Receives status-line texts (GBK); may be empty.
using FetchStatusSink = std::function<void(const std::string& gbkText)>;

// For the program's menu "从网址导入节目源", on a job: fetches `url` with
// progress texts on `status`. On success `windowBytes` and `windowReading`
// are what the encoding window opens with (ImportBuffer and its first
// reading), exactly as for a dropped file of that kind; on failure
// fetch.message is the one text to show and nothing is to be imported.
struct AddressFetch {
  FetchResult fetch;  // its bytes are moved into windowBytes
  FetchedListReading kind;
  std::string windowBytes;
  TextEncodingChoice windowReading = TextEncodingChoice::Utf8;
  // For a playlist: what it says beyond its entry lines (the import that
  // the window confirms takes it along).
  std::shared_ptr<PlaylistKeep> keep;
};
AddressFetch fetchListForImport(const std::string& url, const FetchOptions& options, const FetchStatusSink& status,
                                const StopToken& stop);

// Headless: fetches `url` and imports what it gives with the text import
// run (status texts and reload through `sink`). A failed fetch shows its
// message on the sink's status line and in outcome.status, and adds
// nothing. `forced` overrides the reading of a text list.
struct AddressImportOutcome {
  FetchError fetchError = FetchError::None;
  FetchedListReading kind;
  ImportOutcome import;
};
AddressImportOutcome runAddressImport(DbConnection& store, const std::string& url, const FetchOptions& options,
                                      std::optional<TextEncodingChoice> forced, ImportSink& sink,
                                      const StopToken& stop);

}  // namespace tivora
