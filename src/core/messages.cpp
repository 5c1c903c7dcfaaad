// SPDX-License-Identifier: MIT
#include "core/messages.h"

namespace ortix {

namespace {

// Turns a message code and its printf-style arguments into text. The code selects a format string
// from the shared table, message_text_v expands it, and the two variadic functions wrap that: one
// returns the string, the other adds a line end and writes it to a stream.
const char* format_of(message_code code) {
  switch (code) {
  case message_code::none:
    break;
#define ORTIX_MESSAGE_CASE(name, text)                                                             \
  case message_code::name:                                                                         \
    return text;
    ORTIX_MESSAGES(ORTIX_MESSAGE_CASE)
#undef ORTIX_MESSAGE_CASE
  }
  return "";
}

} // namespace

std::string message_text_v(message_code code, std::va_list args) {
  const char* format = format_of(code);
  // Measuring uses up args, so the second vsnprintf needs its own copy, taken before the first
  // call.
  std::va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  std::string text(size_t(size > 0 ? size : 0), '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

std::string message_text(message_code code, ...) {
  std::va_list args;
  va_start(args, code);
  std::string text = message_text_v(code, args);
  va_end(args);
  return text;
}

void print_message(std::FILE* out, message_code code, ...) {
  std::va_list args;
  va_start(args, code);
  std::string text = message_text_v(code, args);
  va_end(args);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), out);
}

} // namespace ortix
