// SecretText: a text that holds a credential (a password, a token, a private key). Its bytes always
// live in one heap block of its own, never in the object (so a move leaves nothing
// behind), and that block is overwritten with zeros before it is released. Copies are
// deep and wiped likewise. It has no debug or display form. A plain value: not
// synchronised, copies may be used from different threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/secure_wipe.hpp"

namespace verided::core {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) { assign(text); }
  // Takes the text and wipes the source string.
  explicit SecretText(std::string&& text) {
    assign(text);
    core::secure_wipe(text);
  }
  SecretText(const char* text) : SecretText(std::string_view(text)) {}  // NOLINT
  SecretText(const SecretText& other) { assign(other.view()); }
  SecretText(SecretText&& other) noexcept
      : data_(std::move(other.data_)), size_(other.size_) {
    other.size_ = 0;
  }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      clear();
      assign(other.view());
    }
    return *this;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      clear();
      data_ = std::move(other.data_);
      size_ = other.size_;
      other.size_ = 0;
    }
    return *this;
  }
  ~SecretText() { clear(); }

  std::string_view view() const { return {data_ ? data_.get() : "", size_}; }
  // NUL-terminated, for C client libraries.
  const char* c_str() const { return data_ ? data_.get() : ""; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // A plain copy, for an API that takes std::string; the caller wipes it.
  explicit operator std::string() const { return std::string(view()); }

  friend bool operator==(const SecretText& a, std::string_view b) { return a.view() == b; }

  void clear() {
    if (data_) core::secure_wipe(data_.get(), size_ + 1);
    data_.reset();
    size_ = 0;
  }

 private:
  void assign(std::string_view text) {
    data_ = std::make_unique<char[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), data_.get());
    data_[text.size()] = '\0';
    size_ = text.size();
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

}  // namespace verided::core
