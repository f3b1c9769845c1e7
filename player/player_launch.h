// Opening a stream address in an external player: VLC's player beside the
// program (or on PATH), or a program of the user's choice with an optional
// argument template in braces, in which "$直播地址" stands for the address.
//
// Plain C++; the command that reads the grid's current row lives in app/.
// Thread safety: every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "store/sidecar/playlist_extras.h"

namespace tivora {

// What to end and what to start for one address. Texts are file-system bytes
// (UTF-8), converted from the GBK settings and address.
struct PlayerCommand {
  std::string program;                 // a path, or a bare name looked up in PATH
  // The source's headers in the player's own options (VLC's or mpv's, each
  // one argument), then one argument: the address or the filled template.
  std::vector<std::string> arguments;
  std::string processName;             // the file name the player runs under
};

// The command for `gbkAddress` under `settings`, with `programDir` as the
// directory VLC's player is first looked for in. `headers` (UTF-8) go along
// where the player is VLC or mpv (by its file name). Nothing for a player
// type other than DefaultVlc and CustomPath.
std::optional<PlayerCommand> playerCommand(const Settings& settings, std::string_view gbkAddress,
                                           const std::string& programDir, const StreamHeaders& headers = {});

enum class PlayOutcome {
  Started,
  NoPlayerType,     // neither player type: nothing ended, nothing started
  OptionAddress,    // the address begins with "-": the player would take it for an option
  StartFailed,      // the program could not be started
};

struct PlayResult {
  PlayOutcome outcome = PlayOutcome::NoPlayerType;
  std::optional<pid_t> ended;  // the player this program started, ended first
  pid_t started = -1;          // the new player (a child of this process; the caller reaps it)
  std::string program;         // what was (or could not be) started, UTF-8
  int error = 0;               // errno of a failed start
};

// Ends the player this program started last (endStartedPlayer) unless
// several are allowed, then starts the player on `gbkAddress` and remembers
// it. A player ended first stays ended when the start fails.
PlayResult playSource(const Settings& settings, std::string_view gbkAddress, const std::string& programDir,
                      const StreamHeaders& headers = {});

// The status-line text (GBK) for `result`; empty when there is nothing to say.
std::string playResultText(const PlayResult& result);

}  // namespace tivora
