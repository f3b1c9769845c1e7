// The channel of 100,000 sources: once as a pass over a list does it (the
// names repeat, each worked out once), once with every name different (each
// worked out afresh). Prints the figures. Usage: bench_channels [SOURCES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/channels/channel_name.h"
#include "common/gbk.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  static const char* const kBases[] = {"CCTV-1", "CCTV1高清", "ＣＣＴＶ－５＋", "中央一台", "CCTV-13 新闻",
                                       "湖南衛視", "湖南卫视 HD", "翡翠臺", "东方卫视", "鳳凰衛視資訊台",
                                       "CCTV4K 超高清", "本地新闻", "Some Local TV", "江苏卫视", "TVB Jade"};
  static const char* const kTails[] = {"", " (1080p)", " [Geo-blocked]", " [Not 24/7]", "高清", " FHD", "频道"};
  std::vector<std::string> repeated;
  std::vector<std::string> distinct;
  repeated.reserve(static_cast<std::size_t>(count));
  distinct.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string base = kBases[i % 15];
    const std::string tail = kTails[(i / 15) % 7];
    // Lists repeat names: a few thousand distinct ones among 100,000 rows.
    repeated.push_back(tivora::gbkFromUtf8(base + tail + (i % 40 == 0 ? std::to_string(i % 2000) : "")));
    distinct.push_back(tivora::gbkFromUtf8(base + " " + std::to_string(i) + tail));
  }
  std::size_t known = 0;
  Clock::time_point t0 = Clock::now();
  {
    tivora::ChannelCache cache;
    for (const std::string& name : repeated) known += cache.channel(name).size();
  }
  const double pass = secondsSince(t0);
  t0 = Clock::now();
  for (const std::string& name : distinct) known += tivora::channelOf(name, {}, nullptr).name.size();
  const double fresh = secondsSince(t0);
  std::printf("channels of %d sources, names repeating as in a list: %.3f s (goal < 0.5 s)\n", count, pass);
  std::printf("channels of %d sources, every name different:        %.3f s\n", count, fresh);
  return known > 0 ? 0 : 1;
}
