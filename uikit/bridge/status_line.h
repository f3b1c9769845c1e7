// The one-line status strip under the grid, as seen by the rest of the
// program: a single operation, StatusLine::SetText.
//
// Plain C++ so that worker code (imports, exports, check runs) can report
// without linking a widget toolkit. The window attaches a sink once the strip
// exists on screen; texts set while no sink is attached are dropped silently.
//
// Thread safety: every function may be called from any thread. The sink is
// called on the caller's thread, under a lock, so it must only hand the text
// on (the widget side queues it to the UI thread) and never call back here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tivora {

class StatusLine {
 public:
  using Sink = std::function<void(const std::string& gbkText)>;
  // A receiver that also hears whether the text fades in.
  using FadingSink = std::function<void(const std::string& gbkText, bool fade)>;

  // Replaces the strip's text (GBK working text) and redraws it with the
  // short fade, even when the text is unchanged.
  static void SetText(std::string_view gbkText);
  // Replaces the text in place, without the fade: for a line that counts on
  // while a task runs (a check run's progress), which would otherwise
  // flicker at every step.
  static void SetProgressText(std::string_view gbkText);

  // Installs the receiver of texts; an empty sink detaches. Used by the window
  // when it creates or destroys the strip, and by tests to record texts
  // (a plain sink hears the progress texts too).
  static void attach(Sink sink);
  static void attachFading(FadingSink sink);
};

}  // namespace tivora
