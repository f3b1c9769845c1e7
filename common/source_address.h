// How the program reads one stored stream address: an imported list may
// join several addresses of one channel with "#" and may end an address
// with a "$label" that names the line for people ("…/1.m3u8$线路1"). The
// stored address keeps both, so a list goes back out as it came in; what
// is opened (the probe, the external player) is the address without the
// label, one address per source.
//
// Pure functions on working text (GBK). None of the bytes looked for
// ("#", "$", "/", "?", "&", "=", ":") is ever the trail byte of a GBK
// character, so a plain byte search is safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tivora {

// Schemes after which a "#" starts another address: http, https, rtmp,
// rtsp, rtp, udp, mms, p2p, any letter case, followed by "://".
bool startsWithAlternativeScheme(std::string_view text);

// The addresses `address` holds, in order: it is cut before every "#" that
// is directly followed by one of the schemes above; a "#" followed by
// anything else (a fragment, a path) stays in the address. An address
// without such a "#" comes back whole. Views into `address`.
std::vector<std::string_view> splitAlternatives(std::string_view address);

// The line label: the text after the last "$" when it is not empty and
// holds no "/", "?", "&" or "=" (so a "$" inside a path or in front of a
// query is no label). A "$" after the "?" of a query may just as well be
// part of the last query value ("…?x=1$2"), so there the text after it is
// a label only when it holds a byte a URL never carries unescaped: a
// non-ASCII byte (a Chinese label), a blank or control byte, or one of
// " < > \ ^ ` { | }. Empty when there is none.
std::string_view lineLabel(std::string_view address);

// The address to open: `address` without its "$label" (and that "$").
std::string_view addressForPlaying(std::string_view address);

// `address` with its scheme and host in lower case (ASCII letters only; a
// user name, the port, the path and the query keep their letter case).
// Text without "://" comes back unchanged.
std::string withLowerSchemeAndHost(std::string_view address);

// What two stored addresses are compared by when the question is whether
// they name the same stream: the address a player opens, its scheme and
// host in lower case ("HTTP://X/a$线路1" and "http://x/a$线路2" are one).
std::string comparableAddress(std::string_view address);

}  // namespace tivora
