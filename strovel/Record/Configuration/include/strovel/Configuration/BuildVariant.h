// BuildVariant: which of the recorder's two builds this process is, `strovel` or its older
// form `strovel-compat`; the records that differ between them read and write the form of the
// running build.
#pragma once

namespace strovel {

enum class BuildVariant {
  current,  // strovel
  older,    // strovel-compat: no focus channel, the older webcam and display options, and
            // "metadata.json" written once, without "state"
};

// The build's variant; `current` unless the program set another before it read anything.
BuildVariant buildVariant();
// Called once by the program's main() before any record is read or written (and by tests).
void setBuildVariant(BuildVariant variant);
inline bool isOlderBuild() { return buildVariant() == BuildVariant::older; }

// For tests: the variant while the object lives, the earlier one afterwards.
class ScopedBuildVariant {
 public:
  explicit ScopedBuildVariant(BuildVariant variant) : previous_(buildVariant()) {
    setBuildVariant(variant);
  }
  ~ScopedBuildVariant() { setBuildVariant(previous_); }
  ScopedBuildVariant(const ScopedBuildVariant&) = delete;
  ScopedBuildVariant& operator=(const ScopedBuildVariant&) = delete;

 private:
  BuildVariant previous_;
};

}  // namespace strovel
