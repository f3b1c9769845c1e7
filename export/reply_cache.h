// The served list's answers, kept while the store stays as it was, and
// built once for the requests that come in together.
//
// An answer is given again, or a build under way is waited for and its
// answer taken, only when the store's state taken as the request came in is
// usable and equal to the state taken before that answer's reading began.
// Otherwise the request gets an answer whose reading began after it came
// in: it starts a build itself, or joins one another request started after
// it came. So every answer shows every write made before its request came.
// At most two builds per variant run at once (one for the requests that
// came while the other was under way); requests beyond that wait, bounded
// by the server's threads.
//
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "export/store_state.h"
#include "store/store_status.h"

namespace tivora {

class ReplyFile;

struct BuiltReply {
  StoreStatus status;
  // One of them is set when status is a success: the body in memory, or
  // on disk (the served guide; reply_file.h).
  std::shared_ptr<const std::string> body;
  std::shared_ptr<const ReplyFile> file;
  bool guideKept = false;  // a playlist built while a guide was kept
};

class ReplyCache {
 public:
  static constexpr int kVariants = 8;
  static constexpr int kBuildsAtOnce = 2;

  // The answer for `variant` (0 to kVariants - 1). `probe` takes the state
  // now; `build` reads the store and builds. A failed build is handed to
  // the requests that waited for it, never kept.
  BuiltReply get(int variant, const StoreStateProbe& probe, const std::function<BuiltReply()>& build);
  // Forgets every kept answer (for a new row reader).
  void clear();

 private:
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
    std::uint64_t started = 0;   // builds begun
    std::uint64_t finished = 0;  // the highest number of a build that ended
    BuiltReply last;             // its answer
    std::uint64_t newest = 0;    // the newest build under way that began on a usable state
    std::string newestKey;       // that state; empty: none
    std::string keptKey;         // a usable state `kept` was built under; empty: none
    BuiltReply kept;
  };
  Slot slots_[kVariants];
};

}  // namespace tivora
