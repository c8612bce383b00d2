/*
 * Holds the state of one device and announces changes before it stores them. The setters here
 * signal objectWillChange, then send the new value on the field's own stream, and write the member
 * last, so the member still holds the old value during both sends.
 */
#include <Tarnwell/ExternalDevice.h>

namespace tarnwell {

ExternalDevice::ExternalDevice(std::string id, std::string localizedName,
                               std::optional<DeviceModel> model, DeviceAvailability availability)
    : id_(std::move(id)),
      localizedName_(std::move(localizedName)),
      model_(std::move(model)),
      availability_(availability) {}

void ExternalDevice::setLocalizedName(std::string name) {
  objectWillChange.send();
  localizedNameUpdates.send(name);
  localizedName_ = std::move(name);
}

void ExternalDevice::setModel(std::optional<DeviceModel> model) {
  // The new model is passed in because model_ still holds the old one. A changed finish is
  // therefore announced before the model is.
  updateFinish(model, colorInfo_ ? colorInfo_->enclosureColor : std::nullopt,
               colorInfo_ ? colorInfo_->faceColor : std::nullopt);
  objectWillChange.send();
  modelUpdates.send(model);
  model_ = std::move(model);
}

void ExternalDevice::setAvailability(DeviceAvailability availability) {
  objectWillChange.send();
  availabilityUpdates.send(availability);
  availability_ = availability;
}

void ExternalDevice::setFinish(std::optional<DeviceFinish> finish) {
  objectWillChange.send();
  finishUpdates.send(finish);
  finish_ = finish;
}

void ExternalDevice::updateFinish(const std::optional<DeviceModel>& model,
                                  const std::optional<std::string>& enclosureColor,
                                  const std::optional<std::string>& faceColor) {
  if (!model) return;
  std::optional<std::string> code;
  // An enclosure code that is absent, empty or "unknown" gives way to the face code. With neither,
  // or without a model, the current finish is left as it is.
  if (enclosureColor && !enclosureColor->empty() && *enclosureColor != "unknown") {
    code = enclosureColor;
  } else if (faceColor) {
    code = faceColor;
  }
  if (!code) return;
  setFinish(deviceFinish(*model, *code));
}

std::optional<std::string> ExternalDevice::localizedFinishMarketingName() const {
  if (!model_ || !finish_) return std::nullopt;
  return std::string(localizedMarketingName(*finish_, *model_));
}

std::string ExternalDevice::debugDescription() const {
  return "ExternalDevice[id:" + id_ + " localizedName:" + localizedName_ +
         " model:" + (model_ ? model_->id : std::string("nil")) +
         " availability:" + std::string(tarnwell::debugDescription(availability_)) + "]";
}

}  // namespace tarnwell
