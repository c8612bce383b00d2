#include <halvard/sensitive_data/FaceFollower.h>

#include <algorithm>

namespace halvard::sensitive_data {

FaceFollower::FaceFollower(Scanner& scanner, const std::vector<Observation>& observations,
                           const ChangeTimeline& timeline, std::vector<int64_t> sampledTimesMs)
    : scanner_(scanner),
      observations_(observations),
      timeline_(timeline),
      sampledTimesMs_(std::move(sampledTimesMs)) {
  for (const Observation& observation : observations_) {
    const bool isSearch = !observation.faceRegion.isNull();
    FaceSearchRecord search{observation.timeMs, observation.faceRegion, {}};
    for (const Finding& finding : observation.findings) {
      if (finding.kind != "face") continue;
      sightings_.push_back({observation.timeMs, finding.rect});
      if (isSearch) search.faces.push_back(finding.rect);
    }
    if (isSearch) searches_.push_back(std::move(search));
  }
  std::stable_sort(sightings_.begin(), sightings_.end(),
                   [](const Sighting& a, const Sighting& b) { return a.timeMs < b.timeMs; });
}

std::vector<FaceTrack> FaceFollower::follow() {
  if (sightings_.empty()) return {};
  return faceSearch().follow(*this);
}

}  // namespace halvard::sensitive_data
