// SPDX-License-Identifier: MIT
// The library's messages: the one table of core/messages.h, whose codes
// the public error_code repeats with the same values.
#pragma once

#include <cstdarg>
#include <string>

#include "core/messages.h"
#include "ortix/ortix.h"

namespace ortix {

#define ORTIX_SAME_CODE(name, text)                                                                \
  static_assert(int(error_code::name) == int(message_code::name), "error_code differs");
ORTIX_MESSAGES(ORTIX_SAME_CODE)
#undef ORTIX_SAME_CODE

// The public code of a message of the table; not_decodable for none.
inline error_code error_code_of(message_code code) {
  return code == message_code::none ? error_code::not_decodable : error_code(int(code));
}

// The text of code with its arguments filled in, without a line end.
inline std::string message(error_code code, ...) {
  std::va_list args;
  va_start(args, code);
  std::string text = message_text_v(message_code(int(code)), args);
  va_end(args);
  return text;
}

} // namespace ortix
