// In-memory input stream with the semantics of a C stdio stream opened for
// binary reading: byte reads return EOF at the end, block reads return the
// number of items read, and seeking past the end is allowed (reads there
// simply find nothing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ortix {

class in_stream {
public:
  in_stream() = default;
  explicit in_stream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}

  // Reads the whole file into memory; false (with errno set) when it cannot be opened.
  bool open(const std::string& path);
  void close();
  bool is_open() const { return open_; }

  int getc();
  // fread semantics: copies as many whole or partial items as are left and
  // returns the number of whole items.
  size_t read(void* dst, size_t size, size_t count);
  // fseek semantics for SEEK_SET, SEEK_CUR and SEEK_END; -1 when the target
  // would be negative (the position is then unchanged).
  int seek(int64_t offset, int whence);
  int64_t tell() const { return static_cast<int64_t>(pos_); }
  int64_t length() const { return static_cast<int64_t>(data_.size()); }
  bool at_end() const { return pos_ >= data_.size(); }

  const std::vector<uint8_t>& bytes() const { return data_; }

private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
  bool open_ = false;
  friend void swap(in_stream& a, in_stream& b) noexcept;
};

void swap(in_stream& a, in_stream& b) noexcept;

} // namespace ortix
