// Runs long jobs on threads it owns. Each job gets a StopToken it should
// look at between steps; the owner asks every job to stop and waits for them
// before it tears down what they use.
//
// Thread safety: every member may be called from any thread, except that a
// job must not wait for the runner it runs on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tivora {

// A job's view of its stop request.
class StopToken {
 public:
  StopToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  bool stopRequested() const { return flag_->load(std::memory_order_relaxed); }
  void requestStop() const { flag_->store(true, std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// A started job: its stop request and the thread it runs on.
struct JobHandle {
  StopToken stop;
  std::thread::id threadId;
};

// The stop token of the job running on the calling thread (a token nobody
// stops on threads that are not the runner's), for routines that are
// reached through a plain function call.
const StopToken& currentStopToken();

class JobRunner {
 public:
  using Job = std::function<void(const StopToken& stop)>;

  JobRunner() = default;
  // Asks every job to stop and waits for all of them (without a limit).
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Starts `job` on a new thread. Returns its handle, or nothing when no
  // thread could be made or the runner is shutting down (the job does not
  // run then).
  std::optional<JobHandle> start(std::string name, Job job);

  // Asks every running job to stop; jobs started later are refused once
  // shutdown() was called.
  void requestStopAll();

  // Refuses new jobs, asks the running ones to stop and waits up to
  // `timeout` for them. True when every job has ended (their threads are
  // joined); false when some still run (they stay owned, and a later wait
  // or the destructor joins them).
  bool shutdown(std::chrono::milliseconds timeout);

  // Waits up to `timeout` for every job to end. True when none runs.
  bool waitIdle(std::chrono::milliseconds timeout);

  // Number of jobs that have not ended yet.
  int running() const;

 private:
  struct Entry {
    std::string name;
    StopToken stop;
    std::thread thread;
    bool finished = false;
  };
  void reapFinished(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::list<Entry> jobs_;
  int running_ = 0;
  bool closing_ = false;
};

// The program's runner (owned by the application object, which binds it;
// a spare one when none is bound).
JobRunner& jobRunner();
void bindJobRunner(JobRunner* runner);

}  // namespace tivora
