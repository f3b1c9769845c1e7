// A cheap fingerprint of what a served list is built from, taken before the
// reading it stands for: while a later fingerprint is the same, the store
// has not changed and an answer built from it may be given again.
//
// For files another process may write (the store file, its sidecar and the
// sidecar's write-ahead log) it is each file's device, inode, size and
// modification and change times. A write sets those times to the clock's
// present tick, so a second write in the same tick could leave them all as
// they were: a file changed within the last two seconds makes the state
// unsettled, and an unsettled state is never matched. The change time
// cannot be set back by anyone, so restoring a modification time does not
// hide a write either.
//
// Thread-safe: every call looks on its own.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace tivora {

class DbConnection;

struct StoreState {
  std::string key;      // empty: not known, nothing built may be kept by it
  bool settled = true;  // false: changed so lately that a write might keep the key
  bool usable() const { return !key.empty() && settled; }
};

// Both: unknown when either is, settled when both are.
StoreState operator+(const StoreState& a, const StoreState& b);

// Takes the state as it is now.
using StoreStateProbe = std::function<StoreState()>;

// A function with, where it can tell one, a probe of the state of what it
// reads. One made from a bare function has no probe: its state is not
// known, so nothing it gave may be given again.
template <typename Signature>
class StatedFunction;

template <typename R, typename... Args>
class StatedFunction<R(Args...)> {
 public:
  using Function = std::function<R(Args...)>;

  StatedFunction() = default;
  template <typename F, typename = std::enable_if_t<std::is_constructible_v<Function, F> &&
                                                    !std::is_same_v<std::decay_t<F>, StatedFunction>>>
  StatedFunction(F f) : f_(std::move(f)) {}  // NOLINT: a bare function converts
  StatedFunction(Function f, StoreStateProbe state) : f_(std::move(f)), state_(std::move(state)) {}

  R operator()(Args... args) const { return f_(std::forward<Args>(args)...); }
  explicit operator bool() const { return static_cast<bool>(f_); }
  // The state now; not known without a probe.
  StoreState state() const { return state_ ? state_() : StoreState{}; }

 private:
  Function f_;
  StoreStateProbe state_;
};

// One file, by path (file system bytes). A missing file has a state of its
// own ("none"); a file that cannot be looked at is not known.
StoreState fileState(const std::string& path);
// A sidecar and its write-ahead log (an empty log counts as none).
StoreState sidecarState(const std::string& sidecarPath);
// A store file and the sidecar beside it.
StoreState storeFileState(const std::string& storePath);
// The program's own connection: its change count and the file it has open,
// with that file's sidecar (written through connections of its own).
StoreState connectionState(const DbConnection& connection);

}  // namespace tivora
