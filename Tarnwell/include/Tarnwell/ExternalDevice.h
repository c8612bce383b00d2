// ExternalDevice: one attached iPhone, iPad or iPod touch as a shared, observable record whose
// finish follows its model and colours.
#pragma once

#include <optional>
#include <string>

#include <Tarnwell/DeviceAvailability.h>
#include <Tarnwell/DeviceFinish.h>
#include <Tarnwell/DeviceModel.h>
#include <platform/concurrency/Observation.h>

namespace tarnwell {

// The two colour codes a device reports ("DeviceColor", "DeviceEnclosureColor").
struct DeviceColorInfo {
  std::optional<std::string> faceColor;
  std::optional<std::string> enclosureColor;
  bool operator==(const DeviceColorInfo&) const = default;
};

// Every assignment to an observable field (localizedName, model, availability, finish), also of
// an equal value, first sends objectWillChange, then the field's own stream, and only then
// stores the value: a subscriber that reads the field while it is told sees the old value.
//
// Threads: no lock of its own; its owner changes it on one thread (the discovery's run loop),
// and the signals run on that thread.
class ExternalDevice {
 public:
  // Stores `model` without deriving a finish; colorInfo and finish start absent.
  ExternalDevice(std::string id, std::string localizedName, std::optional<DeviceModel> model,
                 DeviceAvailability availability);

  const std::string& id() const { return id_; }

  const std::optional<DeviceColorInfo>& colorInfo() const { return colorInfo_; }
  // A plain field: derives nothing.
  void setColorInfo(std::optional<DeviceColorInfo> colorInfo) { colorInfo_ = std::move(colorInfo); }

  const std::string& localizedName() const { return localizedName_; }
  void setLocalizedName(std::string name);
  const std::optional<DeviceModel>& model() const { return model_; }
  // Re-derives the finish from the new model and colorInfo first (when the model is present and
  // a colour code is usable), then stores the model.
  void setModel(std::optional<DeviceModel> model);
  DeviceAvailability availability() const { return availability_; }
  void setAvailability(DeviceAvailability availability);
  const std::optional<DeviceFinish>& finish() const { return finish_; }
  void setFinish(std::optional<DeviceFinish> finish);

  // The finish's name for the model; present only when both are.
  std::optional<std::string> localizedFinishMarketingName() const;

  // "ExternalDevice[id:X localizedName:Y model:iPhone15,2 availability:available]".
  std::string debugDescription() const;

  platform::concurrency::Signal<> objectWillChange;
  platform::concurrency::Signal<std::string> localizedNameUpdates;
  platform::concurrency::Signal<std::optional<DeviceModel>> modelUpdates;
  platform::concurrency::Signal<DeviceAvailability> availabilityUpdates;
  platform::concurrency::Signal<std::optional<DeviceFinish>> finishUpdates;

 private:
  void updateFinish(const std::optional<DeviceModel>& model,
                    const std::optional<std::string>& enclosureColor,
                    const std::optional<std::string>& faceColor);

  std::optional<DeviceColorInfo> colorInfo_;
  std::string id_;
  std::string localizedName_;
  std::optional<DeviceModel> model_;
  DeviceAvailability availability_;
  std::optional<DeviceFinish> finish_;
};

}  // namespace tarnwell
