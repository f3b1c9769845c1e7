/*
 * Streams an XMLTV guide into a summary of its channels and a programme count, without holding the
 * document tree in memory. An index built from that summary then maps channel ids and channel
 * names to guide ids, and matching tries the id before the name. Ids stay in UTF-8, while names
 * are turned into GBK and normalised through ChannelCache.
 */
#include "channels/guide_reader.h"

#include <algorithm>
#include <memory>

#include <libxml/xmlreader.h>

#include "channels/channel_name.h"
#include "common/gbk.h"

namespace tivora {

namespace {

// Changes A to Z only, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string text(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

struct ReaderFree {
  void operator()(xmlTextReaderPtr r) const { xmlFreeTextReader(r); }
};

// libxml2 reports through a callback; the reader's errors are told by its
// return codes, so the messages are dropped.
void quietErrors(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

}  // namespace

bool readGuideSummary(const std::string& path, GuideSummary* out, std::string* errorGbk) {
  *out = GuideSummary();
  // No network, no entity expansion beyond the document, no DTD loading.
  std::unique_ptr<xmlTextReader, ReaderFree> reader(
      xmlReaderForFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                                  XML_PARSE_COMPACT | XML_PARSE_HUGE));
  if (!reader) {
    *errorGbk = gbkFromUtf8("节目单文件打不开");
    return false;
  }
  xmlTextReaderSetErrorHandler(reader.get(), quietErrors, nullptr);
  bool sawTv = false;
  GuideChannel* current = nullptr;
  int result = 0;
  while ((result = xmlTextReaderRead(reader.get())) == 1) {
    if (xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT) continue;
    const int depth = xmlTextReaderDepth(reader.get());
    const std::string name = text(xmlTextReaderConstLocalName(reader.get()));
    if (depth == 0) {
      if (name != "tv") {
        *errorGbk = gbkFromUtf8("节目单不是 XMLTV 格式（根元素不是 tv）");
        return false;
      }
      sawTv = true;
      continue;
    }
    if (depth == 1) {
      // Forget the last channel at every child of the root, so that a display-name inside another
      // element is not added to it. The pointer is taken afresh after each push_back, which may
      // move the vector's elements.
      current = nullptr;
      if (name == "channel") {
        xmlChar* id = xmlTextReaderGetAttribute(reader.get(), BAD_CAST "id");
        out->channels.push_back({text(id), {}});
        xmlFree(id);
        current = &out->channels.back();
      } else if (name == "programme") {
        ++out->programmes;
        // Its contents are not needed here.
        if (xmlTextReaderNext(reader.get()) == -1) break;
      }
      continue;
    }
    if (depth == 2 && current && name == "display-name") {
      xmlChar* value = xmlTextReaderReadString(reader.get());
      if (value) current->displayNames.push_back(text(value));
      xmlFree(value);
    }
  }
  // Only 0 means the end was reached. A parse error gives -1, and the break above leaves 1; either
  // way the partial summary is dropped.
  if (result != 0) {
    *out = GuideSummary();
    *errorGbk = gbkFromUtf8("节目单文件有误，无法读完（不是完整的 XML）");
    return false;
  }
  if (!sawTv) {
    *errorGbk = gbkFromUtf8("节目单文件是空的或不是 XMLTV 格式");
    return false;
  }
  return true;
}

GuideIndex::GuideIndex(const GuideSummary& guide) {
  ChannelCache channels;
  for (const GuideChannel& c : guide.channels) {
    if (c.id.empty()) continue;
    // The key is lower case, the value the guide's own spelling. Of ids that differ only in case,
    // the first one stays.
    byId_.try_emplace(lowerAscii(c.id), c.id);
    std::vector<std::string> names;
    for (const std::string& display : c.displayNames) names.push_back(channels.channel(gbkFromUtf8(display)));
    // A channel without display names is indexed by its id instead.
    if (names.empty()) names.push_back(channels.channel({}, c.id));
    // Several display names can come to the same channel name; each name is needed once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& n : names) {
      std::vector<std::string>& ids = byChannel_[n];
      if (std::find(ids.begin(), ids.end(), c.id) == ids.end()) ids.push_back(c.id);
    }
  }
}

// An unknown tvg id is no failure: the name is tried next. That lookup is exact, so `channelGbk`
// must already have the form ChannelCache gives. One id under the name is a match; two or more are
// handed back as candidates in guide order, for the caller to choose.
GuideMatch GuideIndex::match(std::string_view channelGbk, std::string_view tvgIdUtf8) const {
  GuideMatch m;
  if (!tvgIdUtf8.empty()) {
    if (auto it = byId_.find(lowerAscii(tvgIdUtf8)); it != byId_.end()) {
      m.kind = GuideMatchKind::Matched;
      m.guideId = it->second;
      return m;
    }
  }
  auto it = byChannel_.find(std::string(channelGbk));
  if (it == byChannel_.end()) return m;
  if (it->second.size() == 1) {
    m.kind = GuideMatchKind::Matched;
    m.guideId = it->second.front();
    return m;
  }
  m.kind = GuideMatchKind::TwoCandidates;
  m.candidates = it->second;
  return m;
}

}  // namespace tivora
