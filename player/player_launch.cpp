#include "player/player_launch.h"


#include "common/gbk.h"
#include "common/system_error_text.h"
#include "common/program_dir.h"
#include "common/source_address.h"
#include "player/process_control.h"

namespace tivora {
namespace {

constexpr std::string_view kAddressMark = "$直播地址";  // UTF-8, as the template is searched in UTF-8

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

// A file name cannot usefully end in blanks; the blank before a braces part
// ("mpv {…}") belongs to the layout, not to the name.
std::string trimBlanks(std::string text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The headers as options of the player named `processName`: VLC's and
// mpv's own spelling, each option one argument with its value.
std::vector<std::string> headerArguments(std::string_view processName, const StreamHeaders& headers) {
  std::vector<std::string> args;
  const bool vlc = processName == "vlc" || processName == "cvlc";
  const bool mpv = processName == "mpv";
  if (!vlc && !mpv) return args;
  if (!headers.userAgent.empty()) args.push_back((vlc ? "--http-user-agent=" : "--user-agent=") + headers.userAgent);
  if (!headers.referrer.empty()) args.push_back((vlc ? "--http-referrer=" : "--referrer=") + headers.referrer);
  return args;
}

}  // namespace

std::optional<PlayerCommand> playerCommand(const Settings& settings, std::string_view gbkAddress,
                                           const std::string& programDir, const StreamHeaders& headers) {
  // The player gets the stream, not the line label people gave it.
  const std::string address = utf8FromGbk(addressForPlaying(gbkAddress));
  PlayerCommand command;
  if (settings.playerType == static_cast<long long>(PlayerType::DefaultVlc)) {
    const std::string beside = programDir.empty() ? std::string() : joinPath(programDir, "vlc");
    command.program = !beside.empty() && isExecutableFile(beside) ? beside : std::string("vlc");
    command.processName = "vlc";
    command.arguments = headerArguments(command.processName, headers);
    command.arguments.push_back(address);
    return command;
  }
  if (settings.playerType != static_cast<long long>(PlayerType::CustomPath)) return std::nullopt;

  // Searched in UTF-8: in GBK a trail byte can look like "{" or "}".
  const std::string path = utf8FromGbk(settings.playerPath);
  std::string argumentTemplate;
  const std::size_t open = path.find('{');
  if (open != std::string::npos) {
    const std::size_t close = path.find('}', open + 1);
    if (close != std::string::npos) argumentTemplate = path.substr(open + 1, close - open - 1);
  }
  std::string argument = address;
  if (argumentTemplate.empty()) {
    command.program = trimBlanks(path);
  } else {
    std::string program = path;
    replaceAll(program, "{" + argumentTemplate + "}", "");
    command.program = trimBlanks(program);
    argument = argumentTemplate;
    replaceAll(argument, kAddressMark, address);
  }
  command.processName = fileNamePart(command.program);
  command.arguments = headerArguments(command.processName, headers);
  command.arguments.push_back(std::move(argument));
  return command;
}

PlayResult playSource(const Settings& settings, std::string_view gbkAddress, const std::string& programDir,
                      const StreamHeaders& headers) {
  PlayResult result;
  const std::optional<PlayerCommand> command = playerCommand(settings, gbkAddress, programDir, headers);
  if (!command) return result;
  result.program = command->program;
  // One argument can still be an option: an address such as
  // "--extraintf=..." from an imported list must not steer the player.
  if (const std::string_view playing = addressForPlaying(gbkAddress); !playing.empty() && playing.front() == '-') {
    result.outcome = PlayOutcome::OptionAddress;
    return result;
  }
  // Only the player this program started is ended: a player of the same
  // name the user started on their own is theirs.
  if (settings.allowSeveralPlayers == 0) result.ended = endStartedPlayer();
  const SpawnResult spawned = spawnProgram(command->program, command->arguments);
  if (spawned.pid < 0) {
    result.outcome = PlayOutcome::StartFailed;
    result.error = spawned.error;
    return result;
  }
  rememberStartedPlayer(spawned.pid);
  result.outcome = PlayOutcome::Started;
  result.started = spawned.pid;
  return result;
}

std::string playResultText(const PlayResult& result) {
  switch (result.outcome) {
    case PlayOutcome::Started:
    case PlayOutcome::NoPlayerType:
      return {};
    case PlayOutcome::OptionAddress:
      return gbkFromUtf8("节目地址以\"-\"开头，播放器会把它当作选项，没有启动播放器");
    case PlayOutcome::StartFailed:
      if (result.program.empty()) return gbkFromUtf8("无法启动播放器: 没有设置自定义播放器路径");
      return gbkFromUtf8("无法启动播放器: " + result.program + " (") + systemErrorText(result.error) + ")";
  }
  return {};
}

}  // namespace tivora
