// Times `tivora-cli sources` on a generated source list of about 100,000
// lines (about 6 MB) in each encoding, and the in-process decode + split +
// parse, and prints the figures. Usage: bench_sources [LINES]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "import/source_text.h"
#include "timed_run.h"

namespace {

using Clock = std::chrono::steady_clock;
using tivora::TextEncodingChoice;

// A list the way people keep them: genre headers, several schemes, Chinese
// names, a few commas, CRLF endings. UTF-8.
std::string makeList(int lines) {
  static const char* const kSchemes[] = {"http", "https", "rtmp", "udp", "p2p", "rtsp"};
  static const char* const kNames[] = {"央视综合", "湖南卫视", "凤凰,卫视", "CCTV-5+ 体育",
                                        "本地新闻高清"};
  std::string text;
  text.reserve(static_cast<std::size_t>(lines) * 64);
  for (int i = 0; i < lines; ++i) {
    // Headers count towards `lines`: 100,000 lines hold 2,000 headers and 98,000 sources.
    if (i % 50 == 0) {
      text += "频道分组" + std::to_string(i / 50) + ",#genre#\r\n";
      continue;
    }
    text += kNames[i % 5];
    text += std::to_string(i);
    text += i % 3 == 0 ? " " : ",";
    text += kSchemes[i % 6];
    text += "://live" + std::to_string(i % 97) + ".example.com/ch/" + std::to_string(i) +
            "/index.m3u8?k=ab\r\n";
  }
  return text;
}

// UTF-16 with the low byte of each unit first: "C" becomes 43 00. No byte order mark is added
// here; the caller puts it in front.
std::string le16(const std::string& utf8) {
  std::string out;
  for (char16_t u : tivora::utf16FromUtf8(utf8)) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// A failed run ends the whole bench, so no negative time can reach the sorted figures.
double runCliMs(const std::string& file, const char* encoding) {
  const double seconds = tivora::bench::timedRun({TIVORA_CLI, "sources", file, "--encoding", encoding});
  if (seconds < 0) {
    std::fprintf(stderr, "%s could not start or failed on %s\n", TIVORA_CLI, file.c_str());
    std::exit(1);
  }
  return seconds * 1000;
}

// Both in milliseconds.
struct Figures {
  double best;
  double median;
};

// `runs` must be at least 1, since front() needs an element. With 7 runs the median is the fourth
// smallest; an even count would take the upper of the two middle ones.
template <typename F>
Figures timeRuns(int runs, F&& once) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) ms.push_back(once());
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
  const std::string utf8 = makeList(lines);
  struct Variant {
    const char* encoding;
    TextEncodingChoice choice;
    std::string bytes;
  };
  // The same text three times, so the figures differ by encoding alone. UTF-8 and UTF-16 start
  // with their byte order marks; GBK has none.
  const Variant variants[] = {
      {"ANSI", TextEncodingChoice::Ansi, tivora::gbkFromUtf8(utf8)},
      {"UTF-8", TextEncodingChoice::Utf8, "\xEF\xBB\xBF" + utf8},
      {"Unicode", TextEncodingChoice::Unicode, "\xFF\xFE" + le16(utf8)},
  };

  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char dir[] = "/tmp/tivora-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::printf("source list: %d lines\n", lines);
  for (const Variant& v : variants) {
    const std::string file = std::string(dir) + "/list-" + v.encoding + ".txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program reads it.
    std::ofstream(file, std::ios::binary) << v.bytes;

    std::size_t pairs = 0;
    const Figures inProcess = timeRuns(7, [&] {
      const auto start = Clock::now();
      const std::string text = tivora::decodeImportText(v.bytes, v.choice);
      tivora::SourcePair pair;
      // Reset in each run, or seven runs would print seven times the count.
      pairs = 0;
      tivora::splitSourceLines(text, [&](std::string_view line) {
        if (tivora::parseSourceLine(line, pair)) ++pairs;
      });
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    });
    // These times include process start and reading the file, which the in-process figures leave
    // out.
    const Figures cli = timeRuns(5, [&] { return runCliMs(file, v.encoding); });

    std::printf(
        "%-8s %5.2f MB, %zu sources: tivora-cli sources best %.1f ms, median %.1f ms; "
        "decode+split+parse best %.1f ms, median %.1f ms\n",
        v.encoding, static_cast<double>(v.bytes.size()) / 1e6, pairs, cli.best, cli.median,
        inProcess.best, inProcess.median);
    // rmdir below takes only an empty directory, so each list has to go first.
    std::remove(file.c_str());
  }
  rmdir(dir);
  return 0;
}
