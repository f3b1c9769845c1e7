// pz.ini as the program reads and writes it. The reader must give back every
// line as it was; the settings read from it, written back and read again,
// must be the same settings (texts as a write keeps them: cut at the first
// line break); and a second write must change nothing.
#include <string>
#include <string_view>

#include "fuzz/fuzz_pages.h"
#include "settings/ini_file.h"
#include "settings/settings.h"

using namespace tivora;

namespace {

std::string asWritten(const std::string& value) { return value.substr(0, value.find_first_of("\r\n")); }

bool sameSettings(const Settings& a, const Settings& b) {
  return a.checkSize == b.checkSize && a.checkDelay == b.checkDelay && a.checkWaitMs == b.checkWaitMs &&
         a.sizeWaitMs == b.sizeWaitMs && a.defaultColor == b.defaultColor && a.checkingColor == b.checkingColor &&
         a.validColor == b.validColor && a.timeoutColor == b.timeoutColor && a.invalidColor == b.invalidColor &&
         a.exportSeparator == b.exportSeparator && a.exportSuffix == b.exportSuffix && a.playerType == b.playerType &&
         a.playerPath == b.playerPath && a.allowSeveralPlayers == b.allowSeveralPlayers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(IniFile::fromText(text).text() == text);

  Settings read = settingsFromText(text);
  const std::string written = settingsText(read, text);
  read.exportSeparator = asWritten(read.exportSeparator);
  read.exportSuffix = asWritten(read.exportSuffix);
  read.playerPath = asWritten(read.playerPath);
  const Settings again = settingsFromText(written);
  FUZZ_CHECK(sameSettings(read, again));
  FUZZ_CHECK(settingsText(again, written) == written);
  return 0;
}
