/*
 * Serves the store's rows over HTTP as a playlist, a text list and a programme guide, through
 * libmicrohttpd. start() fills the shared State, starts the guard and then the daemon, which calls
 * back with a raw State pointer: noteTarget parses the target, answer() checks the client, picks a
 * reply and queues it, requestDone frees the target. Replies come through a cache, built by
 * buildAnswer or buildGuide, with the last good one standing in while the store is locked.
 * buildServedList does the same building without a server. stop() ends the daemon before clearing
 * what requests use.
 */
#include "export/list_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/gbk.h"
#include "export/client_guard.h"
#include "common/system_error_text.h"
#include "export/reply_cache.h"
#include "export/reply_file.h"
#include "export/served_guide.h"
#include "export/store_snapshot.h"
#include "export/text_export.h"
#include "common/token_hash.h"

namespace tivora {
namespace {

constexpr const char* kPlaylistPath = "/live.m3u";
constexpr const char* kTextPath = "/live.txt";
constexpr const char* kPlaylistType = "audio/x-mpegurl; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kGuidePath = "/epg.xml";
constexpr const char* kPackedGuidePath = "/epg.xml.gz";
constexpr const char* kGuideType = "application/xml; charset=utf-8";
// The packed guide goes out as a gzip file in its own right, with no Content-Encoding header, so a
// client receives the packed bytes and not an unpacked guide.
constexpr const char* kPackedGuideType = "application/gzip";

// The taken rows after the ordering, handed out again as a row source.
class OrderedRows : public ExportRowSource {
 public:
  OrderedRows(const std::vector<ServedRow>& rows, const PlaylistExtrasTable* extras) : rows_(rows), extras_(extras) {}
  StoreStatus forEachRow(const Visitor& visit) override {
    visitServedRows(rows_, visit);
    return {};
  }
  std::size_t rowCountHint() const override { return rows_.size(); }
  const PlaylistExtrasTable* playlistExtras() const override { return extras_; }

 private:
  const std::vector<ServedRow>& rows_;
  const PlaylistExtrasTable* extras_;
};

StoreStatus buildBody(ExportRowSource& source, bool playlist, const ExportFilter& filter,
                      const ListServerOptions& options, const GuideIdOfRow& guideId, std::string* body) {
  long long count = 0;
  return playlist ? buildPlaylistExport(source, filter, body, &count, guideId)
                  : buildTextExport(source, filter, options.separator, body, &count);
}

long long nowUtc() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The order matters: answer() makes a cache slot from the value, two per kind, so the kinds before
// None fill slots 0 to 7.
enum class Served { Playlist, Text, Guide, PackedGuide, None };

// The comparison is exact: "/live.m3u/" and "/LIVE.M3U" both give None. The path must come decoded
// and without its query.
Served servedOf(const std::string& path) {
  if (path == kPlaylistPath) return Served::Playlist;
  if (path == kTextPath) return Served::Text;
  if (path == kGuidePath) return Served::Guide;
  if (path == kPackedGuidePath) return Served::PackedGuide;
  return Served::None;
}

const char* typeOf(Served served) {
  switch (served) {
    case Served::Playlist: return kPlaylistType;
    case Served::Guide: return kGuideType;
    case Served::PackedGuide: return kPackedGuideType;
    default: return kTextType;
  }
}

StoreStatus noGuide() {
  return StoreStatus::fail(StoreErrorCode::NotFound,
                           gbkFromUtf8("没有节目单：节目源数据库旁边没有保存节目单（可用 tivora-cli guide update 取得）。"));
}

// Without `all`, a row's check information must contain 有效; 无效 does not contain it, so such rows
// stay out. The word is turned into GBK because the rows hold GBK.
ExportFilter servedFilter(bool all) {
  ExportFilter filter;
  if (!all) {
    filter.selection = ExportSelection::ByVerdict;
    filter.word = gbkFromUtf8("有效");
  }
  return filter;
}

// The served guide for the rows served (`all` or the valid ones, in the
// served order) and the window of `hourUtc`, written to `sink`.
StoreStatus buildGuide(bool all, const ListServerOptions& options, const StoreRowsReader& rows, ServedGuide& guide,
                       long long hourUtc, GuideSink& sink) {
  if (!guide.kept()) return noGuide();
  const ExportFilter filter = servedFilter(all);
  return rows([&](ExportRowSource& source) -> StoreStatus {
    // The rows are copied out first because an order needs them all at once; the extras are asked
    // for only after the walk, when the source has them.
    std::vector<ServedRow> taken;
    if (StoreStatus s = takeServedRows(source, filter, &taken); !s) return s;
    if (options.order) options.order(taken);
    return buildServedGuide(taken, source.playlistExtras(), guide, hourUtc, sink);
  });
}


// One answer's body. `guideKept` is set for a playlist built while a guide
// was kept (its #EXTM3U line then points at the served one); `hourUtc` is
// the hour the guide's window stands for.
StoreStatus buildAnswer(Served served, bool all, const ListServerOptions& options, const StoreRowsReader& rows,
                        ServedGuide& guide, long long hourUtc, std::string* body, bool* guideKept) {
  body->clear();
  *guideKept = false;
  if (served == Served::None) return StoreStatus::fail(StoreErrorCode::NotFound, gbkFromUtf8("没有这个列表。"));
  const bool forGuide = served == Served::Guide || served == Served::PackedGuide;
  if (forGuide && !guide.kept()) return noGuide();
  const ExportFilter filter = servedFilter(all);
  // The entries' guide channels; a guide that cannot be read leaves them out
  // (its failure is told by /epg.xml).
  std::shared_ptr<const GuideIndex> index;
  if (served == Served::Playlist && guide.kept()) {
    *guideKept = true;
    // guideKept stays true when the index cannot be read: the header line still points at the
    // guide, and only the IDs of the entries are missing.
    if (!guide.index(&index)) index.reset();
  }
  ChannelCache channels;
  GuideIdOfRow guideId;
  if (index) {
    guideId = [&](const ExportRowView& row) { return guideIdOf(*index, channels, row.name, {}); };
  }
  // Both forms are first built as plain XML in `body`, and the packed one then replaces it.
  // answer() does not come this way for a guide: it builds guides into files.
  if (forGuide) {
    StringGuideSink sink(body);
    const StoreStatus s = buildGuide(all, options, rows, guide, hourUtc, sink);
    if (s && served == Served::PackedGuide) {
      std::string packed;
      if (!gzipBytes(*body, &packed)) {
        body->clear();
        return StoreStatus::fail(StoreErrorCode::Other, gbkFromUtf8("节目单无法压缩。"));
      }
      *body = std::move(packed);
    }
    if (!s) body->clear();
    return s;
  }
  const StoreStatus s = rows([&](ExportRowSource& source) -> StoreStatus {
    // Without an order the rows go straight from the source to the writer. With one they are
    // copied, ordered and handed out by OrderedRows; the filter was already applied to the copy,
    // so the default one, which takes every row, is passed.
    if (!options.order) return buildBody(source, served == Served::Playlist, filter, options, guideId, body);
    std::vector<ServedRow> taken;
    if (StoreStatus s = takeServedRows(source, filter, &taken); !s) return s;
    options.order(taken);
    OrderedRows ordered(taken, source.playlistExtras());
    return buildBody(ordered, served == Served::Playlist, ExportFilter{}, options, guideId, body);
  });
  if (!s) body->clear();
  return s;
}

}  // namespace

// The connection is captured by reference and must outlive the reader. Reading and state are
// separate functions, so the state can be asked for without walking the rows.
StoreRowsReader rowsOfConnection(DbConnection& store) {
  return StoreRowsReader(
      [&store](const StoreRowsUse& use) {
        StoreRowSource source(store);
        const StoreStatus s = use(source);
        // A list that lost its groups is no answer to give.
        return s ? source.groupsStatus() : s;
      },
      [&store] { return connectionState(store); });
}

StoreRowsReader rowsOfStoreFile(const std::string& path) {
  return StoreRowsReader(
      [path](const StoreRowsUse& use) {
        StoreSnapshot snapshot;
        if (StoreStatus s = readStoreSnapshot(path, &snapshot); !s) return s;
        SnapshotRowSource source(snapshot);
        return use(source);
      },
      [path] { return storeFileState(path); });
}

// The guide and the body are made anew on each call, with no cache. contentType is set even when
// the building fails.
StoreStatus buildServedList(const std::string& path, bool all, const ListServerOptions& options,
                            const StoreRowsReader& rows, std::string* body, std::string* contentType) {
  const Served served = servedOf(path);
  *contentType = typeOf(served);
  ServedGuide guide(options.guidePath);
  bool guideKept = false;
  return buildAnswer(served, all, options, rows, guide, guideHourOf(nowUtc()), body, &guideKept);
}

// Copies the taken rows, since the views end with each visit. After a failed walk the rows taken
// so far stay in `rows`; the callers here return the failure without using them.
StoreStatus takeServedRows(ExportRowSource& source, const ExportFilter& filter, std::vector<ServedRow>* rows) {
  rows->clear();
  rows->reserve(source.rowCountHint());
  return source.forEachRow([&](const ExportRowView& row) {
    if (!exportTakesRow(filter, row)) return;
    // Filled by position: the order of the values must follow the order of ServedRow's fields.
    rows->push_back({std::string(row.name), std::string(row.address), std::string(row.time), std::string(row.verdict),
                     std::string(row.group), row.id, std::string(row.tvgId)});
    // A tvg-id that did not come with the row is looked up now, by ID and address, so that it
    // travels with the row wherever the ordering puts it.
    if (rows->back().tvgId.empty()) {
      if (const PlaylistExtrasTable* extras = source.playlistExtras()) {
        if (const PlaylistExtras* e = extras->find(row.id, row.address)) {
          rows->back().tvgId = attributeValue(e->info, "tvg-id");
        }
      }
    }
  });
}

void visitServedRows(const std::vector<ServedRow>& rows, const ExportRowSource::Visitor& visit) {
  for (const ServedRow& r : rows) {
    ExportRowView view;
    view.id = r.id;
    view.checked = true;
    view.name = r.name;
    view.address = r.address;
    view.time = r.time;
    view.verdict = r.verdict;
    view.group = r.group;
    view.tvgId = r.tvgId;
    visit(view);
  }
}

// Returns an empty text on success, otherwise what is wrong. The options are written only after
// every check has passed, so a refused text leaves them as they were. ":8080" has an empty host
// and keeps the listen address already set.
std::string parseListenAddress(const std::string& text, ListServerOptions* options) {
  std::string host;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return "expected [ADDRESS]:PORT";
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return "expected ADDRESS:PORT";
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // The last colon splits the text, so "::1:8080" leaves the host "::1"; a colon there is
    // refused, because address and port could not be told apart for certain.
    if (host.find(':') != std::string::npos) return "write an IPv6 address in brackets: [ADDRESS]:PORT";
  }
  // The length and digit tests come first, since they keep std::stoul from throwing on an empty,
  // non-numeric or huge text. 65535 passes, 65536 does not.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > 65535) {
    return "the port must be a number from 0 to 65535";
  }
  if (!host.empty()) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4) != 1 && inet_pton(AF_INET6, host.c_str(), &v6) != 1) {
      return "'" + host + "' is not an IP address";
    }
    options->listenAddress = host;
  }
  options->port = static_cast<std::uint16_t>(std::stoul(port));
  return {};
}

// The daemon's threads share this through a raw pointer. start() sets options, rows, token and
// guide before the daemon runs, and they are not replaced while it does; lastGood is written by
// requests and needs lastGoodMutex.
struct ListServer::State {
  ListServerOptions options;
  StoreRowsReader rows;
  // The guide's answers on disk (made at the first, removed at stop).
  ReplyFolder files;
  ReplyCache replies;
  std::unique_ptr<ServedGuide> guide = std::make_unique<ServedGuide>();
  ClientGuard guard;
  TokenVerifier token;  // from options.token, which is cleared
  MHD_Daemon* daemon = nullptr;
  std::uint16_t port = 0;
  std::mutex logMutex;
  std::string lastLog;
  // The last complete answer of each list, for while the store is written.
  std::mutex lastGoodMutex;
  BuiltReply lastGood[ReplyCache::kVariants];
};

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with each %XX made its byte (a "%" not followed by two hex digits
// stays, as libmicrohttpd leaves it); `nul` is set when one is a zero byte.
std::string percentDecoded(std::string_view text, bool* nul) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two more characters must follow: "%2E" becomes "." (2 * 16 + 14 = 46), while "%2" at the end
    // stays as text. What was decoded is not decoded again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      const char byte = static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      if (byte == '\0') *nul = true;
      out.push_back(byte);
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// What a request's target (as it came, before any decoding) asks for.
struct RequestTarget {
  std::string path;      // decoded, without the query
  bool holdsNul = false;  // a %00 in the path or the query
};

RequestTarget requestTargetOf(std::string_view raw) {
  RequestTarget target;
  // The absolute form a proxy-style client sends ("http://host:port/live.m3u")
  // names the same resource as its path.
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (!startsWithNoCase(raw, scheme)) continue;
    raw.remove_prefix(scheme.size());
    const std::size_t end = raw.find_first_of("/?#");
    raw = end == std::string_view::npos ? std::string_view() : raw.substr(end);
    break;
  }
  const std::size_t queryAt = raw.find_first_of("?#");
  const std::string_view path = raw.substr(0, queryAt);
  target.path = percentDecoded(path, &target.holdsNul);
  if (target.path.empty()) target.path = "/";
  if (queryAt != std::string_view::npos) percentDecoded(raw.substr(queryAt), &target.holdsNul);
  return target;
}

MHD_Result queueText(MHD_Connection* connection, unsigned status, const std::string& utf8Text,
                     const char* allow = nullptr, const char* type = "text/plain; charset=utf-8") {
  MHD_Response* response =
      MHD_create_response_from_buffer(utf8Text.size(), const_cast<char*>(utf8Text.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  if (status == MHD_HTTP_UNAUTHORIZED) MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
  if (allow != nullptr) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
  const MHD_Result r = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return r;
}

// A response holds its share of the body (and a head line of its own, for
// the playlist) until libmicrohttpd lets it go.
struct ServedBody {
  std::string head;
  std::shared_ptr<const std::string> body;
};
void releaseBody(void* share) { delete static_cast<ServedBody*>(share); }

// What every answer is built from: the store's rows and, when the order
// reads something of its own, that too; the playlist and the guide also
// follow the kept guide, and the guide the hour its window stands for.
StoreState servedState(const ListServer::State& state, Served served, long long hourUtc) {
  StoreState s = state.rows.state();
  if (state.options.order) s = s + state.options.order.state();
  if (served != Served::Text) s = s + state.guide->state();
  // The text "hour N;" changes with the hour, so a guide kept from an earlier hour no longer
  // matches, even when the store and the guide file have stayed the same.
  if (served == Served::Guide || served == Served::PackedGuide) s = s + StoreState{"hour " + std::to_string(hourUtc) + ';', true};
  return s;
}

// 0 when the client may read; otherwise the status to refuse it with.
// `presented` gets the token the request carried when it was the right one.
unsigned refusal(const ListServer::State& state, MHD_Connection* connection, std::string* presented) {
  const ListServerOptions& o = state.options;
  // The address is checked first, so a client outside the list gets 403 whatever token it brings.
  // An empty list lets every address through; with a list set, a client whose address cannot be
  // had is refused.
  if (!o.allowedClients.empty()) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || !clientAllowed(o.allowedClients, info->client_addr)) return MHD_HTTP_FORBIDDEN;
  }
  if (!state.token.empty()) {
    const char* given = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "token");
    const char* header = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    // Either place is enough: a wrong ?token= does not stop a right Authorization header. With no
    // token set, `presented` stays empty and the addresses shown carry none.
    if (given != nullptr && state.token.accepts(given)) {
      *presented = given;
    } else if (header != nullptr && state.token.accepts(bearerToken(header))) {
      *presented = std::string(bearerToken(header));
    } else {
      return MHD_HTTP_UNAUTHORIZED;
    }
  }
  return 0;
}

// "http://HOST/live.m3u" (or another `path`) as the client reached the
// server (its Host header when that is a plain host and port), with the
// token the client presented when one is needed, for the page and the
// playlist to show: only its hash is kept.
std::string servedAddressFor(const ListServer::State& state, MHD_Connection* connection,
                             const std::string& presented, const char* path = kPlaylistPath) {
  const char* hostHeader = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  std::string host = hostHeader != nullptr ? hostHeader : "";
  // These characters are enough for a name or an IP address with a port. A header holding anything
  // else, or no header, gives way to the listen address and the bound port.
  const bool plain = !host.empty() && host.size() < 256 &&
                     host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") ==
                         std::string::npos;
  if (!plain) {
    const std::string& a = state.options.listenAddress;
    host = (a.find(':') != std::string::npos ? "[" + a + "]" : a) + ":" + std::to_string(state.port);
  }
  std::string address = "http://" + host + path;
  if (!presented.empty()) {
    static const char* kHex = "0123456789ABCDEF";
    address += "?token=";
    for (unsigned char c : presented) {
      // Other bytes are written as %XX: a space (0x20) becomes %20, and "&" (0x26) becomes %26,
      // which would otherwise end the token parameter. The byte is unsigned so that the shift
      // gives an index from 0 to 15.
      if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
        address.push_back(static_cast<char>(c));
      } else {
        address += '%';
        address += kHex[c >> 4];
        address += kHex[c & 15];
      }
    }
  }
  return address;
}

// Each path queues a reply on the first call or returns MHD_NO, which makes libmicrohttpd close
// the connection. The checks come before the costly work: client and token, method, target, and
// only then the store. requestContext already holds the target from noteTarget.
MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, std::size_t*, void** requestContext) {
  auto* state = static_cast<ListServer::State*>(cls);
  state->guard.headerComplete(connection);
  std::string presented;
  if (const unsigned refused = refusal(*state, connection, &presented); refused == MHD_HTTP_FORBIDDEN) {
    return queueText(connection, refused, "这台设备不在允许读取列表的网络之内。\n");
  } else if (refused != 0) {
    return queueText(connection, refused, "需要共享口令：在地址后加 ?token=口令，或用 Authorization: Bearer 口令。\n");
  }
  const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  if (!head && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
    // Answered before any body is read; the connection closes afterwards.
    return queueText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "只读列表：只接受 GET 和 HEAD。\n", "GET, HEAD");
  }
  // The target as it came (noteTarget); the decoded `url` ends at a %00.
  const auto* target = static_cast<const RequestTarget*>(*requestContext);
  if (target != nullptr && target->holdsNul) {
    return queueText(connection, MHD_HTTP_BAD_REQUEST, "请求的地址含有空字符。\n");
  }
  const std::string path = target != nullptr ? target->path : url != nullptr ? url : "";
  if (path == "/status" && state->options.statusJson) {
    return queueText(connection, MHD_HTTP_OK, state->options.statusJson(), nullptr, "application/json; charset=utf-8");
  }
  if (path == "/" && state->options.statusPage) {
    return queueText(connection, MHD_HTTP_OK, state->options.statusPage(servedAddressFor(*state, connection, presented)), nullptr,
                     "text/html; charset=utf-8");
  }
  const Served served = servedOf(path);
  if (served == Served::None) {
    return queueText(connection, MHD_HTTP_NOT_FOUND, "只有 /live.m3u、/live.txt、/epg.xml 和 /epg.xml.gz。\n");
  }
  const bool forGuide = served == Served::Guide || served == Served::PackedGuide;
  // Tested before the cache, so that without a guide nothing is built. The guide can still vanish
  // before the build, which the NotFound case further down answers.
  if (forGuide && !state->guide->kept()) {
    return queueText(connection, MHD_HTTP_NOT_FOUND, utf8FromGbk(noGuide().text()) + "\n");
  }
  const char* allText = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "all");
  const bool all = allText != nullptr && std::strcmp(allText, "1") == 0;
  // Playlist gives 0 and 1, text 2 and 3, guide 4 and 5, packed guide 6 and 7, the odd number
  // standing for all rows. lastGood is indexed by it, so kVariants must be at least 8.
  const int variant = static_cast<int>(served) * 2 + (all ? 1 : 0);
  // Taken once, so that the state and the window of one reply stand for the same hour even when
  // the hour turns during the build.
  const long long hour = guideHourOf(nowUtc());
  const auto build = [&](Served what, int slot) {
    return state->replies.get(
        slot, [state, what, hour] { return servedState(*state, what, hour); },
        [&] {
          auto body = std::make_shared<std::string>();
          BuiltReply built;
          built.status = buildAnswer(what, all, state->options, state->rows, *state->guide, hour, body.get(),
                                     &built.guideKept);
          if (built.status) built.body = std::move(body);
          return built;
        });
  };
  // The guide is built into a file of the server's folder, a piece at a
  // time as the guide file is read, and kept there while its state holds.
  const auto buildGuideFile = [&] {
    // The slot is the guide's own and not `variant`, which is the packed slot when the packed
    // guide calls this. Requests for either form thus share one plain guide.
    return state->replies.get(
        static_cast<int>(Served::Guide) * 2 + (all ? 1 : 0),
        [state, hour] { return servedState(*state, Served::Guide, hour); },
        [&] {
          BuiltReply built;
          ReplyFileWriter writer;
          built.status = state->files.newFile(&writer);
          if (!built.status) return built;
          built.status = buildGuide(all, state->options, state->rows, *state->guide, hour, writer);
          if (!built.status && writer.failed()) built.status = writer.failure();
          if (built.status) built.status = writer.finish(&built.file);
          return built;
        });
  };
  BuiltReply reply;
  if (served == Served::PackedGuide) {
    // Packed from the guide's own answer, so both show the same.
    reply = state->replies.get(
        variant, [state, hour] { return servedState(*state, Served::PackedGuide, hour); },
        [&] {
          // This is a get within a get: the builder of the packed slot asks for the guide's slot,
          // so the cache must allow one slot to be fetched while another is being built.
          BuiltReply packed = buildGuideFile();
          if (!packed.status) return packed;
          ReplyFileWriter writer;
          packed.status = state->files.newFile(&writer);
          // packed.file is still the plain guide here and serves as the input; finish() then puts
          // the packed file in its place. After a failure it is reset, so that the failed reply
          // does not carry the plain guide.
          if (packed.status) packed.status = gzipReplyFile(*packed.file, writer);
          if (packed.status) packed.status = writer.finish(&packed.file);
          if (!packed.status) packed.file.reset();
          return packed;
        });
  } else if (served == Served::Guide) {
    reply = buildGuideFile();
  } else {
    reply = build(served, variant);
  }
  {
    std::lock_guard<std::mutex> lock(state->lastGoodMutex);
    // A good reply is kept for its variant, sharing the body or file and not copying it. Its
    // status is good, so when it replaces a Locked failure the code below serves it like a new
    // one. Other failures are reported and not covered by it.
    if (reply.status) {
      state->lastGood[variant] = reply;
    } else if (reply.status.code() == StoreErrorCode::Locked &&
               (state->lastGood[variant].body != nullptr || state->lastGood[variant].file != nullptr)) {
      // Written to just now (a check storing its verdicts): the last whole answer.
      reply = state->lastGood[variant];
    }
  }
  if (!reply.status) {
    if (reply.status.code() == StoreErrorCode::NotFound && forGuide) {
      return queueText(connection, MHD_HTTP_NOT_FOUND, utf8FromGbk(reply.status.text()) + "\n");
    }
    const char* what = forGuide ? "节目单暂时无法读取：" : "节目源数据库暂时无法读取：";
    return queueText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, what + utf8FromGbk(reply.status.text()) + "\n");
  }
  if (reply.file != nullptr) {
    // The file is the answer: libmicrohttpd sends it from its own
    // descriptor (and closes it), no copy of the body per request.
    const int fd = reply.file->openForReading();
    if (fd < 0) {
      return queueText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                       "节目单暂时无法读取：" + utf8FromGbk(fileFailureText("无法读取", reply.file->path(), errno)) + "\n");
    }
    MHD_Response* response = MHD_create_response_from_fd(static_cast<std::size_t>(reply.file->size()), fd);
    if (response == nullptr) {
      ::close(fd);
      return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, typeOf(served));
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    const MHD_Result r = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return r;
  }
  auto share = std::make_unique<ServedBody>();
  share->body = reply.body;
  std::size_t from = 0;
  if (served == Served::Playlist && reply.guideKept) {
    // The built #EXTM3U line with the guide address made this server's.
    const std::size_t end = reply.body->find('\n');
    // `from` is the length of the first line with its line end. For "#EXTM3U a" and a newline it
    // is 10, and dropping the 7 characters of the tag and the line end leaves " a" as the
    // attributes. The body from there on is sent unchanged.
    from = end == std::string::npos ? reply.body->size() : end + 1;
    std::string_view attributes = std::string_view(*reply.body).substr(0, from);
    attributes.remove_prefix(std::min<std::size_t>(attributes.size(), std::strlen("#EXTM3U")));
    while (!attributes.empty() && (attributes.back() == '\n' || attributes.back() == '\r')) attributes.remove_suffix(1);
    // Made for each request, because the host and the token can differ from client to client while
    // the cached body is shared between them.
    const std::string pointed =
        playlistHeaderAttributes({attributes}, servedAddressFor(*state, connection, presented, kGuidePath));
    share->head = "#EXTM3U" + (pointed.empty() ? std::string() : " " + pointed) + "\n";
  }
  // The pieces point into `share`, so its head must be complete by now and the object must stay
  // where it is: a short string's bytes can lie within the string object itself.
  const MHD_IoVec pieces[2] = {{share->head.data(), share->head.size()},
                               {reply.body->data() + from, reply.body->size() - from}};
  MHD_Response* response = MHD_create_response_from_iovec(pieces, 2, releaseBody, share.get());
  if (response == nullptr) return MHD_NO;
  share.release();  // the response lets it go
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, typeOf(served));
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  const MHD_Result r = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return r;
}

// Called with the request line's target before anything decodes it; what
// it gives is the request's context in answer().
void* noteTarget(void*, const char* uri, MHD_Connection*) {
  return new RequestTarget(requestTargetOf(uri != nullptr ? uri : ""));
}

// Runs after a reply was sent and also when the request broke off, so the target is freed either
// way; deleting a null context does nothing.
void requestDone(void* cls, MHD_Connection* connection, void** requestContext, MHD_RequestTerminationCode) {
  delete static_cast<RequestTarget*>(*requestContext);
  *requestContext = nullptr;
  static_cast<ListServer::State*>(cls)->guard.answered(connection);
}

// opened() is called only when libmicrohttpd gives the socket, closed() in either case, so the
// guard must cope with the end of a connection it was never told of.
void connectionChanged(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
  auto* state = static_cast<ListServer::State*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) state->guard.opened(connection, info->connect_fd);
  } else {
    state->guard.closed(connection);
  }
}

void logLine(void* cls, const char* format, va_list args) {
  auto* state = static_cast<ListServer::State*>(cls);
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  std::lock_guard<std::mutex> lock(state->logMutex);
  state->lastLog = line;
  while (!state->lastLog.empty() && (state->lastLog.back() == '\n' || state->lastLog.back() == '\r')) {
    state->lastLog.pop_back();
  }
}

// What binding `address` gives now: 0 when it binds, else the errno.
int bindErrorOf(const sockaddr_storage& address) {
  const int family = address.ss_family;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const socklen_t size = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  // errno is saved before close(), which may change it.
  const int err = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

}  // namespace

std::string listServerStartFailureText(const std::string& where, int bindError) {
  const std::string head = gbkFromUtf8("共享列表无法在 " + where + " 上启动：");
  // Zero means that the trial bind worked, so the address is not what stopped the daemon and there
  // is no system reason to show.
  if (bindError == 0) return head + gbkFromUtf8("网络服务未能启动（原因不明）。");
  return head + systemErrorText(bindError) + gbkFromUtf8("。");
}

ListServer::ListServer() : state_(std::make_unique<State>()) {}

// The daemon's threads hold a raw pointer to the state, so they must be gone before the state is
// destroyed.
ListServer::~ListServer() { stop(); }

// A running server is stopped first. Each failure returns with `daemon` still null, so running()
// gives false and start() can be called again.
StoreStatus ListServer::start(const ListServerOptions& options, StoreRowsReader rows) {
  stop();
  state_->options = options;
  state_->options.token.clear();
  if (!state_->token.set(options.token)) {
    return StoreStatus::fail(StoreErrorCode::Other,
                             gbkFromUtf8(looksLikeTokenHash(options.token)
                                             ? "共享列表无法启动：保存的共享口令已损坏，请在设置中重新设置共享口令。"
                                             : "共享列表无法启动：无法为共享口令生成散列（系统没有给出随机数）。"));
  }
  state_->rows = std::move(rows);
  // Replies built under the earlier options or from another store must not answer for the new
  // ones.
  state_->replies.clear();
  state_->lastLog.clear();
  for (auto& reply : state_->lastGood) reply = {};
  state_->guide = std::make_unique<ServedGuide>(options.guidePath);
  const std::string where = options.listenAddress + ":" + std::to_string(options.port);

  sockaddr_storage address{};
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ERROR_LOG | MHD_USE_ITC;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, options.listenAddress.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(options.port);
  } else if (inet_pton(AF_INET6, options.listenAddress.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(options.port);
    flags |= MHD_USE_IPv6;
  } else {
    return StoreStatus::fail(StoreErrorCode::Other,
                             gbkFromUtf8("共享列表无法启动：“" + options.listenAddress + "”不是 IP 地址。"));
  }
  ClientGuard::Limits limits;
  // Some places are held back for new clients, at most a quarter of the limit. With a limit of 64
  // and 8 to keep, the waiting limit is 56; with a limit of 8 and 8 to keep, only 2 are held back
  // and it is 6. A connection limit of 0 gives the largest size_t, in effect no limit.
  if (options.connectionLimit > 0) {
    limits.waitingLimit = options.connectionLimit - std::min(options.keptForNewClients, options.connectionLimit / 4);
  } else {
    limits.waitingLimit = static_cast<std::size_t>(-1);
  }
  limits.headerDeadline = options.headerDeadlineMs > 0 ? std::chrono::milliseconds(options.headerDeadlineMs)
                                                       : std::chrono::milliseconds(std::chrono::hours(24 * 365));
  // Started before the daemon, whose callbacks may reach the guard as soon as it listens.
  state_->guard.start(limits);
  // The options pass through a C variable argument list, which does not convert them to what the
  // callee expects: each value must already have the type libmicrohttpd reads for its option, so
  // changing a field's width in ListServerOptions can break this call.
  state_->daemon = MHD_start_daemon(
      flags, options.port, nullptr, nullptr, &answer, state_.get(),
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
      MHD_OPTION_CONNECTION_LIMIT, options.connectionLimit,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, options.perClientLimit,
      MHD_OPTION_CONNECTION_TIMEOUT, options.idleTimeoutSeconds,
      MHD_OPTION_NOTIFY_CONNECTION, &connectionChanged, state_.get(),
      MHD_OPTION_URI_LOG_CALLBACK, &noteTarget, state_.get(),
      MHD_OPTION_NOTIFY_COMPLETED, &requestDone, state_.get(),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, options.connectionMemory,
      MHD_OPTION_THREAD_POOL_SIZE, options.threads < 1 ? 1u : options.threads,
      MHD_OPTION_EXTERNAL_LOGGER, &logLine, state_.get(),
      MHD_OPTION_END);
  if (state_->daemon == nullptr) {
    state_->guard.stop();
    // The daemon's own log is English: the reason is what a bind of the
    // same address says now, in our words.
    return StoreStatus::fail(StoreErrorCode::Other, listServerStartFailureText(where, bindErrorOf(address)));
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(state_->daemon, MHD_DAEMON_INFO_BIND_PORT);
  // With port 0 the system chooses a free one, so the port really bound is asked for; the
  // addresses shown to clients are made from it.
  state_->port = info != nullptr ? info->port : options.port;
  return {};
}

void ListServer::stop() {
  if (state_->daemon == nullptr) return;
  // Returns only when the daemon's threads are done, so the guard, the cache and the files can
  // then go without a request using them. The kept replies are dropped before the folder that
  // holds their files.
  MHD_stop_daemon(state_->daemon);
  state_->guard.stop();
  state_->daemon = nullptr;
  state_->port = 0;
  // No request is left: the guide's files and their folder go.
  state_->replies.clear();
  {
    std::lock_guard<std::mutex> lock(state_->lastGoodMutex);
    for (auto& reply : state_->lastGood) reply = {};
  }
  state_->files.remove();
}

bool ListServer::running() const { return state_->daemon != nullptr; }

std::uint16_t ListServer::port() const { return state_->port; }

std::string ListServer::playlistUrl() const {
  // The address given carries no token, even when the server asks for one.
  if (!running()) return {};
  const std::string& host = state_->options.listenAddress;
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(state_->port) + kPlaylistPath;
}

}  // namespace tivora
