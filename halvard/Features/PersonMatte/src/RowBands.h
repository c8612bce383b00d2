// RowBands: splits the rows of one image pass into bands run on a few threads at once and
// returns when all are done. Internal.
#pragma once

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace halvard::person_matte::detail {

inline void forEachRowBand(int rows, const std::function<void(int, int)>& work) {
  const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
  const int bands = std::min(threads, std::max(rows, 1));
  if (bands <= 1) {
    work(0, rows);
    return;
  }
  std::vector<std::thread> helpers;
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(bands));
  auto band = [&](int index) {
    try {
      work(rows * index / bands, rows * (index + 1) / bands);
    } catch (...) {
      errors[static_cast<std::size_t>(index)] = std::current_exception();
    }
  };
  for (int index = 1; index < bands; ++index) helpers.emplace_back(band, index);
  band(0);
  for (auto& helper : helpers) helper.join();
  for (auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace halvard::person_matte::detail
