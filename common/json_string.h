// JSON strings for what the programs print and serve.
#pragma once

#include <string>
#include <string_view>

namespace tivora {

// Appends `utf8` to `out` as a quoted JSON string, escaping quotes,
// backslashes and control characters.
void appendJsonString(std::string& out, const std::string& utf8);

// The same for UTF-16 text, converted on the way (a lone surrogate becomes
// U+FFFD): what appendJsonString(out, utf8FromUtf16(text)) gives, without
// the UTF-8 copy.
void appendJsonUtf16(std::string& out, std::u16string_view text);

}  // namespace tivora
