// Runs one call of a long job on a thread of its own and returns at once.
//
// The call travels to the new thread as one text, the WorkerCallText: six
// fields, each followed by ",": the routine's key, the number, and the four
// texts. Inside a field, "," and "\" are written as "\," and "\\", so a path
// holding either arrives whole. The thread side splits the text into at most
// six fields (anything after the sixth is ignored) and drops, silently, a
// text with fewer than six or with a key no routine is registered under.
//
// Each call runs as a job of the program's JobRunner: shutdown asks it to
// stop (a routine reads currentStopToken()) and waits for it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tivora {

// The routines both sides know. A routine registers itself under its key;
// tests may use any other key.
enum class WorkerRoutine : int {
  TextExportByVerdict = 1,
  TextExportAll = 2,
  TextExportChecked = 3,
  KavoExportByVerdict = 4,
  KavoExportAll = 5,
  KavoExportChecked = 6,
  TextImport = 7,
};

// A routine takes one number and four texts (GBK working text); the ones it
// does not need arrive empty.
using WorkerFunction =
    std::function<void(long long number, const std::string& text1, const std::string& text2,
                       const std::string& text3, const std::string& text4)>;

// Registers `routine` under `key`, replacing an earlier one; an empty
// function removes the key. Thread-safe. Register before the first launch
// that uses the key.
void registerWorkerRoutine(WorkerRoutine key, WorkerFunction routine);

using WorkerCallText = std::string;

// The text that carries one call.
WorkerCallText makeWorkerCallText(WorkerRoutine key, long long number, std::string_view text1,
                                  std::string_view text2, std::string_view text3,
                                  std::string_view text4);

// One call, as the thread side reads it back.
struct WorkerCall {
  int key = 0;
  long long number = 0;
  std::string texts[4];
};

// The call a text carries, or nothing when it has fewer than six fields or
// its first field is not a whole decimal number. Pure; thread-safe.
std::optional<WorkerCall> splitWorkerCallText(std::string_view text);

// The thread side: splits `text` and calls the routine registered under its
// key. Returns whether a routine was called. Thread-safe.
bool runWorkerCallText(std::string_view text);

struct WorkerLaunch {
  bool started = false;    // false when no thread could be made; the job does not happen
  std::thread::id threadId;  // the new thread's id when started
};

// Starts a job that runs the routine registered under `key` with `number`
// and the texts, pauses 1 ms to let it get going, and returns. Never
// throws; callable from any thread.
WorkerLaunch launchWorker(WorkerRoutine key, long long number, std::string_view text1 = {},
                          std::string_view text2 = {}, std::string_view text3 = {},
                          std::string_view text4 = {});

}  // namespace tivora
