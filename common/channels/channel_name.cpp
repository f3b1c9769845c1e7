/*
 * Turns the many spellings of a channel into one GBK name. The tvg-id, or the name when that gives
 * no key, is folded, reduced to a key and resolved against the user's rules and then the built-in
 * table; without a hit the key itself becomes the name. Spellings in the rules and the table pass
 * through the same key functions as the names looked up, so a change to those functions moves both
 * sides together. The rules file's state and the memo of channelOfName are process-wide, each
 * behind its own mutex. A reload makes a new rules object, so one already handed out stays valid
 * for its holder.
 */
#include "common/channels/channel_name.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include "common/file_io.h"
#include "common/file_places.h"
#include "common/gbk.h"

namespace tivora {

namespace {

icu::UnicodeString unicodeOf(std::u16string_view s) {
  return icu::UnicodeString(s.data(), static_cast<int32_t>(s.size()));
}

std::u16string u16Of(const icu::UnicodeString& s) {
  return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

bool allAscii(std::u16string_view s) {
  for (char16_t c : s) {
    if (c > 0x7f) return false;
  }
  return true;
}

// Width folding and Traditional to Simplified, the spelling the rest
// compares. The transliterator is not shared between threads.
std::u16string foldedText(std::u16string_view in) {
  // NFKC turns "ＣＣＴＶ－１" into "CCTV-1". When ICU cannot supply the normalizer or the call fails,
  // the text goes on as it came.
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = unicodeOf(in);
  if (const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status); U_SUCCESS(status) && nfkc) {
    icu::UnicodeString normal = nfkc->normalize(text, status);
    if (U_SUCCESS(status)) text = std::move(normal);
  }
  std::u16string out = u16Of(text);
  // ASCII holds nothing Traditional, so such names neither use nor create the transliterator.
  if (allAscii(out)) return out;
  // Made once on each thread that needs it. A failed creation leaves a null pointer that is kept
  // too, so that thread goes on with the NFKC text and does not try again.
  thread_local std::unique_ptr<icu::Transliterator> toSimplified = [] {
    UErrorCode made = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance("Traditional-Simplified", UTRANS_FORWARD, made));
    if (U_FAILURE(made)) t.reset();
    return t;
  }();
  if (toSimplified) {
    toSimplified->transliterate(text);
    out = u16Of(text);
  }
  return out;
}

// '+' is not among these, so "CCTV-5+" keeps its plus and gets another key than "CCTV-5".
bool isSeparator(char16_t c) {
  switch (c) {
    case u' ': case u'\t': case u'-': case u'_': case u'|': case u'/': case u'\\': case u':': case u'.':
    case u',': case u'~': case u'*': case u'\u00b7': case u'\u2022': case u'\u4e28': case u'\u3000':
    case u'\u2013': case u'\u2014': case u'\u2212':
      return true;
    default:
      return false;
  }
}

// Tokens that say how a stream is sent, not what it is.
bool isQualityToken(std::u16string_view t) {
  // Compared with text already in upper case, so a lower-case entry would not match. 4K and 8K are
  // absent: "CCTV-4K" must give "CCTV4K", not "CCTV".
  static const std::u16string_view kTokens[] = {u"HD",    u"FHD",   u"UHD",   u"SD",    u"HQ",    u"LQ",
                                                u"HEVC",  u"H264",  u"H265",  u"1080P", u"1080I", u"720P",
                                                u"576P",  u"576I",  u"480P",  u"360P",  u"2160P", u"LIVE",
                                                u"BACKUP", u"HDR",  u"IPV6",  u"IPV4"};
  for (std::u16string_view k : kTokens) {
    if (t == k) return true;
  }
  // "25FPS", "50FPS"
  if (t.size() > 3 && t.substr(t.size() - 3) == u"FPS") {
    // Checks what stands before the suffix, the "25" of "25FPS". A bare "FPS" does not get this
    // far and stays part of the name.
    for (std::size_t i = 0; i + 3 < t.size(); ++i) {
      if (t[i] < u'0' || t[i] > u'9') return false;
    }
    return true;
  }
  return false;
}

void eraseAll(std::u16string& s, std::u16string_view word) {
  // The search resumes where the cut was made, so a word formed across the cut is left: "高高清清"
  // becomes "高清".
  for (std::size_t at = s.find(word); at != std::u16string::npos; at = s.find(word, at)) s.erase(at, word.size());
}

bool endsWith(std::u16string_view s, std::u16string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The key of already folded text: upper case, bracketed notes, quality
// words and separators gone.
std::u16string keyOfFolded(std::u16string_view folded) {
  // The root locale keeps keys the same whatever the system's language; under Turkish rules 'i'
  // would become a dotted capital.
  icu::UnicodeString upper = unicodeOf(folded);
  upper.toUpper(icu::Locale::getRoot());
  const std::u16string text = u16Of(upper);

  // Bracketed notes: "(1080p)", "[Geo-blocked]", "【高清】".
  std::u16string plain;
  // One counter serves the four kinds of bracket, so a closer of any kind ends a note. A closer
  // without an opener is dropped alone; an opener that is not closed swallows the rest, so "CCTV-1
  // (1080P" leaves "CCTV-1 ".
  int depth = 0;
  for (char16_t c : text) {
    if (c == u'(' || c == u'[' || c == u'\u3010' || c == u'{') {
      ++depth;
      continue;
    }
    if (c == u')' || c == u']' || c == u'\u3011' || c == u'}') {
      if (depth > 0) --depth;
      continue;
    }
    if (depth == 0) plain.push_back(c);
  }

  // Tokens are joined with nothing between them: "CCTV - 1 HD" splits into CCTV, 1 and HD, the
  // last is dropped, and "CCTV1" remains. Quality words are matched as whole tokens here, so the
  // mark in "CCTV1HD" is left for the suffix step below.
  std::u16string joined;
  std::size_t i = 0;
  while (i < plain.size()) {
    while (i < plain.size() && isSeparator(plain[i])) ++i;
    std::size_t end = i;
    while (end < plain.size() && !isSeparator(plain[end])) ++end;
    const std::u16string_view token(plain.data() + i, end - i);
    if (!token.empty() && !isQualityToken(token)) joined.append(token);
    i = end;
  }

  // `joined` stays as it is: the fallbacks at the end need it when these cuts leave nothing.
  std::u16string key = joined;
  // Has to go before 高清, which it contains; cutting that first would leave a stray 超 in the key.
  eraseAll(key, u"\u8d85\u9ad8\u6e05");  // 超高清
  eraseAll(key, u"\u9ad8\u6e05");        // 高清
  eraseAll(key, u"\u8d85\u6e05");        // 超清
  eraseAll(key, u"\u6807\u6e05");        // 标清
  eraseAll(key, u"\u84dd\u5149");        // 蓝光
  eraseAll(key, u"\u9891\u9053");        // 频道
  // "CCTV1HD", "湖南卫视HD": an attached quality mark after a digit, a
  // '+' or a Chinese character (after a letter it may be the name).
  for (bool again = true; again;) {
    again = false;
    for (std::u16string_view mark : {std::u16string_view(u"FHD"), std::u16string_view(u"UHD"),
                                     std::u16string_view(u"HD")}) {
      // The key must be longer than the mark, so that there is a character before it to test.
      // "CCTV1HD" has '1' there and becomes "CCTV1"; "CCTVHD" has 'V' there and stays whole.
      if (key.size() > mark.size() && endsWith(key, mark)) {
        const char16_t before = key[key.size() - mark.size() - 1];
        if ((before >= u'0' && before <= u'9') || before == u'+' || before > 0x7f) {
          key.resize(key.size() - mark.size());
          again = true;
          break;
        }
      }
    }
  }
  // "频道1" is a name of its own, not channel "1" of some other list.
  const bool onlyDigits =
      !key.empty() && std::all_of(key.begin(), key.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
  // The word goes to the front wherever it stood, so "1频道" and "频道1" share the key "频道1", while a
  // plain "1" keeps the key "1".
  if (onlyDigits && joined.find(u"\u9891\u9053") != std::u16string::npos) key.insert(0, u"\u9891\u9053");
  // A name made of decorations still gets a key: "高清频道" falls back to itself, and "HD", which
  // leaves `joined` empty as well, is taken from the upper-cased text. The key ends up empty only
  // when the text is empty or nothing but separators.
  if (key.empty()) key = joined;
  if (key.empty()) {
    for (char16_t c : text) {
      if (!isSeparator(c)) key.push_back(c);
    }
  }
  return key;
}

std::u16string keyOfText(std::u16string_view text) { return keyOfFolded(foldedText(text)); }

// A tvg-id as lists write it: "CCTV1.cn", "CCTV1.cn@SD".
std::u16string keyOfTvgId(std::string_view tvgIdUtf8) {
  std::u16string id = utf16FromUtf8(tvgIdUtf8);
  // This cut comes first because the dot test looks at the end of the id: "CCTV1.cn@SD" becomes
  // "CCTV1.cn" and then "CCTV1". With "@SD" still there the ending would be "cn@SD" and fail the
  // test.
  if (const std::size_t at = id.find(u'@'); at != std::u16string::npos) id.resize(at);
  if (const std::size_t dot = id.rfind(u'.'); dot != std::u16string::npos && dot > 0) {
    const std::size_t n = id.size() - dot - 1;
    // Two or three letters count as a country-like ending. A longer one such as ".News" stays in
    // the id, and its dot falls away later as a separator.
    bool letters = n >= 2 && n <= 3;
    for (std::size_t i = dot + 1; letters && i < id.size(); ++i) {
      const char16_t c = id[i];
      letters = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    }
    if (letters) id.resize(dot);
  }
  return keyOfText(id);
}

struct KeyHash {
  std::size_t operator()(const std::u16string& s) const { return std::hash<std::u16string>()(s); }
};
using KeyMap = std::unordered_map<std::u16string, std::string, KeyHash>;

// The built-in table, standard name first (UTF-8 here, GBK once made).
struct BuiltinEntry {
  std::string standard;
  std::vector<std::string> aliases;
};

// Aliases may be spelled loosely, since builtinTable runs them through keyOfText: "TVB JADE HD"
// ends up as "TVBJADE". When two entries come to the same key the earlier one keeps it, so moving
// entries can change results.
std::vector<BuiltinEntry> builtinEntries() {
  std::vector<BuiltinEntry> out;
  static const char* const kCctvLabels[] = {"综合",   "财经",     "综艺", "中文国际", "体育",     "电影",
                                            "国防军事", "电视剧", "纪录", "科教",     "戏曲",     "社会与法",
                                            "新闻",   "少儿",     "音乐", "奥林匹克", "农业农村"};
  static const char* const kNumerals[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九",
                                          "十", "十一", "十二", "十三", "十四", "十五", "十六", "十七"};
  // Both label arrays need an entry for each n, read at n - 1. For n = 5 the label is 体育 and the
  // numeral 五, giving "CCTV-5" with aliases such as "CCTV5体育", "中央五台", "央视五套" and, being below 10,
  // "CCTV05".
  for (int n = 1; n <= 17; ++n) {
    const std::string num = std::to_string(n);
    const std::string label = kCctvLabels[n - 1];
    BuiltinEntry e{"CCTV-" + num, {"CCTV" + num, "CCTV" + num + label, "CCTV" + label, "央视" + label,
                                   "中央" + num + "台", std::string("中央") + kNumerals[n - 1] + "台",
                                   std::string("央视") + kNumerals[n - 1] + "套", "中央电视台" + label}};
    if (n < 10) e.aliases.push_back("CCTV0" + num);
    out.push_back(std::move(e));
  }
  // These indexes rely on the loop having filled the front of `out` in order: out[n - 1] is
  // CCTV-n, so out[3] is CCTV-4. An entry pushed before the loop would hand the extra aliases to
  // the wrong channels.
  out[0].aliases.push_back("中央电视台");
  out[3].aliases.insert(out[3].aliases.end(), {"CCTV4亚洲", "CCTV4中文国际亚洲"});
  out[6].aliases.insert(out[6].aliases.end(), {"CCTV7军事农业", "CCTV7军农", "CCTV军事"});
  out[8].aliases.insert(out[8].aliases.end(), {"CCTV9记录", "CCTV记录"});
  out[9].aliases.push_back("CCTV10科学教育");
  out[12].aliases.push_back("CCTV13新闻综合");
  out[16].aliases.push_back("CCTV17农业");
  out.push_back({"CCTV-5+", {"CCTV5+", "CCTV5PLUS", "CCTV5+体育赛事", "CCTV体育赛事", "CCTV5+赛事", "央视体育赛事"}});
  out.push_back({"CCTV-4 欧洲", {"CCTV4欧洲", "CCTV4中文国际欧洲"}});
  out.push_back({"CCTV-4 美洲", {"CCTV4美洲", "CCTV4中文国际美洲"}});
  // "CCTV4KUHD" has to be listed because keyOfFolded keeps a mark that follows a letter.
  // "CCTV4K超高清" loses its ending there and merely repeats the key "CCTV4K".
  out.push_back({"CCTV-4K", {"CCTV4K", "CCTV4KUHD", "CCTV4K超高清"}});
  out.push_back({"CCTV-8K", {"CCTV8K", "CCTV8KUHD"}});
  out.push_back({"CCTV-16 4K", {"CCTV164K", "CCTV16奥林匹克4K"}});
  out.push_back({"CGTN", {"CGTN英语", "CGTNNEWS", "CCTVNEWS", "CGTN新闻", "CGTNENGLISH", "中国国际电视台"}});
  out.push_back({"CGTN 纪录", {"CGTN纪录", "CGTN记录", "CGTNDOCUMENTARY", "CGTNDOC"}});
  out.push_back({"CGTN 法语", {"CGTN法语", "CGTNFRANCAIS", "CGTNFRENCH"}});
  out.push_back({"CGTN 西班牙语", {"CGTN西班牙语", "CGTNESPANOL", "CGTNSPANISH"}});
  out.push_back({"CGTN 俄语", {"CGTN俄语", "CGTNRUSSIAN"}});
  out.push_back({"CGTN 阿拉伯语", {"CGTN阿拉伯语", "CGTNARABIC"}});
  out.push_back({"CETV-1", {"CETV1", "CETV", "中国教育1台", "中国教育一台", "中国教育电视台", "中国教育电视台1台"}});
  out.push_back({"CETV-2", {"CETV2", "中国教育2台", "中国教育二台", "中国教育电视台2台"}});
  out.push_back({"CETV-3", {"CETV3", "中国教育3台", "中国教育三台", "中国教育电视台3台"}});
  out.push_back({"CETV-4", {"CETV4", "中国教育4台", "中国教育四台", "中国教育电视台4台"}});

  struct Satellite {
    const char* name;
    const char* pinyin;
    std::vector<std::string> more;
  };
  const Satellite kSatellites[] = {
      {"北京", "BEIJING", {"BTV", "BTV卫视", "BTV北京卫视"}},
      {"东方", "DONGFANG", {"上海东方卫视", "DRAGONTV", "上海卫视"}},
      {"天津", "TIANJIN", {"TJTV"}},
      {"重庆", "CHONGQING", {"CQTV"}},
      {"河北", "HEBEI", {"HEBTV"}},
      {"山西", "SHANXI", {}},
      {"陕西", "SHAANXI", {}},
      {"内蒙古", "NEIMENGGU", {"NMTV", "内蒙"}},
      {"辽宁", "LIAONING", {"LNTV"}},
      {"吉林", "JILIN", {"JLTV"}},
      {"黑龙江", "HEILONGJIANG", {"HLJTV"}},
      {"江苏", "JIANGSU", {"JSTV"}},
      {"浙江", "ZHEJIANG", {"ZJTV"}},
      {"安徽", "ANHUI", {"AHTV"}},
      {"东南", "DONGNAN", {"福建东南卫视", "福建卫视", "SOUTHEASTTV", "FJTV"}},
      {"江西", "JIANGXI", {"JXTV"}},
      {"山东", "SHANDONG", {"SDTV"}},
      {"河南", "HENAN", {}},
      {"湖北", "HUBEI", {"HBTV"}},
      {"湖南", "HUNAN", {"芒果台"}},
      {"广东", "GUANGDONG", {"GDTV"}},
      {"广西", "GUANGXI", {"GXTV"}},
      {"海南", "HAINAN", {"旅游卫视"}},
      {"四川", "SICHUAN", {"SCTV"}},
      {"贵州", "GUIZHOU", {"GZTV"}},
      {"云南", "YUNNAN", {"YNTV"}},
      {"西藏", "XIZANG", {"XZTV"}},
      {"甘肃", "GANSU", {"GSTV"}},
      {"青海", "QINGHAI", {"QHTV"}},
      {"宁夏", "NINGXIA", {"NXTV"}},
      {"新疆", "XINJIANG", {"XJTV"}},
      {"兵团", "BINGTUAN", {"新疆兵团卫视"}},
      {"深圳", "SHENZHEN", {"SZTV"}},
      {"厦门", "XIAMEN", {"XMTV"}},
      {"大湾区", "DAWANQU", {"南方卫视", "广东南方卫视"}},
      {"山东教育", "SHANDONGJIAOYU", {"山东教育台"}},
      {"康巴", "KANGBA", {}},
      {"延边", "YANBIAN", {}},
      {"农林", "NONGLIN", {"陕西农林卫视"}},
      {"三沙", "SANSHA", {}},
  };
  // The names in the list come without 卫视: 湖南 with HUNAN gives "湖南卫视" and aliases such as "湖南台",
  // "HUNANTV" and "HUNANWEISHI". Blanks do not reach the key, so "Hunan TV" is found as well.
  for (const Satellite& s : kSatellites) {
    const std::string name = s.name;
    const std::string pinyin = s.pinyin;
    BuiltinEntry e{name + "卫视", {name + "台", name + "卫视台", pinyin + "TV", pinyin + "WEISHI",
                                  pinyin + "SATELLITETV", pinyin + "卫视"}};
    e.aliases.insert(e.aliases.end(), s.more.begin(), s.more.end());
    out.push_back(std::move(e));
  }

  // Hong Kong
  out.push_back({"翡翠台", {"无线翡翠台", "TVB翡翠台", "TVBJADE", "JADE", "翡翠", "TVB JADE HD"}});
  out.push_back({"明珠台", {"无线明珠台", "TVB明珠台", "TVBPEARL", "PEARL", "明珠"}});
  out.push_back({"TVB星河", {"星河台", "TVB星河台", "无线星河", "星河", "TVBXINGHE"}});
  out.push_back({"无线新闻台", {"TVB新闻台", "TVBNEWS", "TVB新闻", "无线新闻"}});
  out.push_back({"TVB J2", {"J2", "TVBJ2", "无线J2", "J2台"}});
  // The standard name is stored as a value and keeps its mixed case; only the key is in upper
  // case.
  out.push_back({"ViuTV", {"VIUTV", "VIUTV99", "VIU TV"}});
  out.push_back({"ViuTVsix", {"VIUTVSIX", "VIUTV6", "VIUTV96"}});
  out.push_back({"凤凰卫视中文台", {"凤凰中文", "凤凰中文台", "凤凰卫视中文", "凤凰卫视", "PHOENIXCHINESE", "PHOENIXTV"}});
  out.push_back({"凤凰卫视资讯台", {"凤凰资讯", "凤凰资讯台", "凤凰卫视资讯", "PHOENIXINFONEWS", "PHOENIXINFO"}});
  out.push_back({"凤凰卫视香港台", {"凤凰香港", "凤凰香港台", "凤凰卫视香港", "PHOENIXHONGKONG", "PHOENIXHK"}});
  out.push_back({"港台电视31", {"RTHK31", "港台31", "港台电视31台"}});
  out.push_back({"港台电视32", {"RTHK32", "港台32", "港台电视32台"}});
  out.push_back({"有线新闻台", {"有线新闻", "ICABLENEWS", "有线新闻频道"}});
  // Taiwan
  out.push_back({"台视", {"TTV", "台视主频", "台湾电视", "台视台", "台湾电视台"}});
  out.push_back({"中视", {"CTV", "中视主频", "中视台", "中国电视公司"}});
  out.push_back({"华视", {"CTS", "华视主频", "中华电视", "华视台", "中华电视公司"}});
  out.push_back({"民视", {"FTV", "民视主频", "民视无线台", "民视台"}});
  out.push_back({"公视", {"PTS", "公视主频", "公共电视", "公视台", "公共电视台"}});
  out.push_back({"民视新闻台", {"民视新闻", "FTVNEWS"}});
  out.push_back({"TVBS", {"TVBS综合", "TVBS台"}});
  out.push_back({"TVBS新闻台", {"TVBS新闻", "TVBSNEWS"}});
  out.push_back({"东森新闻台", {"东森新闻", "EBCNEWS"}});
  out.push_back({"东森财经新闻台", {"东森财经", "东森财经新闻", "EBCFINANCIALNEWS", "EBC财经"}});
  out.push_back({"中天新闻台", {"中天新闻", "CTINEWS", "CTITV新闻"}});
  out.push_back({"三立新闻台", {"三立新闻", "SETNEWS"}});
  out.push_back({"三立台湾台", {"三立台湾", "SETTAIWAN"}});
  out.push_back({"三立都会台", {"三立都会", "SETMETRO"}});
  out.push_back({"年代新闻台", {"年代新闻", "ERANEWS"}});
  out.push_back({"寰宇新闻台", {"寰宇新闻", "GLOBALNEWS"}});
  out.push_back({"非凡新闻台", {"非凡新闻", "USTVNEWS"}});
  out.push_back({"八大综合台", {"八大综合", "GTV综合", "GTVVARIETY"}});
  out.push_back({"纬来体育台", {"纬来体育", "VLSPORTS", "VIDEOLANDSPORTS"}});
  return out;
}

// Built on first use, once even if several threads arrive together, and read without a lock after
// that because nothing changes it.
const KeyMap& builtinTable() {
  static const KeyMap table = [] {
    KeyMap map;
    for (const BuiltinEntry& e : builtinEntries()) {
      const std::string standard = gbkFromUtf8(e.standard);
      // try_emplace keeps the first entry for a key, so an alias cannot take over a name set
      // before it.
      map.try_emplace(keyOfText(utf16FromUtf8(e.standard)), standard);
      for (const std::string& alias : e.aliases) map.try_emplace(keyOfText(utf16FromUtf8(alias)), standard);
    }
    return map;
  }();
  return table;
}

}  // namespace

struct ChannelRules::Data {
  // From the key keyOfText gives to the GBK standard name.
  KeyMap exact;
  struct Pattern {
    std::unique_ptr<icu::RegexPattern> pattern;
    std::string standard;  // GBK
  };
  // In file order, which is the order resolve tries them in. The compiled patterns are shared
  // between threads; the matchers, which hold state, are made per lookup.
  std::vector<Pattern> patterns;
};

// Constructor and destructor are defined here because unique_ptr can destroy Data only where its
// full definition is known.
ChannelRules::ChannelRules() : data_(std::make_unique<Data>()) {}
ChannelRules::~ChannelRules() = default;

namespace {

// Tests the form of the bytes: a lead byte and the right number of continuation bytes. GBK 中 is D6
// D0: D6 announces two bytes, but D0 is no continuation byte, so the file is read as GBK. A
// sequence cut off at the end fails too.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

std::u16string trimmed(std::u16string s) {
  // '\r' is here for files with CRLF line ends, since the parser splits at '\n' alone.
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\u3000'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t from = 0;
  while (from < s.size() && blank(s[from])) ++from;
  return s.substr(from);
}

}  // namespace

std::shared_ptr<const ChannelRules> ChannelRules::parse(std::string_view bytes) {
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<ChannelRules> rules(new ChannelRules());
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  const std::u16string text = validUtf8(bytes) ? utf16FromUtf8(bytes) : utf16FromGbk(bytes);
  int lineNo = 0;
  std::size_t at = 0;
  // "<=" takes in a last line without a newline; `at` then becomes size + 1 and ends the loop.
  // After a final newline it yields one more empty line, which is skipped.
  while (at <= text.size()) {
    std::size_t end = text.find(u'\n', at);
    if (end == std::u16string::npos) end = text.size();
    // Counted before blank lines and comments are skipped, so the number in a problem is the one
    // an editor shows.
    ++lineNo;
    const std::u16string line = trimmed(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == u'#') continue;
    std::vector<std::u16string> fields;
    std::u16string field;
    for (char16_t c : line) {
      // The full-width comma splits as well. Splitting comes before "re:" is looked at, so a
      // pattern cannot contain either comma.
      if (c == u',' || c == u'\uff0c') {
        fields.push_back(trimmed(field));
        field.clear();
      } else {
        field.push_back(c);
      }
    }
    fields.push_back(trimmed(field));
    const std::string lineText = "\xB5\xDA" + std::to_string(lineNo) + "\xD0\xD0";  // 第N行
    if (fields[0].empty()) {
      rules->problems_.push_back({lineNo, lineText + gbkFromUtf8("没有标准名，整行未用")});
      continue;
    }
    const std::string standard = gbkFromUtf16(fields[0]);
    // The standard name is a key to itself, so the user's own spelling comes back for it. Unlike
    // the built-in table, the later line wins here: after "A,B" and "B,C", the name B gives B and
    // not A.
    rules->data_->exact.insert_or_assign(keyOfText(fields[0]), standard);
    for (std::size_t f = 1; f < fields.size(); ++f) {
      const std::u16string& alias = fields[f];
      if (alias.empty()) continue;
      // A bare "re:" has no pattern and is treated as an ordinary alias.
      if (alias.size() > 3 && alias.substr(0, 3) == u"re:") {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        std::unique_ptr<icu::RegexPattern> pattern(
            icu::RegexPattern::compile(unicodeOf(std::u16string_view(alias).substr(3)), UREGEX_CASE_INSENSITIVE,
                                       where, status));
        if (U_FAILURE(status) || !pattern) {
          // The position counts from 1 and from the character after "re:". Only this alias is left
          // out; the standard name and the line's other aliases stay in use.
          rules->problems_.push_back(
              {lineNo, lineText + gbkFromUtf8("的正则表达式有误（第") + std::to_string(where.offset + 1) +
                           gbkFromUtf8("个字符附近），此条未用：") + gbkFromUtf16(alias)});
          continue;
        }
        rules->data_->patterns.push_back({std::move(pattern), standard});
        continue;
      }
      rules->data_->exact.insert_or_assign(keyOfText(alias), standard);
    }
  }
  return rules;
}

std::string channelKey(std::string_view nameGbk) { return gbkFromUtf16(keyOfText(utf16FromGbk(nameGbk))); }

namespace {

// A name (folded) and its key through the user's rules, then the table,
// then the user's rules again for a table name the user renamed.
ChannelOf resolve(const std::u16string& folded, const std::u16string& key, const ChannelRules* rules) {
  if (rules) {
    const ChannelRules::Data& d = rules->data();
    // An exact rule beats a pattern, even one from an earlier line of the file.
    if (auto it = d.exact.find(key); it != d.exact.end()) return {it->second, true};
    if (!d.patterns.empty()) {
      // The patterns see the folded name and not the key, so blanks, brackets and words such as HD
      // are still there to match. The matcher refers to this string without copying it, so `text`
      // has to outlive the matchers.
      const icu::UnicodeString text = unicodeOf(folded);
      for (const auto& p : d.patterns) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(p.pattern->matcher(text, status));
        // find() accepts a match anywhere in the name; a rule for the whole name needs ^ and $.
        // The first pattern that matches decides.
        if (U_SUCCESS(status) && m && m->find()) return {p.standard, true};
      }
    }
  }
  const KeyMap& table = builtinTable();
  if (auto it = table.find(key); it != table.end()) {
    if (rules) {
      const KeyMap& exact = rules->data().exact;
      // With the single rule "央视一,CCTV-1", the name "中央一台" has no exact rule. The table turns it
      // into "CCTV-1", whose key "CCTV1" is in the rules, so the result is "央视一". This is one step
      // and not a chain, and patterns are not tried on the table's name.
      if (auto user = exact.find(keyOfText(utf16FromGbk(it->second))); user != exact.end()) {
        return {user->second, true};
      }
    }
    return {it->second, true};
  }
  // Names that differ only in decorations still meet here, because they share the key returned.
  return {gbkFromUtf16(key), false};
}

}  // namespace

ChannelOf channelOf(std::string_view nameGbk, std::string_view tvgIdUtf8, const ChannelRules* rules) {
  std::string_view id = tvgIdUtf8;
  while (!id.empty() && (id.front() == ' ' || id.front() == '\t')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.remove_suffix(1);
  if (!id.empty()) {
    std::u16string raw = utf16FromUtf8(id);
    // Patterns get the id with its ".cn" and "@SD" endings; only the key is without them.
    const std::u16string folded = foldedText(raw);
    const std::u16string key = keyOfTvgId(id);
    // An id with a key settles the matter even if no rule or table entry knows it: the result is
    // then that key with `known` false, and the name is not consulted. An id such as "@SD" leaves
    // no key and falls through to the name.
    if (!key.empty()) return resolve(folded, key, rules);
  }
  const std::u16string folded = foldedText(utf16FromGbk(nameGbk));
  return resolve(folded, keyOfFolded(folded), rules);
}

namespace {

struct RulesFile {
  // Guards the fields below it.
  std::mutex mutex;
  std::string path;  // empty: beside pz.ini
  bool looked = false;
  std::chrono::steady_clock::time_point lastLook{};
  struct stat seen {};
  bool existed = false;
  std::shared_ptr<const ChannelRules> rules;
};

RulesFile& rulesFile() {
  static RulesFile file;
  return file;
}

}  // namespace

std::string channelRulesPath() {
  RulesFile& f = rulesFile();
  {
    // Held for this check alone. The mutex is not recursive, so a caller that already holds it
    // would lock up here.
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!f.path.empty()) return f.path;
  }
  const std::string& settings = filePlaces().settingsPath;
  const std::size_t slash = settings.rfind('/');
  // A settings path without a slash means the working directory.
  const std::string folder = slash == std::string::npos ? std::string(".") : settings.substr(0, slash);
  return folder + "/频道别名.txt";
}

void setChannelRulesPath(std::string path) {
  RulesFile& f = rulesFile();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.path = std::move(path);
  // Clearing these makes the next currentChannelRules look at the new path at once, without
  // waiting out the second, and treat a file found there as new even if its size and times equal
  // the old one's.
  f.looked = false;
  f.rules.reset();
  f.existed = false;
}

std::shared_ptr<const ChannelRules> currentChannelRules() {
  // Taken before the lock below, because channelRulesPath locks the same mutex.
  const std::string path = channelRulesPath();
  RulesFile& f = rulesFile();
  std::lock_guard<std::mutex> lock(f.mutex);
  const auto now = std::chrono::steady_clock::now();
  // Spares lookups in quick succession a stat call each; an edit may therefore take up to a second
  // to be noticed.
  if (f.looked && now - f.lastLook < std::chrono::seconds(1)) return f.rules;
  f.looked = true;
  f.lastLook = now;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // Unchanged means still missing, or the same inode, size and modification time to the
  // nanosecond. The inode reveals a file swapped in by rename that has the old one's size and
  // time.
  if (exists == f.existed &&
      (!exists || (st.st_ino == f.seen.st_ino && st.st_size == f.seen.st_size &&
                   st.st_mtim.tv_sec == f.seen.st_mtim.tv_sec && st.st_mtim.tv_nsec == f.seen.st_mtim.tv_nsec))) {
    return f.rules;
  }
  // Noted before the file is read, so one that cannot be read or exceeds 16 MiB counts as no rules
  // and is not tried again until its stat data change.
  f.existed = exists;
  f.seen = st;
  f.rules.reset();
  if (!exists) return f.rules;
  std::string bytes;
  // A rules file is a few lines; anything huge is not one.
  if (readWholeFile(path, bytes, static_cast<FileError*>(nullptr), 16u << 20) != FileReadResult::Read) return f.rules;
  f.rules = ChannelRules::parse(bytes);
  return f.rules;
}

ChannelOf channelOf(std::string_view nameGbk, std::string_view tvgIdUtf8) {
  const std::shared_ptr<const ChannelRules> rules = currentChannelRules();
  return channelOf(nameGbk, tvgIdUtf8, rules.get());
}

std::string channelOfName(std::string_view nameGbk, std::string_view tvgIdUtf8) {
  struct Memo {
    std::mutex mutex;
    // Keeps the rules the memo was filled with alive, so a newer set cannot turn up at the same
    // address and pass for them in the comparison below.
    std::shared_ptr<const ChannelRules> rules;
    std::unordered_map<std::string, std::string> byName;
  };
  static Memo memo;
  std::shared_ptr<const ChannelRules> rules = currentChannelRules();
  // A name alone, or the name, a zero byte and the tvg-id (GBK has no zero byte).
  std::string key(nameGbk);
  // Without the zero byte, name "AB" with id "C" and name "A" with id "BC" would share one entry.
  if (!tvgIdUtf8.empty()) {
    key.push_back('\0');
    key.append(tvgIdUtf8);
  }
  {
    std::lock_guard<std::mutex> lock(memo.mutex);
    if (memo.rules != rules) {
      memo.byName.clear();
      memo.rules = rules;
    }
    if (auto it = memo.byName.find(key); it != memo.byName.end()) return it->second;
  }
  // Worked out without the lock, so a slow lookup does not hold up other threads. Two threads may
  // resolve the same name; try_emplace then keeps the first result.
  std::string channel = channelOf(nameGbk, tvgIdUtf8, rules.get()).name;
  std::lock_guard<std::mutex> lock(memo.mutex);
  // Bounded: a list of millions of distinct names starts the memo afresh.
  if (memo.byName.size() >= 500000) memo.byName.clear();
  // Another thread may have moved the memo to newer rules in the meantime; a result from the old
  // ones must not be stored among theirs.
  if (memo.rules == rules) memo.byName.try_emplace(std::move(key), channel);
  return channel;
}

// The reference stays valid while the cache lives, since unordered_map does not move its elements
// when it grows and nothing is erased. There is no lock here, so a cache belongs to one thread at
// a time.
const std::string& ChannelCache::channel(std::string_view nameGbk, std::string_view tvgIdUtf8) {
  std::string key(nameGbk);
  if (!tvgIdUtf8.empty()) {
    key.push_back('\0');
    key.append(tvgIdUtf8);
  }
  auto it = byName_.find(key);
  if (it == byName_.end()) {
    it = byName_.emplace(std::move(key), channelOf(nameGbk, tvgIdUtf8, rules_.get()).name).first;
  }
  return it->second;
}

}  // namespace tivora
