// Reads a generated XMLTV guide of about 150 MB (written to a temporary file
// a piece at a time), matches 1,000 channel names in it, and prints the time
// and the peak memory of the process. Usage: bench_guide [MEGABYTES]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/channels/channel_name.h"
#include "common/channels/guide_reader.h"
#include "common/gbk.h"

namespace {

using Clock = std::chrono::steady_clock;

long peakKb() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 150;
  char path[] = "/tmp/tivora-bench-guide-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 1;
  FILE* out = fdopen(fd, "wb");
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n", out);
  for (int c = 0; c < 1000; ++c) {
    std::fprintf(out, "  <channel id=\"ch%d.cn\"><display-name lang=\"zh\">频道 %d 台</display-name></channel>\n", c, c);
  }
  long long written = 0;
  long long programmes = 0;
  std::string piece;
  while (written < megabytes * 1000 * 1000) {
    piece.clear();
    for (int k = 0; k < 1000; ++k, ++programmes) {
      const long long c = programmes % 1000;
      piece += "  <programme start=\"20270102" + std::to_string(10 + programmes / 1000 % 14) +
               "0000 +0800\" stop=\"20270102" + std::to_string(10 + programmes / 1000 % 14) +
               "3000 +0800\" channel=\"ch" + std::to_string(c) +
               ".cn\">\n    <title lang=\"zh\">第" + std::to_string(programmes) +
               "集 新闻联播</title>\n    <desc lang=\"zh\">今天的新闻，天气与体育。</desc>\n  </programme>\n";
    }
    written += static_cast<long long>(std::fwrite(piece.data(), 1, piece.size(), out));
  }
  std::fputs("</tv>\n", out);
  std::fclose(out);
  const long before = peakKb();

  const Clock::time_point t0 = Clock::now();
  tivora::GuideSummary guide;
  std::string error;
  const bool read = tivora::readGuideSummary(path, &guide, &error);
  const double readSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const Clock::time_point t1 = Clock::now();
  const tivora::GuideIndex index(guide);
  int matched = 0;
  for (int c = 0; c < 1000; ++c) {
    const std::string name = tivora::gbkFromUtf8("频道" + std::to_string(c) + "台 HD");
    if (index.match(tivora::channelOf(name, {}, nullptr).name, {}).kind == tivora::GuideMatchKind::Matched) ++matched;
  }
  const double matchSeconds = std::chrono::duration<double>(Clock::now() - t1).count();
  const long readPeak = peakKb();
  // The window the grid's now-on tooltips keep: an hour back, a day ahead.
  // Every programme of this guide falls on one day, so nearly all of them
  // are in it: the worst case for the index's size.
  long long now = 0;
  tivora::xmltvTime("20270102120000 +0800", &now);
  const Clock::time_point t3 = Clock::now();
  tivora::GuideWindow window;
  const bool windowRead = tivora::readGuideWindow(path, now - 3600, now + 24 * 3600, &window, &error);
  const double windowSeconds = std::chrono::duration<double>(Clock::now() - t3).count();
  std::size_t kept = 0;
  for (const auto& entry : window.programmes) kept += entry.second.size();
  const long windowPeak = peakKb();
  // The part a served list of 1,000 channels gives: a day back to a week
  // ahead of the guide's first day.
  std::vector<std::string> ids;
  for (int c = 0; c < 1000; ++c) ids.push_back("ch" + std::to_string(c) + ".cn");
  long long from = 0;
  long long to = 0;
  tivora::xmltvTime("20270101000000 +0800", &from);
  tivora::xmltvTime("20270109000000 +0800", &to);
  const Clock::time_point t2 = Clock::now();
  std::string part;
  const bool cut = tivora::guideForChannels(path, ids, from, to, &part, &error);
  const double partSeconds = std::chrono::duration<double>(Clock::now() - t2).count();
  unlink(path);
  if (!read) {
    std::printf("guide not read: %s\n", tivora::utf8FromGbk(error).c_str());
    return 1;
  }
  std::printf("guide of %.0f MB: %zu channels, %lld programmes read in %.2f s; %d of 1000 names matched in %.3f s\n",
              static_cast<double>(written) / 1e6, guide.channels.size(), guide.programmes, readSeconds, matched,
              matchSeconds);
  std::printf("peak memory reading and matching: %.1f MB (before reading: %.1f MB; goal < 100 MB)\n",
              static_cast<double>(readPeak) / 1024, static_cast<double>(before) / 1024);
  if (cut) {
    // The part is one answer, held whole.
    std::printf("guide part for 1000 served channels (every programme in the window): %.1f MB in %.2f s, "
                "peak memory then %.1f MB\n",
                static_cast<double>(part.size()) / 1e6, partSeconds, static_cast<double>(peakKb()) / 1024);
  }
  if (windowRead) {
    std::printf("now-on window (1 h back, 24 h ahead): %zu programmes of %zu channels kept in %.2f s, "
                "peak memory then %.1f MB\n",
                kept, window.programmes.size(), windowSeconds, static_cast<double>(windowPeak) / 1024);
  }
  return 0;
}
