// SecretText: a credential's text (a private key, a client secret, a refresh token) in one
// allocation of exactly its size, overwritten with zeros before it is released. Copies are
// deep and wiped likewise. It has no display or debug form, so it cannot reach a log or an
// error by accident. A plain value: not synchronised.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/secure_wipe.hpp"

namespace verided::pellix::llm {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) { assign(text); }
  // Takes the text and wipes the source.
  explicit SecretText(std::string&& text) {
    assign(text);
    core::secure_wipe(text);
  }
  SecretText(const SecretText& other) { assign(other.view()); }
  SecretText(SecretText&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) { other.size_ = 0; }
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

  std::string_view view() const { return data_ ? std::string_view(data_.get(), size_) : std::string_view(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void assign(std::string_view text) {
    size_ = text.size();
    data_ = std::make_unique<char[]>(size_ + 1);
    text.copy(data_.get(), size_);
  }
  void clear() {
    if (data_) core::secure_wipe(data_.get(), size_);
    data_.reset();
    size_ = 0;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

}  // namespace verided::pellix::llm
