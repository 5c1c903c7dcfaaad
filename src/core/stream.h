// SPDX-License-Identifier: MIT
// In-memory input stream with the semantics of a C stdio stream opened for
// binary reading: byte reads return EOF at the end, block reads return the
// number of items read, and seeking past the end is allowed (reads there
// simply find nothing).
//
// A file is read once into memory the stream owns (never mapped: a mapped
// file that shrinks under the reader faults the process); a stream made from
// bytes owns them, and a borrowed stream reads bytes that someone else keeps.
// Either way the stream never copies its data again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace ortix {

class in_stream {
public:
  in_stream() = default;
  explicit in_stream(std::vector<uint8_t> bytes);
  // A stream over bytes that stay owned elsewhere and must outlive it (the
  // same file read by several passes at once, each with its own position).
  static in_stream borrow(std::span<const uint8_t> bytes);
  ~in_stream();
  in_stream(in_stream&& other) noexcept;
  in_stream& operator=(in_stream&& other) noexcept;
  in_stream(const in_stream&) = delete;
  in_stream& operator=(const in_stream&) = delete;

  // Opens a regular file of at most limits::max_input_bytes and reads all of
  // it; false when it cannot be opened, is not a regular file, is too large
  // or shrinks while it is read, open_error() then saying why.  A FIFO or
  // device is refused without blocking on it.
  bool open(const std::string& path);
  void close();
  bool is_open() const { return open_; }
  // Why the last open() failed: the system's reason or one of ours.
  const std::string& open_error() const { return error_; }

  int getc();
  // fread semantics: copies as many whole or partial items as are left and
  // returns the number of whole items.
  size_t read(void* dst, size_t size, size_t count);
  // fseek semantics for SEEK_SET, SEEK_CUR and SEEK_END; -1 when the target
  // would be negative (the position is then unchanged).
  int seek(int64_t offset, int whence);
  int64_t tell() const { return static_cast<int64_t>(pos_); }
  int64_t length() const { return static_cast<int64_t>(size_); }
  bool at_end() const { return pos_ >= size_; }

  // Set (and kept) once a read asked for bytes the stream does not have:
  // the data someone wanted ended early.
  bool overran() const { return overran_; }
  void clear_overrun() { overran_ = false; }
  void note_overrun() { overran_ = true; }

  std::span<const uint8_t> bytes() const { return {data_, size_}; }

private:
  void release();

  std::vector<uint8_t> owned_; // bytes given to the stream
  void* mapping_ = nullptr;    // the file's copy, mapping_size_ bytes of anonymous memory
  size_t mapping_size_ = 0;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool open_ = false;
  bool overran_ = false;
  std::string error_;
  friend void swap(in_stream& a, in_stream& b) noexcept;
};

void swap(in_stream& a, in_stream& b) noexcept;

} // namespace ortix
