/*
 * Runs each job on its own thread and keeps an entry for it until that thread has been joined.
 * mutex_ guards the entry list, the running count and the closing flag; a job's last step updates
 * them and wakes whoever waits for the count to reach zero. Finished threads are joined lazily, by
 * the next start, waitIdle or destructor. Stopping is cooperative: a job must watch its token.
 */
#include "common/job_runner.h"

#include "common/process_slot.h"

#include <system_error>
#include <vector>

namespace tivora {

JobRunner::~JobRunner() {
  std::unique_lock<std::mutex> lock(mutex_);
  closing_ = true;
  for (Entry& e : jobs_) e.stop.requestStop();
  // Waits with no time limit, since the threads use this object's members until they end.
  ended_.wait(lock, [this] { return running_ == 0; });
  reapFinished(lock);
}

namespace {
thread_local const StopToken* tCurrentToken = nullptr;
}  // namespace

// Outside a job this gives a shared token that nothing here asks to stop, so callers need no null
// check.
const StopToken& currentStopToken() {
  static const StopToken never;
  return tCurrentToken ? *tCurrentToken : never;
}

std::optional<JobHandle> JobRunner::start(std::string name, Job job) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closing_) return std::nullopt;
  reapFinished(lock);
  auto it = jobs_.insert(jobs_.end(), Entry{std::move(name), StopToken{}, {}, false});
  const StopToken token = it->stop;
  ++running_;
  try {
    // The lock is still held here, so even a very short job cannot mark itself finished before its
    // thread is stored in the entry.
    it->thread = std::thread([this, it, token, job = std::move(job)] {
      tCurrentToken = &token;
      job(token);
      tCurrentToken = nullptr;
      std::lock_guard<std::mutex> done(mutex_);
      it->finished = true;
      --running_;
      ended_.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread was created, so the count must be taken back or waiters would never see zero.
    --running_;
    jobs_.erase(it);
    return std::nullopt;
  }
  return JobHandle{token, it->thread.get_id()};
}

void JobRunner::requestStopAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& e : jobs_) e.stop.requestStop();
}

bool JobRunner::shutdown(std::chrono::milliseconds timeout) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  requestStopAll();
  return waitIdle(timeout);
}

bool JobRunner::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // On a timeout the jobs still running keep their entries; only finished ones are reaped.
  const bool idle = ended_.wait_for(lock, timeout, [this] { return running_ == 0; });
  reapFinished(lock);
  return idle;
}

int JobRunner::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

// Expects the lock held and returns with it held, but releases it in between, so callers must not
// rely on state read earlier.
void JobRunner::reapFinished(std::unique_lock<std::mutex>& lock) {
  // Joined outside the lock: a finished thread may still be leaving the
  // lambda that took the lock to mark itself finished.
  std::vector<std::thread> done;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->finished) {
      done.push_back(std::move(it->thread));
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
  lock.unlock();
  for (std::thread& t : done) {
    if (t.joinable()) t.join();
  }
  lock.lock();
}

JobRunner& jobRunner() { return processSlot<JobRunner>().get(); }
void bindJobRunner(JobRunner* runner) { processSlot<JobRunner>().bind(runner); }

}  // namespace tivora
