// SharedReads: the text reads in flight, by their pixels, so that a read of pixels already being
// read takes that read's answer instead of a text-reading worker of its own.
#pragma once

#include <halvard/sensitive_data/GrayImage.h>
#include <halvard/sensitive_data/TextReading.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace halvard::sensitive_data {

class SharedReads {
 public:
  // Gets the answer of a read that joined another.
  using Follower = std::function<void(const RegionReading&)>;
  struct Entry;
  using Ticket = std::shared_ptr<Entry>;

  // When a read of the same place, pixels and face pixels is in flight, `follower` joins it and
  // the result is none: the read is not to be made. Otherwise the read is in flight from now on
  // and its ticket is returned; the reader hands its answer to `finish`.
  std::optional<Ticket> begin(const GrayImage& image, const std::optional<GrayImage>& faces,
                              Follower follower);
  // Ends the read of `ticket`: later reads of its pixels are made again, and every read that
  // joined it gets `reading`, in the order they joined, on this thread.
  void finish(const Ticket& ticket, const RegionReading& reading);

 private:
  std::mutex lock_;
  std::vector<Ticket> inFlight_;
};

}  // namespace halvard::sensitive_data
