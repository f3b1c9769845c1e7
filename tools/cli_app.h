// What the commands share on top of the option parser: declaring a command
// with its usage lines, its action and exit status, usage errors, and the
// checks for whole numbers and text encodings.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace tivora::cli {

// A command under `parent`: `description` for the parent's list, `usage`
// (one "usage: tivora-cli ..." line or more, each ending in '\n') shown at
// the end of --help and after a usage error.
CLI::App* addCommand(CLI::App& parent, const std::string& name, const std::string& description,
                     const std::string& usage);

// Makes `run` the command's action; what it returns is the exit status.
void setAction(CLI::App* command, std::function<int()> run);

// The exit status the chosen command's action left (2 when none ran).
int actionExitStatus();

// "tivora-cli COMMAND: message" and the command's usage lines on stderr;
// returns 2.
int usageError(const CLI::App& command, const std::string& message);

// "tivora-cli db dump" for the `dump` command under `db`.
std::string commandPath(const CLI::App& command);

// Decimal digits only (no sign, no base prefix) from `low` to `high`;
// leading zeros are dropped so that the value is never read as octal.
CLI::Validator wholeNumber(long long low, long long high);

// ANSI, UTF-8 or Unicode, as the encoding window names them.
CLI::Validator encodingLabel();

// --fetch-deadline SECONDS: the longest a list's download may take in all
// (1 to 86400; the default, 600, when not given: `seconds` stays 0).
void addFetchDeadlineOption(CLI::App* command, long* seconds);

}  // namespace tivora::cli
