#include "common/channels/guide_reader.h"

#include <algorithm>
#include <ctime>
#include <memory>

#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include "common/channels/channel_name.h"
#include "common/gbk.h"

namespace tivora {

namespace {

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

// No network, no entity expansion beyond the document, no DTD loading. Null,
// with the message, when the file does not open.
std::unique_ptr<xmlTextReader, ReaderFree> openGuide(const std::string& path, std::string* errorGbk) {
  std::unique_ptr<xmlTextReader, ReaderFree> reader(
      xmlReaderForFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                                  XML_PARSE_COMPACT | XML_PARSE_HUGE));
  if (!reader) {
    *errorGbk = gbkFromUtf8("节目单文件打不开");
    return reader;
  }
  xmlTextReaderSetErrorHandler(reader.get(), quietErrors, nullptr);
  return reader;
}

// One pass over the guide: its channels and programme count, and with
// `keepProgrammes` the programmes that overlap [fromUtc, toUtc).
bool walkGuide(const std::string& path, bool keepProgrammes, long long fromUtc, long long toUtc, GuideWindow* out,
               std::string* errorGbk) {
  *out = GuideWindow();
  std::unique_ptr<xmlTextReader, ReaderFree> reader = openGuide(path, errorGbk);
  if (!reader) return false;
  // A programme without a stop ends where the next one starts: those that
  // start up to a day before the window may still be on.
  constexpr long long kOpenEndedReach = 24 * 3600;
  bool sawTv = false;
  GuideChannel* current = nullptr;
  auto attribute = [&](const char* name) {
    xmlChar* value = xmlTextReaderGetAttribute(reader.get(), BAD_CAST name);
    std::string t = text(value);
    xmlFree(value);
    return t;
  };
  // A skipped element leaves the reader on the node after it, which is
  // looked at before reading on.
  int result = xmlTextReaderRead(reader.get());
  while (result == 1) {
    if (xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT) {
      result = xmlTextReaderRead(reader.get());
      continue;
    }
    const int depth = xmlTextReaderDepth(reader.get());
    const std::string name = text(xmlTextReaderConstLocalName(reader.get()));
    if (depth == 0) {
      if (name != "tv") {
        *errorGbk = gbkFromUtf8("节目单不是 XMLTV 格式（根元素不是 tv）");
        return false;
      }
      sawTv = true;
    } else if (depth == 1) {
      current = nullptr;
      if (name == "channel") {
        out->summary.channels.push_back({attribute("id"), {}});
        current = &out->summary.channels.back();
      } else {
        if (name == "programme") {
          ++out->summary.programmes;
          long long start = 0, stop = 0;
          const bool started = keepProgrammes && xmltvTime(attribute("start"), &start);
          const std::string stopText = started ? attribute("stop") : std::string();
          const bool stopped = !stopText.empty() && xmltvTime(stopText, &stop);
          const bool overlaps = started && start < toUtc &&
                                (stopped ? stop > fromUtc : start >= fromUtc - kOpenEndedReach);
          if (overlaps) {
            const std::string channel = attribute("channel");
            GuideProgramme p;
            p.startUtc = start;
            p.stopUtc = stopped ? stop : 0;
            // The first title, read inside the element; the reader then
            // goes on from the node after it.
            const int programmeDepth = depth;
            result = xmlTextReaderRead(reader.get());
            while (result == 1 && xmlTextReaderDepth(reader.get()) > programmeDepth) {
              if (p.title.empty() && xmlTextReaderNodeType(reader.get()) == XML_READER_TYPE_ELEMENT &&
                  text(xmlTextReaderConstLocalName(reader.get())) == "title") {
                xmlChar* value = xmlTextReaderReadString(reader.get());
                p.title = text(value);
                xmlFree(value);
              }
              result = xmlTextReaderRead(reader.get());
            }
            out->programmes[channel].push_back(std::move(p));
            continue;
          }
        }
        // Its contents are not needed here.
        result = xmlTextReaderNext(reader.get());
        continue;
      }
    } else if (depth == 2 && current && name == "display-name") {
      xmlChar* value = xmlTextReaderReadString(reader.get());
      if (value) current->displayNames.push_back(text(value));
      xmlFree(value);
    }
    result = xmlTextReaderRead(reader.get());
  }
  if (result != 0 || !sawTv) {
    *out = GuideWindow();
    *errorGbk = gbkFromUtf8(result != 0 ? "节目单文件有误，无法读完（不是完整的 XML）" : "节目单文件是空的或不是 XMLTV 格式");
    return false;
  }
  return true;
}

}  // namespace

bool readGuideSummary(const std::string& path, GuideSummary* out, std::string* errorGbk) {
  GuideWindow all;
  const bool read = walkGuide(path, false, 0, 0, &all, errorGbk);
  *out = std::move(all.summary);
  return read;
}

bool readGuideWindow(const std::string& path, long long fromUtc, long long toUtc, GuideWindow* out,
                     std::string* errorGbk) {
  if (!walkGuide(path, true, fromUtc, toUtc, out, errorGbk)) return false;
  for (auto& [id, list] : out->programmes) {
    std::stable_sort(list.begin(), list.end(),
                     [](const GuideProgramme& a, const GuideProgramme& b) { return a.startUtc < b.startUtc; });
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].stopUtc == 0 && i + 1 < list.size()) list[i].stopUtc = list[i + 1].startUtc;
    }
    std::erase_if(list, [&](const GuideProgramme& p) {
      return p.stopUtc != 0 ? p.stopUtc <= fromUtc : p.startUtc < fromUtc;
    });
  }
  return true;
}

bool xmltvTime(std::string_view text, long long* utc) {
  if (text.size() < 12) return false;
  int f[6] = {0, 0, 0, 0, 0, 0};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  std::size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    if (i == 5 && (at >= text.size() || text[at] < '0' || text[at] > '9')) break;  // seconds may be left out
    for (int k = 0; k < widths[i]; ++k, ++at) {
      if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
      f[i] = f[i] * 10 + (text[at] - '0');
    }
  }
  if (f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31 || f[3] > 23 || f[4] > 59 || f[5] > 60) return false;
  // Days from 1970-01-01 to the civil date (proleptic Gregorian).
  const int y = f[0] - (f[1] <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (f[1] + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + f[2] - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
  long long seconds = days * 86400 + f[3] * 3600 + f[4] * 60 + f[5];
  while (at < text.size() && text[at] == ' ') ++at;
  if (at < text.size()) {
    const char sign = text[at];
    if ((sign != '+' && sign != '-') || text.size() < at + 5) return false;
    int zone[2] = {0, 0};
    for (int k = 0; k < 4; ++k) {
      const char c = text[at + 1 + static_cast<std::size_t>(k)];
      if (c < '0' || c > '9') return false;
      zone[k / 2] = zone[k / 2] * 10 + (c - '0');
    }
    const long long offset = zone[0] * 3600LL + zone[1] * 60LL;
    seconds += sign == '+' ? -offset : offset;
  }
  *utc = seconds;
  return true;
}

namespace {

constexpr std::string_view kPartHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
    "<tv generator-info-name=\"Tivora\">\n";
constexpr std::string_view kPartTail = "</tv>\n";

// Which elements a reading of the guide writes.
enum class PartPass { Both, Channels, Programmes };
enum class PartRead { Done, LateChannel, Failed };

bool isName(xmlTextReaderPtr reader, const char* name) {
  return xmlStrEqual(xmlTextReaderConstLocalName(reader), BAD_CAST name) != 0;
}

// What the part is handed to the sink in.
constexpr std::size_t kPartPiece = 256 * 1024;

// Text as libxml2's serializer escapes it (xmlEscapeContent).
void appendEscapedText(std::string& out, const xmlChar* text) {
  const char* p = reinterpret_cast<const char*>(text);
  const char* run = p;
  for (; *p != '\0'; ++p) {
    const char* as = nullptr;
    switch (*p) {
      case '<': as = "&lt;"; break;
      case '>': as = "&gt;"; break;
      case '&': as = "&amp;"; break;
      case '\r': as = "&#13;"; break;
      default: continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    out += as;
    run = p + 1;
  }
  out.append(run, static_cast<std::size_t>(p - run));
}

// An attribute's value as libxml2 escapes it (xmlBufAttrSerializeTxtContent);
// false for a byte above 0x7F in a document without a declared encoding,
// which libxml2 writes as a character reference.
bool appendEscapedValue(std::string& out, const xmlChar* text, bool encodingDeclared) {
  const char* p = reinterpret_cast<const char*>(text);
  const char* run = p;
  for (; *p != '\0'; ++p) {
    const char* as = nullptr;
    switch (*p) {
      case '\n': as = "&#10;"; break;
      case '\r': as = "&#13;"; break;
      case '\t': as = "&#9;"; break;
      case '"': as = "&quot;"; break;
      case '<': as = "&lt;"; break;
      case '>': as = "&gt;"; break;
      case '&': as = "&amp;"; break;
      default:
        if (static_cast<unsigned char>(*p) >= 0x80 && !encodingDeclared) return false;
        continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    out += as;
    run = p + 1;
  }
  out.append(run, static_cast<std::size_t>(p - run));
  return true;
}

// Only names without a namespace, or in xml: (xml:lang): a node copied out
// of its document gets the declarations of the others on itself.
bool appendQualifiedName(std::string& out, const xmlNs* ns, const xmlChar* name) {
  if (ns != nullptr) {
    if (ns->prefix == nullptr || xmlStrEqual(ns->prefix, BAD_CAST "xml") == 0) return false;
    out += "xml:";
  }
  out += reinterpret_cast<const char*>(name);
  return true;
}

// `node` as xmlTextReaderReadOuterXml gives it (a copy dumped without
// indenting), for the nodes a guide is made of: elements with plain
// attributes and text. False, with part of it written, for anything else
// (comments, CDATA, entity references, namespaces), which libxml2 then
// writes itself. Several times quicker than libxml2's copy and dump.
bool dumpPlainNode(std::string& out, const xmlNode* node) {
  if (node->type == XML_TEXT_NODE) {
    // libxml2 writes a "textnoenc" node unescaped; the parser makes none.
    if (xmlStrEqual(node->name, BAD_CAST "text") == 0) return false;
    if (node->content != nullptr) appendEscapedText(out, node->content);
    return true;
  }
  if (node->type != XML_ELEMENT_NODE || node->nsDef != nullptr) return false;
  out += '<';
  if (!appendQualifiedName(out, node->ns, node->name)) return false;
  const bool encodingDeclared = node->doc != nullptr && node->doc->encoding != nullptr;
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    out += ' ';
    if (!appendQualifiedName(out, a->ns, a->name)) return false;
    out += "=\"";
    for (const xmlNode* c = a->children; c != nullptr; c = c->next) {
      if (c->type != XML_TEXT_NODE) return false;
      if (c->content != nullptr && !appendEscapedValue(out, c->content, encodingDeclared)) return false;
    }
    out += '"';
  }
  if (node->children == nullptr) {
    out += "/>";
    return true;
  }
  out += '>';
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->parent != node || !dumpPlainNode(out, c)) return false;
  }
  out += "</";
  appendQualifiedName(out, node->ns, node->name);  // took it above
  out += '>';
  return true;
}

// One reading of the guide: the wanted elements of `pass` to `sink`, each
// as libxml2 writes the node, indented by two and on a line of its own.
// With PartPass::Both, a wanted channel after a programme written ends the
// reading (LateChannel).
PartRead readPart(const std::string& path, const std::unordered_map<std::string, bool>& wanted, long long fromUtc,
                  long long toUtc, PartPass pass, GuideSink& sink, std::string* errorGbk) {
  std::unique_ptr<xmlTextReader, ReaderFree> reader = openGuide(path, errorGbk);
  if (!reader) return PartRead::Failed;
  // The part goes out in large pieces.
  std::string pending;
  pending.reserve(kPartPiece + 64 * 1024);
  bool sinkOk = true;
  const auto put = [&](std::string_view bytes) {
    pending.append(bytes);
    if (pending.size() >= kPartPiece) {
      sinkOk = sinkOk && sink.write(pending);
      pending.clear();
    }
    return sinkOk;
  };
  const auto sinkFailed = [&] {
    *errorGbk = gbkFromUtf8("截取的节目单无法写出");
    return PartRead::Failed;
  };
  // The element the reader is on, written whole, byte for byte as
  // xmlTextReaderReadOuterXml gives it.
  const auto take = [&]() -> bool {
    xmlNodePtr node = xmlTextReaderExpand(reader.get());
    if (node == nullptr) return true;  // told by the reading's result
    pending += "  ";
    const std::size_t mark = pending.size();
    if (!dumpPlainNode(pending, node)) {
      pending.resize(mark);
      xmlChar* xml = xmlTextReaderReadOuterXml(reader.get());
      if (xml != nullptr) pending += reinterpret_cast<const char*>(xml);
      xmlFree(xml);
    }
    return put("\n");
  };
  bool sawTv = false;
  bool programmeWritten = false;
  if (pass != PartPass::Programmes && !put(kPartHead)) return sinkFailed();
  int result = xmlTextReaderRead(reader.get());
  while (result == 1) {
    if (xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT || xmlTextReaderDepth(reader.get()) > 1) {
      result = xmlTextReaderRead(reader.get());
      continue;
    }
    if (xmlTextReaderDepth(reader.get()) == 0) {
      if (!isName(reader.get(), "tv")) {
        *errorGbk = gbkFromUtf8("节目单不是 XMLTV 格式（根元素不是 tv）");
        return PartRead::Failed;
      }
      sawTv = true;
      result = xmlTextReaderRead(reader.get());
      continue;
    }
    const bool channel = isName(reader.get(), "channel");
    const bool programme = !channel && isName(reader.get(), "programme");
    const bool looked = channel ? pass != PartPass::Programmes : programme && pass != PartPass::Channels;
    if (looked) {
      xmlChar* idText = xmlTextReaderGetAttribute(reader.get(), BAD_CAST(channel ? "id" : "channel"));
      const std::string id = text(idText);
      xmlFree(idText);
      bool keep = wanted.count(id) > 0;
      if (keep && programme) {
        xmlChar* startText = xmlTextReaderGetAttribute(reader.get(), BAD_CAST "start");
        long long start = 0;
        keep = xmltvTime(text(startText), &start) && start >= fromUtc && start <= toUtc;
        xmlFree(startText);
      }
      if (keep && channel && programmeWritten) return PartRead::LateChannel;
      if (keep) {
        if (!take()) return sinkFailed();
        programmeWritten = programmeWritten || programme;
      }
    }
    // The element is read whole or not needed: on to the node after it.
    result = xmlTextReaderNext(reader.get());
  }
  if (result != 0 || !sawTv) {
    *errorGbk = gbkFromUtf8("节目单文件有误，无法读完（不是完整的 XML）");
    return PartRead::Failed;
  }
  if (pass != PartPass::Channels && !put(kPartTail)) return sinkFailed();
  if (!sinkOk || (!pending.empty() && !sink.write(pending))) return sinkFailed();
  return PartRead::Done;
}


}  // namespace

bool guideForChannels(const std::string& path, const std::vector<std::string>& ids, long long fromUtc,
                      long long toUtc, GuideSink& sink, std::string* errorGbk) {
  std::unordered_map<std::string, bool> wanted;
  for (const std::string& id : ids) wanted.emplace(id, true);
  switch (readPart(path, wanted, fromUtc, toUtc, PartPass::Both, sink, errorGbk)) {
    case PartRead::Done: return true;
    case PartRead::Failed: return false;
    case PartRead::LateChannel: break;
  }
  // Out of XMLTV's order: every channel first, then the programmes.
  if (!sink.restart()) {
    *errorGbk = gbkFromUtf8("截取的节目单无法写出");
    return false;
  }
  return readPart(path, wanted, fromUtc, toUtc, PartPass::Channels, sink, errorGbk) == PartRead::Done &&
         readPart(path, wanted, fromUtc, toUtc, PartPass::Programmes, sink, errorGbk) == PartRead::Done;
}

bool guideForChannels(const std::string& path, const std::vector<std::string>& ids, long long fromUtc,
                      long long toUtc, std::string* out, std::string* errorGbk) {
  out->clear();
  StringGuideSink sink(out);
  if (guideForChannels(path, ids, fromUtc, toUtc, sink, errorGbk)) return true;
  out->clear();
  return false;
}

GuideIndex::GuideIndex(const GuideSummary& guide) {
  ChannelCache channels;
  for (const GuideChannel& c : guide.channels) {
    if (c.id.empty()) continue;
    byId_.try_emplace(lowerAscii(c.id), c.id);
    std::vector<std::string> names;
    for (const std::string& display : c.displayNames) names.push_back(channels.channel(gbkFromUtf8(display)));
    if (names.empty()) names.push_back(channels.channel({}, c.id));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& n : names) {
      std::vector<std::string>& ids = byChannel_[n];
      if (std::find(ids.begin(), ids.end(), c.id) == ids.end()) ids.push_back(c.id);
    }
  }
}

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

std::string xmltvTimeOf(long long utc) {
  const std::time_t t = static_cast<std::time_t>(utc);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S +0000", &tm);
  return text;
}

}  // namespace tivora
