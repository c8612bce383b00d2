// IncompleteCleanup: a clean-up that lost some of its sessions: the recorder's entry with the
// sessions it kept, and the failure that cost it the others.
#pragma once

#include <exception>
#include <string>

#include <strovel/Output/Metadata.h>

namespace strovel::compat {

// Thrown by a recorder's cleanup() in place of returning its entry: the conductor lists the
// entry in "metadata.json" and still counts the clean-up as failed.
class IncompleteCleanup : public std::exception {
 public:
  IncompleteCleanup(Metadata::RecorderOutput output, std::exception_ptr failure);

  const Metadata::RecorderOutput& output() const { return output_; }
  const std::exception_ptr& failure() const { return failure_; }
  // The failure's description.
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Metadata::RecorderOutput output_;
  std::exception_ptr failure_;
  std::string description_;
};

// `output`, or, when `failure` is set, IncompleteCleanup thrown with both.
Metadata::RecorderOutput cleanupResult(Metadata::RecorderOutput output, std::exception_ptr failure);

}  // namespace strovel::compat
