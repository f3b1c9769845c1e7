/*
 * Turns the bytes an http(s) address gives into something the text import can take, by two ways
 * in. fetchListForImport prepares bytes and a reading for the encoding window and leaves the store
 * alone, while runAddressImport goes on to import into the store. Both first fetch, then classify
 * the raw bytes with readingOfFetchedList, then turn a playlist into entry lines, collecting its
 * further data in a PlaylistKeep.
 */
#include "import/address_import.h"

#include <utility>

#include "import/playlist_reader.h"

namespace tivora {

// The order of the tests decides. A playlist leaves `reading` at its Utf8 default, which is how
// its entry lines are decoded.
FetchedListReading readingOfFetchedList(std::string_view raw) {
  FetchedListReading r;
  // UTF-16 first: the zero bytes of its ASCII are valid UTF-8 too.
  if (const std::optional<std::string> utf8 = utf8OfUtf16(raw)) {
    r.playlist = isPlaylistText(*utf8);
    r.reading = TextEncodingChoice::Unicode;
    return r;
  }
  if (isPlaylistText(raw)) {
    r.playlist = true;
    return r;
  }
  // The mark alone is enough: a body starting EF BB BF is read as UTF-8 even if a later byte is
  // not valid UTF-8.
  if (raw.substr(0, 3) == "\xEF\xBB\xBF" || isStrictUtf8(raw)) {
    r.reading = TextEncodingChoice::Utf8;
  } else if (raw.substr(0, 2) == "\xFF\xFE") {
    r.reading = TextEncodingChoice::Unicode;
  } else {
    r.reading = TextEncodingChoice::Ansi;
  }
  return r;
}

std::string importTextOfFetchedList(std::string_view raw, std::optional<TextEncodingChoice> forced,
                                    PlaylistKeep* keep) {
  if (!forced) {
    // A UTF-16 body is read as the same text in UTF-8 (a playlist too).
    if (const std::optional<std::string> utf8 = utf8OfUtf16(raw)) {
      // The converted text is classified afresh, so a UTF-16 playlist reaches the playlist branch
      // below.
      return importTextOfFetchedList(*utf8, std::nullopt, keep);
    }
  }
  const FetchedListReading r = readingOfFetchedList(raw);
  if (r.playlist) return decodeImportText(playlistEntryLines(raw, keep), TextEncodingChoice::Utf8);
  return decodeImportText(raw, forced.value_or(r.reading));
}

AddressFetch fetchListForImport(const std::string& url, const FetchOptions& options, const FetchStatusSink& status,
                                const StopToken& stop) {
  AddressFetch out;
  FetchProgress progress;
  if (status) {
    status(fetchProgressText(0, 0));
    // Holds the caller's sink by reference, so it must not be called after this function returns.
    progress = [&status](std::uint64_t received, std::uint64_t expected) {
      status(fetchProgressText(received, expected));
    };
  }
  out.fetch = fetchUrl(url, options, progress, stop);
  if (!out.fetch.ok()) {
    if (status) status(out.fetch.message);
    return out;
  }
  // Taken before the bytes are moved away. For a UTF-16 body `kind.reading` stays Unicode while
  // `windowReading` becomes Utf8, so the window must go by the latter.
  out.kind = readingOfFetchedList(out.fetch.bytes);
  // The window gets a UTF-16 body as UTF-8, read so (big-endian has no
  // choice of its own there).
  if (std::optional<std::string> utf8 = utf8OfUtf16(out.fetch.bytes)) {
    if (out.kind.playlist) {
      out.keep = std::make_shared<PlaylistKeep>();
      out.windowBytes = playlistEntryLines(*utf8, out.keep.get());
    } else {
      out.windowBytes = std::move(*utf8);
    }
    out.windowReading = TextEncodingChoice::Utf8;
    out.fetch.bytes.clear();
    return out;
  }
  if (out.kind.playlist) {
    // As a dropped playlist: its entries as UTF-8 lines, read as UTF-8.
    out.keep = std::make_shared<PlaylistKeep>();
    out.windowBytes = playlistEntryLines(out.fetch.bytes, out.keep.get());
    out.windowReading = TextEncodingChoice::Utf8;
  } else {
    out.windowBytes = std::move(out.fetch.bytes);
    out.windowReading = out.kind.reading;
  }
  // A moved-from string has unspecified content; clearing leaves it empty on this path too.
  out.fetch.bytes.clear();
  return out;
}

AddressImportOutcome runAddressImport(DbConnection& store, const std::string& url, const FetchOptions& options,
                                      std::optional<TextEncodingChoice> forced, ImportSink& sink,
                                      const StopToken& stop) {
  AddressImportOutcome out;
  const FetchResult fetched = fetchUrl(
      url, options,
      [&sink](std::uint64_t received, std::uint64_t expected) { sink.status(fetchProgressText(received, expected)); },
      stop);
  out.fetchError = fetched.error;
  if (!fetched.ok()) {
    sink.status(fetched.message);
    out.import.status = StoreStatus::fail(StoreErrorCode::Other, fetched.message);
    return out;
  }
  out.kind = readingOfFetchedList(fetched.bytes);
  PlaylistKeep keep;
  const std::string text = importTextOfFetchedList(fetched.bytes, forced, &keep);
  // A text list passes null, as only a playlist fills `keep`.
  out.import = runTextImport(store, text, sink, out.kind.playlist ? &keep : nullptr);
  return out;
}

}  // namespace tivora
