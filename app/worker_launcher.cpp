#include "app/worker_launcher.h"

#include <chrono>
#include <map>
#include <mutex>
#include <system_error>

#include "common/job_runner.h"
#include "common/text_rules.h"

namespace tivora {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<int, WorkerFunction> routines;
};

// Never destroyed: a job cut off at exit may still look up routines while
// the process runs its exit handlers.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Byte-wise escaping stays lossless for any bytes, even text that is not
// valid GBK; "," is never a GBK trail byte, so a split at an unescaped ","
// never falls inside a double-byte character.
void appendEscaped(std::string& out, std::string_view field) {
  for (char c : field) {
    if (c == ',' || c == '\\') out += '\\';
    out += c;
  }
  out += ',';
}

bool parseKey(std::string_view text, int& key) {
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  key = value;
  return true;
}

}  // namespace

void registerWorkerRoutine(WorkerRoutine key, WorkerFunction routine) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (routine) {
    r.routines[static_cast<int>(key)] = std::move(routine);
  } else {
    r.routines.erase(static_cast<int>(key));
  }
}

WorkerCallText makeWorkerCallText(WorkerRoutine key, long long number, std::string_view text1,
                                  std::string_view text2, std::string_view text3,
                                  std::string_view text4) {
  WorkerCallText text;
  text.reserve(32 + 2 * (text1.size() + text2.size() + text3.size() + text4.size()));
  appendEscaped(text, formatInteger(static_cast<int>(key)));
  appendEscaped(text, formatInteger(number));
  for (std::string_view t : {text1, text2, text3, text4}) appendEscaped(text, t);
  return text;
}

std::optional<WorkerCall> splitWorkerCallText(std::string_view text) {
  std::string parts[6];
  std::size_t count = 0;
  std::string current;
  bool pending = false;  // bytes since the last field ended
  for (std::size_t i = 0; i < text.size() && count < 6; ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      current += text[++i];
      pending = true;
    } else if (c == ',') {
      parts[count++] = std::move(current);
      current.clear();
      pending = false;
    } else {
      current += c;
      pending = true;
    }
  }
  // A last field may go without its comma; an empty remainder is no field.
  if (count < 6 && pending) parts[count++] = std::move(current);
  if (count < 6) return std::nullopt;

  WorkerCall call;
  if (!parseKey(parts[0], call.key)) return std::nullopt;
  call.number = leadingNumber(parts[1]);
  for (int i = 0; i < 4; ++i) call.texts[i] = std::move(parts[2 + i]);
  return call;
}

bool runWorkerCallText(std::string_view text) {
  std::optional<WorkerCall> call = splitWorkerCallText(text);
  if (!call) return false;
  WorkerFunction routine;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.routines.find(call->key);
    if (it == r.routines.end()) return false;
    routine = it->second;
  }
  routine(call->number, call->texts[0], call->texts[1], call->texts[2], call->texts[3]);
  return true;
}

WorkerLaunch launchWorker(WorkerRoutine key, long long number, std::string_view text1,
                          std::string_view text2, std::string_view text3,
                          std::string_view text4) {
  WorkerLaunch launch;
  // From here the text belongs to the job.
  std::optional<JobHandle> job =
      jobRunner().start("worker", [text = makeWorkerCallText(key, number, text1, text2, text3, text4)](
                                      const StopToken&) { runWorkerCallText(text); });
  if (!job) return launch;
  launch.started = true;
  launch.threadId = job->threadId;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return launch;
}

}  // namespace tivora
