// Which addresses a check may hand to libvlc.
//
// libvlc opens far more than streams: cameras, microphones, screen capture,
// local files and devices. A list comes from outside, so a check plays only
// addresses whose scheme names a network protocol; the rest are left alone.
#pragma once

#include <string_view>

namespace tivora {

// Whether `address` begins with a network scheme and "://": http, https,
// rtmp and its variants (rtmps, rtmpe, rtmpt, rtmpte, rtmpts), rtsp, rtp,
// udp, mms and its variants (mmsh, mmst, mmsu) or srt, in any letter case.
bool isNetworkAddress(std::string_view address);

}  // namespace tivora
