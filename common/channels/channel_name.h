// The channel a source carries, whatever way its list spells the name.
//
// Lists name one channel many ways ("CCTV-1", "CCTV1高清", "ＣＣＴＶ－１",
// "中央一台", "CCTV-1 (1080p) [Geo-blocked]"; "翡翠臺" and "翡翠台"). The
// channel is worked out from the name, or from the playlist's tvg-id where
// the source has one (that wins): width folded (NFKC), Traditional made
// Simplified (ICU's Traditional-Simplified), letters in upper case, the
// decorations lists add (bracketed notes, 高清/超清/标清/HD/FHD, 频道,
// dashes, blanks) dropped, then looked up in the user's rules
// (频道别名.txt beside pz.ini) and the built-in table of national,
// provincial, Hong Kong and Taiwan channels. What differs in a way that
// makes another channel ("CCTV-5+", "CCTV4K") is kept.
//
// Texts are GBK working text in and out; a tvg-id is the playlist's UTF-8.
// Thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tivora {

struct ChannelOf {
  std::string name;    // GBK: the table's standard name, or the folded name
  bool known = false;  // a rule or the built-in table named it
};

// The user's rules as one loaded file (shared, read-only once made).
class ChannelRules {
 public:
  struct Problem {
    int line = 0;
    std::string text;  // GBK, Chinese
  };
  // Parses the file's bytes: one rule a line, "标准名,别名1,别名2,re:正则";
  // blank lines and lines starting with '#' are skipped. UTF-8 (a mark is
  // allowed), else GBK. A bad line is a problem, the others still count.
  static std::shared_ptr<const ChannelRules> parse(std::string_view bytes);
  const std::vector<Problem>& problems() const { return problems_; }
  ~ChannelRules();
  struct Data;
  const Data& data() const { return *data_; }

 private:
  ChannelRules();
  std::unique_ptr<Data> data_;
  std::vector<Problem> problems_;
};

// The name lists give a channel as a key: NFKC, Simplified, upper case,
// decorations gone (GBK in and out). Two names of one key are one channel
// even when no rule knows it.
std::string channelKey(std::string_view nameGbk);

// The channel of a source with these rules (nullptr: the built-in table
// alone).
ChannelOf channelOf(std::string_view nameGbk, std::string_view tvgIdUtf8, const ChannelRules* rules);

// The same with the rules file beside pz.ini, read again when it changes
// (looked at no more than once a second).
ChannelOf channelOf(std::string_view nameGbk, std::string_view tvgIdUtf8 = {});

// Where the user's rules live: 频道别名.txt in pz.ini's folder.
std::string channelRulesPath();

// The rules file as last read (nullptr when there is none); its problems
// say which lines were left out.
std::shared_ptr<const ChannelRules> currentChannelRules();

// Points the rules file elsewhere (tests, the companion); empty goes back
// to the default.
void setChannelRulesPath(std::string path);

// The channel of a name (and the source's tvg-id, when it has one),
// remembered process-wide (the grid's column and the find bar read it for
// every row); forgotten when the rules file changes.
std::string channelOfName(std::string_view nameGbk, std::string_view tvgIdUtf8 = {});

// A memo for a pass over many sources: lists repeat names. One pass uses
// the rules as they were when it began.
class ChannelCache {
 public:
  ChannelCache() : rules_(currentChannelRules()) {}
  const std::string& channel(std::string_view nameGbk, std::string_view tvgIdUtf8 = {});

 private:
  std::shared_ptr<const ChannelRules> rules_;
  std::unordered_map<std::string, std::string> byName_;
};

}  // namespace tivora
