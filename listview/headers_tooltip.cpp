#include "listview/headers_tooltip.h"

#include "common/gbk.h"
#include "settings/settings.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_store.h"

namespace tivora {

std::string headersToolTip(long long id, const std::string& address) {
  PlaylistExtras extras;
  // A sidecar that cannot be read shows no headers: the cell still shows its address.
  if (!sidecarPlaylistExtrasOf(SourceStore(), id, address, &extras)) extras = PlaylistExtras();
  std::string text;
  if (!extras.userAgent.empty()) {
    text += "User-Agent：" + extras.userAgent;
  } else if (const std::string fallback = utf8FromGbk(currentSettings()->checkUserAgent); !fallback.empty()) {
    text += "User-Agent：" + fallback + "（检测默认）";
  }
  if (!extras.referrer.empty()) text += (text.empty() ? "" : "\n") + std::string("Referer：") + extras.referrer;
  return text;
}

}  // namespace tivora
