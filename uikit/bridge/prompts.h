// Message boxes and the text-input dialog, reached through one seam so that
// plain C++ code can ask the user and tests can answer in its place.
//
// Every message box has the caption "信息：" and is modal to the application.
// Texts are GBK working text. With no handler installed, a message is dropped,
// a confirmation counts as Cancel and a text input as cancelled.
//
// Thread safety: callable from any thread; the installed handler decides how
// it reaches the UI thread (the widget handlers block the caller until the
// user has answered). Install handlers before any worker thread starts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tivora {

enum class MessageButtons { Ok, OkCancel };

struct TextInputRequest {
  std::string title;       // GBK
  std::string prompt;      // GBK
  std::string okText;      // GBK, the default button
  std::string cancelText;  // GBK
  std::string initial = {};  // GBK: the text the box opens with
};

struct PromptHandlers {
  // Shows `text`; returns true for OK, false for Cancel or a closed box.
  std::function<bool(const std::string& text, MessageButtons buttons)> message;
  // Returns the typed text, or nothing when the user cancelled.
  std::function<std::optional<std::string>(const TextInputRequest& request)> textInput;
};

// Replaces the handlers; returns the previous ones so tests can restore them.
PromptHandlers installPromptHandlers(PromptHandlers handlers);

// A box with a single OK button.
void showMessage(std::string_view gbkText);

// A box with OK and Cancel; true when the user chose OK.
bool askOkCancel(std::string_view gbkText);

std::optional<std::string> askText(const TextInputRequest& request);

}  // namespace tivora
