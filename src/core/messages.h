// SPDX-License-Identifier: MIT
// The messages that fail a file or a call of the library, in one table:
// each with its code and its text (without the line end).  The command line
// prints them as they stand; the library reports the code beside the text
// (ortix::error_code has the same names and values).  Progress messages
// and the warnings of a file that is still written are not in it.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace ortix {

#define ORTIX_MESSAGES(M)                                                                          \
  /* The library's own. */                                                                         \
  M(file_unreadable, "%s: %s")                                                                     \
  M(not_decodable, "%s: cannot be decoded")                                                        \
  M(no_picture, "%s: no decoded picture (decode_picture first)")                                   \
  M(buffer_too_small, "%s: a buffer of %zu bytes cannot hold the %zu of the picture")              \
  M(depth_mismatch,                                                                                \
    "%s: the picture was decoded for %d-bit output; decode it with bits %d for this format")       \
  M(no_file, "%s: no file to set the date of (opened from memory)")                                \
  M(record_size, "%s: record of %zu bytes, this library's has %zu (fill it with %s_init)")         \
  M(bad_setting, "%s: %s of %d is not one this library takes")                                     \
  /* A file abandoned: what it asks for cannot be had. */                                          \
  M(out_of_memory, "%s: Out of memory in %s")                                                      \
  M(size_limit, "%s: Size limit exceeded in %s (%s)")                                              \
  M(table_overflow, "%s: decoder table overflow")                                                  \
  /* A file whose output cannot be written. */                                                     \
  M(empty_picture, "%s: empty picture (%d x %d), nothing written")                                 \
  M(input_overwrite, "%s: will not overwrite the input file")                                      \
  M(output_taken, "%s: will not replace the output of an earlier file")                            \
  M(output_failed, "%s: %s")                                                                       \
  M(stream_failed, "standard output: %s")                                                          \
  /* A file without what its job needs. */                                                         \
  M(no_thumbnail, "%s has no thumbnail.")                                                          \
  M(no_timestamp, "%s has no timestamp.")                                                          \
  M(date_not_set, "%s: %s")

enum class message_code {
  none = 0, // no message of the table
#define ORTIX_MESSAGE_ENUM(name, text) name,
  ORTIX_MESSAGES(ORTIX_MESSAGE_ENUM)
#undef ORTIX_MESSAGE_ENUM
};

// The text of code with its arguments filled in, without a line end.
std::string message_text(message_code code, ...);
std::string message_text_v(message_code code, std::va_list args);

// Prints the text of code and a line end to out, in one write.
void print_message(std::FILE* out, message_code code, ...);

} // namespace ortix
