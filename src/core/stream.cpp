#include "core/stream.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace ortix {

bool in_stream::open(const std::string& path) {
  close();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  bool failed = std::ferror(f);
  int saved = errno;
  std::fclose(f);
  if (failed) {
    errno = saved;
    return false;
  }
  data_ = std::move(bytes);
  pos_ = 0;
  open_ = true;
  return true;
}

void in_stream::close() {
  data_.clear();
  data_.shrink_to_fit();
  pos_ = 0;
  open_ = false;
}

int in_stream::getc() {
  if (pos_ >= data_.size()) return EOF;
  return data_[pos_++];
}

size_t in_stream::read(void* dst, size_t size, size_t count) {
  if (size == 0 || count == 0 || pos_ >= data_.size()) return 0;
  size_t left = data_.size() - pos_;
  size_t want = count > left / size + 1 ? left : size * count;
  if (want > left) want = left;
  std::memcpy(dst, data_.data() + pos_, want);
  pos_ += want;
  return want / size;
}

int in_stream::seek(int64_t offset, int whence) {
  int64_t origin = 0;
  if (whence == SEEK_CUR)
    origin = static_cast<int64_t>(pos_);
  else if (whence == SEEK_END)
    origin = static_cast<int64_t>(data_.size());
  if ((offset < 0 && origin + offset < 0) || (offset > 0 && origin > INT64_MAX - offset)) return -1;
  pos_ = static_cast<size_t>(origin + offset);
  return 0;
}

void swap(in_stream& a, in_stream& b) noexcept {
  std::swap(a.data_, b.data_);
  std::swap(a.pos_, b.pos_);
  std::swap(a.open_, b.open_);
}

} // namespace ortix
