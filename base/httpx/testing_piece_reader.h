// A body for tests that hands out its bytes in pieces of a set size, so a
// reader meets every split of what it reads, then ends, or fails with a
// given text once everything was handed out.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "base/core/error.h"
#include "base/httpx/httpx.h"

namespace zarn::httpx {

class PieceReader final : public Reader {
 public:
  // A step of 0 counts as 1. An empty `fail` ends the body with 0 bytes.
  PieceReader(std::string data, size_t step, std::string fail = "")
      : data_(std::move(data)), step_(std::max<size_t>(step, 1)), fail_(std::move(fail)) {}

  Result<size_t> Read(std::span<char> buf) override {
    if (pos_ == data_.size() && !fail_.empty()) return Fail(fail_);
    size_t n = std::min({buf.size(), step_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t step_;
  std::string fail_;
  size_t pos_ = 0;
};

}  // namespace zarn::httpx
