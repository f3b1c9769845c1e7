// What the encoding window shows of a file's bytes.
//
// A text box that holds a whole big file, or one very long line, takes the
// window minutes to lay out. The window therefore shows a file whole only
// while it is small and its lines are short; otherwise it shows the start
// of it, with long lines cut, and imports the whole file on confirmation.
//
// Plain C++; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "import/source_text.h"

namespace tivora {

// The most raw bytes a file may have to be shown whole and editable.
constexpr std::size_t kEditableTextBytes = 8u << 20;
// The longest line (GBK bytes) shown whole.
constexpr std::size_t kShownLineBytes = 4096;

struct TextPreview {
  std::string shown;   // GBK working text for the box
  bool whole = true;   // false: `shown` is only the start of the text
};

// The decoding of `raw` under `choice` (decodeImportText), or, for a file
// too big or with too long a line, the decoding of its first
// kEditableTextBytes with each line cut to kShownLineBytes.
TextPreview previewImportText(std::string_view raw, TextEncodingChoice choice);

}  // namespace tivora
