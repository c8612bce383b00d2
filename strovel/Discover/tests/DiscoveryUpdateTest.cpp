// The document's records: which kit devices it shows and how, its key order and forms, and the
// device records' decoding.
#include <gtest/gtest.h>

#include <strovel/Discover/DiscoveryUpdate.h>

namespace strovel {
namespace {

using tarnwell::DeviceAvailability;

// Builds a device with just the fields a case needs. The model must be an identifier that
// DeviceModel::find knows, because its result is dereferenced at once.
tarnwell::ExternalDeviceSnapshot kitDevice(const std::string& id, DeviceAvailability availability,
                                           const char* model = nullptr,
                                           std::optional<tarnwell::DeviceFinish> finish = {}) {
  tarnwell::ExternalDeviceSnapshot d;
  d.id = id;
  d.localizedName = "Name " + id;
  d.availability = availability;
  if (model) d.model = *tarnwell::DeviceModel::find(model);
  d.finish = finish;
  // The finish's marketing name depends on the model too, so a device with only one of the two,
  // such as c below, gets none.
  if (d.model && d.finish) {
    d.localizedFinishMarketingName = std::string(localizedMarketingName(*d.finish, *d.model));
  }
  return d;
}

// Seven devices with seven different availabilities go in, and only a, b and c come out, in their
// order. The kit's states are also renamed for the user: notPaired becomes tapTrustOnDevice and
// pairedNeedsReconnect becomes reconnectCable.
TEST(DiscoveryUpdateTest, ShowsOnlyDevicesThatCanBeRecordedOrMendedAndTheirNames) {
  const auto shown = discoveredExternalDevices({
      kitDevice("a", DeviceAvailability::available, "iPhone15,2", tarnwell::DeviceFinish::black),
      kitDevice("b", DeviceAvailability::notPaired, "iPhone14,7"),
      kitDevice("c", DeviceAvailability::pairedNeedsReconnect, nullptr,
                tarnwell::DeviceFinish::red),
      kitDevice("d", DeviceAvailability::lidClosed),
      kitDevice("e", DeviceAvailability::notConnected),
      kitDevice("f", DeviceAvailability::pairedNeedsConnect),
      kitDevice("g", DeviceAvailability::unknownSuspended),
  });
  ASSERT_EQ(shown.size(), 3u);
  // The whole text is compared, which fixes the key order of the compact form. It is not
  // alphabetical: name comes before deviceID.
  EXPECT_EQ(platform::json::toJSON(shown[0]),
            R"({"name":"Name a","deviceID":"a","modelID":"iPhone15,2","availability":"available",)"
            R"("finish":"black","modelMarketingName":"iPhone 14 Pro",)"
            R"("modelFinishMarketingName":"Space Black"})");
  EXPECT_EQ(platform::json::toJSON(shown[1]),
            R"({"name":"Name b","deviceID":"b","modelID":"iPhone14,7",)"
            R"("availability":"tapTrustOnDevice","modelMarketingName":"iPhone 14"})");
  // Values the device lacks leave no key behind: without a model, both the identifier and the
  // marketing names are missing.
  EXPECT_EQ(platform::json::toJSON(shown[2]),
            R"({"name":"Name c","deviceID":"c","availability":"reconnectCable","finish":"red"})");
}

TEST(DiscoveryUpdateTest, OnceFormSortsKeysAndEscapesSlashes) {
  DiscoveryUpdate update;
  update.externalDevicesError = "EnableDALError(status: -50)";
  // The slashes in the name and in the identifier show that escaping applies to each string value.
  update.microphones = {{"Mic A/B", "source/1", true, false}};
  platform::json::EncodeOptions options;
  options.output.prettyPrinted = true;
  options.output.sortedKeys = true;
  // Empty lists are still written, as [] on the line of their key, so a reader can count on the
  // key being there.
  EXPECT_EQ(platform::json::toJSON(update, options),
            "{\n"
            "  \"cameras\" : [],\n"
            "  \"displays\" : [],\n"
            "  \"externalDevices\" : [],\n"
            "  \"externalDevicesError\" : \"EnableDALError(status: -50)\",\n"
            "  \"microphones\" : [\n"
            "    {\n"
            "      \"deviceID\" : \"source\\/1\",\n"
            "      \"isDefault\" : true,\n"
            "      \"name\" : \"Mic A\\/B\",\n"
            "      \"warningLidClosed\" : false\n"
            "    }\n"
            "  ],\n"
            "  \"strovel\" : true\n"
            "}");
  // Once reset, the error's key disappears altogether instead of appearing as null.
  update.externalDevicesError.reset();
  EXPECT_EQ(platform::json::toJSON(update).find("externalDevicesError"), std::string::npos);
}

TEST(DiscoveryUpdateTest, DeviceRecordsNeedEveryKey) {
  using platform::json::fromJSON;
  const auto camera = fromJSON<DeviceDiscovery::VideoDevice>(
      R"({"name":"C","deviceID":"c","isDefault":true,"isActive":false})");
  EXPECT_EQ(camera, (DeviceDiscovery::VideoDevice{"C", "c", true, false}));
  // Each text leaves out exactly one key, in turn name, deviceID, isActive and isDefault, so a key
  // that became optional would show up as a missing exception.
  for (const char* text : {R"({"deviceID":"c","isDefault":true,"isActive":false})",
                           R"({"name":"C","isDefault":true,"isActive":false})",
                           R"({"name":"C","deviceID":"c","isActive":false})",
                           R"({"name":"C","deviceID":"c","isDefault":true})"}) {
    EXPECT_THROW(fromJSON<DeviceDiscovery::VideoDevice>(text), platform::json::Error) << text;
  }
  // The key left out here is warningLidClosed; in the muxed record below it is deviceID.
  EXPECT_THROW(fromJSON<DeviceDiscovery::AudioDevice>(R"({"name":"M","deviceID":"m",)"
                                                      R"("isDefault":false})"),
               platform::json::Error);
  EXPECT_THROW(fromJSON<DeviceDiscovery::MuxedDevice>(R"({"name":"X","isDefault":false})"),
               platform::json::Error);
}

}  // namespace
}  // namespace strovel
