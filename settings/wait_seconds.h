// The check page shows its two waits in seconds while the settings keep
// milliseconds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tivora {

// `ms` in seconds as a decimal number without trailing zeros: 30000 gives
// "30", 1500 gives "1.5", 1 gives "0.001".
std::string waitSecondsText(long long ms);

// The milliseconds a text of decimal seconds stands for ("1.5" gives 1500),
// rounded to whole milliseconds; blanks around the number are allowed.
// Nothing for an empty text, a text that is not such a number as a whole,
// a negative number, or more than 2147483647 milliseconds.
std::optional<long long> waitMsFromSecondsText(std::string_view text);

}  // namespace tivora
