/*
 * Lets callers that ask for the same pixels at the same time share one reading. The first caller
 * of begin gets a ticket and must do the reading; a later caller with equal images gets nothing
 * back, and its follower waits in the entry. finish takes the entry out and hands the reading to
 * the waiting followers, so a ticket that is never finished leaves them waiting.
 */
#include <halvard/sensitive_data/SharedReads.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace halvard::sensitive_data {

namespace {

size_t hashOf(const GrayImage& image) {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(image.data()), image.bytes->size()));
}

bool samePixels(const GrayImage& a, const GrayImage& b) {
  return a.widthPx == b.widthPx && a.heightPx == b.heightPx && a.originPx == b.originPx &&
         (a.bytes == b.bytes || *a.bytes == *b.bytes);
}

}  // namespace

struct SharedReads::Entry {
  size_t hash = 0;
  GrayImage image;
  std::optional<GrayImage> faces;
  std::vector<Follower> followers;
};

std::optional<SharedReads::Ticket> SharedReads::begin(const GrayImage& image,
                                                      const std::optional<GrayImage>& faces,
                                                      Follower follower) {
  // The hash is a quick filter; entries with an equal hash still go through samePixels, which also
  // compares size and origin.
  const size_t hash = hashOf(image) ^ (faces ? hashOf(*faces) * 31 : 0);
  std::lock_guard hold(lock_);
  for (const Ticket& entry : inFlight_) {
    if (entry->hash != hash || !samePixels(entry->image, image) ||
        entry->faces.has_value() != faces.has_value() ||
        (faces && !samePixels(*entry->faces, *faces))) {
      continue;
    }
    entry->followers.push_back(std::move(follower));
    return std::nullopt;
  }
  auto entry = std::make_shared<Entry>(Entry{hash, image, faces, {}});
  inFlight_.push_back(entry);
  return entry;
}

void SharedReads::finish(const Ticket& ticket, const RegionReading& reading) {
  std::vector<Follower> followers;
  {
    std::lock_guard hold(lock_);
    inFlight_.erase(std::remove(inFlight_.begin(), inFlight_.end(), ticket), inFlight_.end());
    followers = std::move(ticket->followers);
  }
  // Called after the lock is released, so a follower that calls begin again does not meet a lock
  // held by its own thread.
  for (const Follower& follower : followers) follower(reading);
}

}  // namespace halvard::sensitive_data
