// DeviceFinish: the nine generic finishes of a mobile device, derived from its colour code, and
// their marketing names per model.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

struct DeviceModel;

enum class DeviceFinish { black, blue, green, jetBlack, pink, purple, red, white, yellow };

inline constexpr std::array<DeviceFinish, 9> kAllDeviceFinishes{
    DeviceFinish::black,    DeviceFinish::blue,  DeviceFinish::green,
    DeviceFinish::jetBlack, DeviceFinish::pink,  DeviceFinish::purple,
    DeviceFinish::red,      DeviceFinish::white, DeviceFinish::yellow};

// "black", "blue", "green", "jetBlack", "pink", "purple", "red", "white", "yellow".
std::string_view rawValue(DeviceFinish finish);
// Exactly one of the nine raw values (case-sensitive), or none.
std::optional<DeviceFinish> deviceFinish(std::string_view rawValue);

// The finish of `model` for a colour code as the device reports it ("1", "#e1ccb7"): the model's
// colour tables first (iPod touch; iPad (10th generation); the coloured iPads), then the regular
// table; black when no table lists the code.
DeviceFinish deviceFinish(const DeviceModel& model, std::string_view enclosureID);

// The name the finish was sold under for `model` ("Space Black" for black on an iPhone 14 Pro).
std::string_view localizedMarketingName(DeviceFinish finish, const DeviceModel& model);

}  // namespace tarnwell
