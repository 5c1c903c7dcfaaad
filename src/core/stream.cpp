// SPDX-License-Identifier: MIT
#include "core/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/limits.h"

namespace ortix {

namespace {

// Copies of at least this size may sit on huge pages.
constexpr size_t huge_page = size_t(2) << 20;

// Closes a descriptor at the end of the scope.
struct fd_guard {
  int fd;
  ~fd_guard() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads [from, to) of the file into dst + from; false with errno set on a
// read error, or when the file ends before `to` (errno 0): it shrank.
bool read_range(int fd, uint8_t* dst, size_t from, size_t to) {
  while (from < to) {
    ssize_t n = ::pread(fd, dst + from, to - from, static_cast<off_t>(from));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = 0;
      return false;
    }
    from += static_cast<size_t>(n);
  }
  return true;
}

// Reads the first `size` bytes of the file into dst, which holds zeros.  Only
// the parts that hold data are read: the holes of a sparse file are the zeros
// already there.  False as read_range() says.
bool read_file(int fd, uint8_t* dst, size_t size) {
  size_t at = 0;
  while (at < size) {
    off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
      // ENXIO: no data from here on, the rest is a hole (or the file was cut
      // short, which a read then finds); anything else: no hole support.
      if (errno == ENXIO) {
        // A read at the last byte tells a trailing hole from a shrunk file.
        uint8_t last;
        ssize_t n;
        do n = ::pread(fd, &last, 1, static_cast<off_t>(size - 1));
        while (n < 0 && errno == EINTR);
        if (n < 0) return false;
        if (n == 0) {
          errno = 0;
          return false;
        }
        return true;
      }
      return read_range(fd, dst, at, size);
    }
    const size_t begin = std::min(static_cast<size_t>(data), size);
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    const size_t end = hole < 0 ? size : std::min(static_cast<size_t>(hole), size);
    if (end <= begin) return read_range(fd, dst, begin, size);
    if (!read_range(fd, dst, begin, end)) return false;
    at = end;
  }
  return true;
}

} // namespace

in_stream::in_stream(std::vector<uint8_t> bytes) : owned_(std::move(bytes)) {
  // The pointer is taken from owned_ after the move, since the parameter no longer holds the
  // bytes.
  data_ = owned_.data();
  size_ = owned_.size();
}

in_stream in_stream::borrow(std::span<const uint8_t> bytes) {
  in_stream s;
  // With owned_ and mapping_ left empty, release() has nothing of the lender's to free.
  s.data_ = bytes.data();
  s.size_ = bytes.size();
  return s;
}

in_stream::~in_stream() {
  release();
}

in_stream::in_stream(in_stream&& other) noexcept {
  swap(*this, other);
}

in_stream& in_stream::operator=(in_stream&& other) noexcept {
  if (this != &other) {
    // Closing first means other receives an empty stream rather than this one's old data.
    close();
    swap(*this, other);
  }
  return *this;
}

void in_stream::release() {
  if (mapping_) ::munmap(mapping_, mapping_size_);
  mapping_ = nullptr;
  mapping_size_ = 0;
  // Swapping with a temporary gives the memory back, which clear() would not have to do.
  std::vector<uint8_t>().swap(owned_);
  data_ = nullptr;
  size_ = 0;
}

bool in_stream::open(const std::string& path) {
  close();
  error_.clear();
  // Non-blocking, so that a FIFO without a writer cannot hold the open; the
  // type is checked on the open descriptor, so it cannot change in between.
  fd_guard f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  struct stat st {};
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
    error_ = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error_ = "not a regular file";
    return false;
  }
  const int64_t file_size = static_cast<int64_t>(st.st_size);
  if (file_size < 0 || file_size > limits::max_input_bytes) {
    error_ = "file too large (the limit is " + std::to_string(limits::max_input_bytes) + " bytes)";
    return false;
  }
  const size_t size = static_cast<size_t>(file_size);
  if (size > 0) {
    // The file is copied into memory of our own rather than mapped: a mapped
    // file that another program truncates while it is read faults the whole
    // process, while a copy only ends early, which open() reports.  Fresh
    // anonymous memory is zeros without being written, so the holes of a
    // sparse file cost nothing.
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      error_ = std::strerror(ENOMEM);
      return false;
    }
    mapping_ = p;
    mapping_size_ = size;
    if (size >= huge_page) ::madvise(p, size, MADV_HUGEPAGE);
    if (!read_file(f.fd, static_cast<uint8_t*>(p), size)) {
      error_ = errno ? std::strerror(errno) : "file shrank while being read";
      release();
      return false;
    }
    ::mprotect(p, size, PROT_READ);
    data_ = static_cast<const uint8_t*>(p);
  }
  size_ = size;
  pos_ = 0;
  overran_ = false;
  open_ = true;
  return true;
}

void in_stream::close() {
  release();
  pos_ = 0;
  open_ = false;
  overran_ = false;
}

int in_stream::getc() {
  if (pos_ >= size_) {
    overran_ = true;
    return EOF;
  }
  return data_[pos_++];
}

size_t in_stream::read(void* dst, size_t size, size_t count) {
  if (size == 0 || count == 0) return 0;
  if (pos_ >= size_) {
    overran_ = true;
    return 0;
  }
  const size_t left = size_ - pos_;
  // Dividing avoids overflow in size * count. With 10 bytes left, 3 items of 4 do not fit: all 10
  // bytes are copied, the overrun is noted and 2 is returned.
  const bool whole = count <= left / size; // size * count fits in what is left
  const size_t want = whole ? size * count : left;
  if (!whole) overran_ = true;
  std::memcpy(dst, data_ + pos_, want);
  pos_ += want;
  return want / size;
}

int in_stream::seek(int64_t offset, int whence) {
  int64_t origin = 0;
  if (whence == SEEK_CUR)
    origin = static_cast<int64_t>(pos_);
  else if (whence == SEEK_END)
    origin = static_cast<int64_t>(size_);
  // Rejects negative targets and sums beyond int64_t before pos_ changes.
  if ((offset < 0 && origin + offset < 0) || (offset > 0 && origin > INT64_MAX - offset)) return -1;
  pos_ = static_cast<size_t>(origin + offset);
  return 0;
}

void swap(in_stream& a, in_stream& b) noexcept {
  // Swapping vectors keeps their elements in place, so a data_ pointing into owned_ stays valid
  // after it changes sides.
  std::swap(a.owned_, b.owned_);
  std::swap(a.mapping_, b.mapping_);
  std::swap(a.mapping_size_, b.mapping_size_);
  std::swap(a.data_, b.data_);
  std::swap(a.size_, b.size_);
  std::swap(a.pos_, b.pos_);
  std::swap(a.open_, b.open_);
  std::swap(a.overran_, b.overran_);
  std::swap(a.error_, b.error_);
}

} // namespace ortix
