// The large source-table file the Jet read benches share.
#pragma once

#include <string>

namespace tivora::bench {

// Where the file is unless a bench is given another (bench_jet_write leaves
// its file there too).
inline constexpr const char* kBenchJetFile = "/tmp/tivora_bench_jet_100k.mdb";

// Builds a 100,000-row source table file at `path` (a tenth of the rows with
// memos over 4 KB) when there is none, then prints the file's size and
// `table`. The build runs in a child process, so its memory does not count
// against what the bench measures afterwards. False, with a message that
// names `bench`, when the file cannot be built.
bool prepareBenchJetFile(const char* bench, const std::string& path, const std::string& table);

}  // namespace tivora::bench
