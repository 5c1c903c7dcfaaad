// SPDX-License-Identifier: MIT
// An owned array of plain values that starts as zeros without being written.
// A large block comes from fresh pages that the system hands out zeroed, so
// a buffer of a picture's size costs no fill of its own: the zeros appear
// as the pages are first touched, on whichever threads touch them.  The
// interface is the part of std::vector that the picture's users need, and
// every way to make or grow one leaves the cells it adds reading as zeros.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace ortix {

template <class T> class zeroed_buffer {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "values are copied as bytes and zeros are their value-initialised state");

public:
  using value_type = T;
  using size_type = size_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;

  zeroed_buffer() noexcept = default;
  // n values, all zero.
  explicit zeroed_buffer(size_t n) : data_(allocate(n)), size_(n) {}
  zeroed_buffer(size_t n, const T& value) : zeroed_buffer(n) { fill(value); }
  // Copies of given values, as a vector of them is assigned.
  zeroed_buffer(const std::vector<T>& values) : zeroed_buffer(values.data(), values.size()) {}
  zeroed_buffer(std::initializer_list<T> values) : zeroed_buffer(values.begin(), values.size()) {}
  zeroed_buffer(const zeroed_buffer& other) : zeroed_buffer(other.size_) {
    if (size_) std::memcpy(data_, other.data_, size_ * sizeof(T));
  }
  zeroed_buffer(zeroed_buffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  // Copy or move, then swap: the old block is released once the new one exists.
  zeroed_buffer& operator=(zeroed_buffer other) noexcept {
    swap(other);
    return *this;
  }
  ~zeroed_buffer() { std::free(data_); }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T& operator[](size_t i) noexcept { return data_[i]; }
  const T& operator[](size_t i) const noexcept { return data_[i]; }
  T& at(size_t i) { return data_[checked(i)]; }
  const T& at(size_t i) const { return data_[checked(i)]; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }

  // n copies of value, in a new block.
  void assign(size_t n, const T& value) { zeroed_buffer(n, value).swap(*this); }
  // Keeps the first min(n, size()) values; those added read as zeros.
  void resize(size_t n) {
    if (n == size_) return;
    zeroed_buffer grown(n);
    if (const size_t kept = std::min(n, size_)) std::memcpy(grown.data_, data_, kept * sizeof(T));
    swap(grown);
  }
  // Releases the block.
  void clear() noexcept { zeroed_buffer().swap(*this); }
  void swap(zeroed_buffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }

  // Byte for byte, which for the integer cells it holds is value for value.
  friend bool operator==(const zeroed_buffer& a, const zeroed_buffer& b) noexcept {
    return same(a, b.data_, b.size_);
  }
  friend bool operator==(const zeroed_buffer& a, const std::vector<T>& b) noexcept {
    return same(a, b.data(), b.size());
  }

private:
  zeroed_buffer(const T* values, size_t n) : zeroed_buffer(n) {
    if (n) std::memcpy(data_, values, n * sizeof(T));
  }

  static bool same(const zeroed_buffer& a, const T* b, size_t n) noexcept {
    return a.size_ == n && (n == 0 || std::memcmp(a.data_, b, n * sizeof(T)) == 0);
  }

  // calloc hands out a block of this size from fresh anonymous pages, whose
  // zeros it does not write again; a small block is cleared as it is given.
  static T* allocate(size_t n) {
    if (n == 0) return nullptr;
    void* p = std::calloc(n, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }

  size_t checked(size_t i) const {
    if (i >= size_) throw std::out_of_range("zeroed_buffer::at");
    return i;
  }

  void fill(const T& value) noexcept {
    static const T zero{};
    if (std::memcmp(&value, &zero, sizeof(T)) == 0) return;
    std::fill(data_, data_ + size_, value);
  }

  T* data_ = nullptr;
  size_t size_ = 0;
};

} // namespace ortix
