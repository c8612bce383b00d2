// The model table, the finishes and their names, availability texts and the device record's
// finish rule, as tables of cases.
#include <gtest/gtest.h>

#include <Tarnwell/DeviceAvailability.h>
#include <Tarnwell/DeviceModel.h>
#include <Tarnwell/ExternalDevice.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace tarnwell {
namespace {

using Shape = DeviceModel::Shape;
using Family = DeviceModel::Family;

// For identifiers in the table only, since the result refers to the row found. The identifier is
// added to the failure text.
const DeviceModel& row(const char* id) {
  const DeviceModel* model = DeviceModel::find(id);
  EXPECT_NE(model, nullptr) << id;
  return *model;
}

// The product name drops size and generation, which have fields of their own: "iPad Pro 12.9-inch
// (2nd generation)" gives "iPad Pro", 2 and "12.9". "iPad 2" keeps its number as part of the name
// and has no generation.
TEST(DeviceModelTest, RowsNameTheirModels) {
  struct Case {
    const char* id;
    const char* marketingName;
    const char* productName;
    // Set to 1 for the first model of a line even where the marketing name does not say so, as for
    // iPhone8,4. Empty where the table counts no generations, as for iPad6,3.
    std::optional<int> generation;
    std::optional<std::string> inches;
    Shape shape;
  };
  const Case cases[] = {
      {"iPhone15,2", "iPhone 14 Pro", "iPhone 14 Pro", {}, {}, Shape::iPhoneDynamicIsland},
      {"iPhone14,7", "iPhone 14", "iPhone 14", {}, {}, Shape::iPhoneHomeButtonless},
      {"iPhone8,4", "iPhone SE", "iPhone SE", 1, {}, Shape::iPhoneHomeButton},
      {"iPhone12,8", "iPhone SE (2nd generation)", "iPhone SE", 2, {}, Shape::iPhoneHomeButton},
      {"iPhone14,6", "iPhone SE (3rd generation)", "iPhone SE", 3, {}, Shape::iPhoneHomeButton},
      {"iPhone10,3", "iPhone X", "iPhone X", {}, {}, Shape::iPhoneHomeButtonless},
      {"iPad6,7", "iPad Pro (12.9-inch)", "iPad Pro", 1, "12.9", Shape::iPadHomeButton},
      {"iPad7,1", "iPad Pro 12.9-inch (2nd generation)", "iPad Pro", 2, "12.9",
       Shape::iPadHomeButton},
      {"iPad13,8", "iPad Pro 12.9-inch (5th generation)", "iPad Pro", 5, "12.9",
       Shape::iPadHomeButtonless},
      {"iPad6,3", "iPad Pro (9.7-inch)", "iPad Pro", {}, "9.7", Shape::iPadHomeButton},
      {"iPad8,1", "iPad Pro (11-inch)", "iPad Pro", 1, "11", Shape::iPadHomeButtonless},
      {"iPad2,1", "iPad 2", "iPad 2", {}, {}, Shape::iPadHomeButton},
      {"iPad2,5", "iPad mini", "iPad mini", 1, {}, Shape::iPadHomeButton},
      {"iPad1,1", "iPad", "iPad", 1, {}, Shape::iPadHomeButton},
      {"iPad14,1", "iPad mini (6th generation)", "iPad mini", 6, {}, Shape::iPadHomeButtonless},
      {"iPad13,18", "iPad (10th generation)", "iPad", 10, {}, Shape::iPadHomeButtonless},
      {"iPod9,1", "iPod touch (7th generation)", "iPod touch", 7, {}, Shape::iPhoneHomeButton},
      {"iPod1,1", "iPod touch", "iPod touch", 1, {}, Shape::iPhoneHomeButton},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const DeviceModel& m = row(c.id);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.localizedMarketingName, c.marketingName);
    EXPECT_EQ(m.productName, c.productName);
    EXPECT_EQ(m.generation, c.generation);
    // Turned into an optional text first, so that a missing size and a wrong size both show up as
    // a plain difference.
    EXPECT_EQ(m.inchSize ? std::optional(m.inchSize->text()) : std::nullopt, c.inches);
    EXPECT_EQ(m.shape(), c.shape);
    EXPECT_FALSE(m.isUnknown);
  }
  EXPECT_TRUE(row("iPhone15,2").hasAlwaysOnDisplay());
  EXPECT_FALSE(row("iPhone14,7").hasAlwaysOnDisplay());
  EXPECT_EQ(row("iPhone15,2").pixelSize(), (DeviceModel::PixelSize{1179, 2556}));
  EXPECT_EQ(row("iPhone15,2").scale(), 3);
  EXPECT_EQ(row("iPad13,8").ppi(), 264);
  EXPECT_EQ(row("iPhone15,2").availableFinishes(),
            (std::vector{DeviceFinish::black, DeviceFinish::white, DeviceFinish::yellow,
                         DeviceFinish::purple}));
}

// The counts belong together: 49 + 7 + 81 = 137. Adding a model changes the count of its family
// and both totals, and may move the row checked by index below.
TEST(DeviceModelTest, TableHoldsEveryIdentifierInOrderAndNothingElse) {
  EXPECT_EQ(DeviceModel::allBuiltInDeviceModels().size(), 137u);
  EXPECT_EQ(iPhones().size(), 49u);
  EXPECT_EQ(iPods().size(), 7u);
  EXPECT_EQ(iPads().size(), 81u);
  const auto all = DeviceModel::allDeviceModels();
  ASSERT_EQ(all.size(), 137u);
  EXPECT_EQ(all.front().id, "iPhone1,1");
  // A row in the middle is checked too, since the first and last alone would not notice rows that
  // changed places.
  EXPECT_EQ(all[13].id, "iPhone7,2");
  EXPECT_EQ(all[13].localizedMarketingName, "iPhone 6");
  EXPECT_EQ(all.back().id, "iPad14,6");
  // Lookup takes the identifier exactly as written: a model not in the table, a lower-case letter,
  // a trailing space and an empty text all find nothing.
  for (const char* missing : {"iPhone15,4", "iphone15,2", "iPhone15,2 ", ""}) {
    EXPECT_EQ(DeviceModel::find(missing), nullptr) << missing;
    EXPECT_FALSE(deviceModelID(missing)) << missing;
  }
  DeviceModel copy = row("iPhone15,2");
  EXPECT_EQ(copy, row("iPhone15,2"));
  // The flag alone makes two otherwise equal rows differ, so a fallback row does not equal a
  // built-in one with the same fields.
  copy.isUnknown = true;
  EXPECT_NE(copy, row("iPhone15,2"));
}

// The fallback keeps the identifier it was given and picks name and family from the prefix. The
// prefix is case-sensitive: "iphone15,4" is treated like "Watch6,1" and gets the general iOS name,
// with iPhone as its family.
TEST(DeviceModelTest, FallbackRowsFollowThePrefix) {
  struct Case {
    const char* id;
    const char* name;
    Family family;
  };
  const Case cases[] = {{"iPhone15,4", "iPhone (unknown model)", Family::iPhone},
                        {"iPad16,1", "iPad (unknown model)", Family::iPad},
                        {"iPod10,1", "iPod (unknown model)", Family::iPod},
                        {"Watch6,1", "iOS Device (unknown model)", Family::iPhone},
                        {"iphone15,4", "iOS Device (unknown model)", Family::iPhone},
                        {"", "iOS Device (unknown model)", Family::iPhone}};
  for (const auto& c : cases) {
    const auto m = DeviceModel::genericFallback(c.id);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.localizedMarketingName, c.name);
    EXPECT_EQ(m.productName, c.name);
    EXPECT_TRUE(m.isUnknown);
    EXPECT_EQ(m.family(), c.family) << c.id;
  }
  // An unlisted iPad is given the shape without a home button.
  EXPECT_EQ(DeviceModel::genericFallback("iPad16,1").shape(), Shape::iPadHomeButtonless);
}

// An enum value is written as an object whose single key is its name, with an empty object as the
// value.
TEST(DeviceModelTest, CodesFamiliesAndShapesAsOneKeyObjects) {
  using platform::json::toJSON;
  EXPECT_EQ(toJSON(Shape::iPhoneDynamicIsland), R"({"iPhoneDynamicIsland":{}})");
  EXPECT_EQ(toJSON(Family::iPad), R"({"iPad":{}})");
  // iPad6,3 has no generation, and the key is left out instead of being written as null. The raw
  // strings need the delimiter j because the text itself contains a closing bracket followed by a
  // quote, which would end a plain one.
  EXPECT_EQ(
      toJSON(row("iPad6,3")),
      R"j({"id":"iPad6,3","localizedMarketingName":"iPad Pro (9.7-inch)",)j"
      R"j("productName":"iPad Pro","inchSize":"9.7","isUnknown":false,"modelID":"iPad6,3"})j");
  // Keys that name no shape are ignored, so "other" does not count as a second one.
  EXPECT_EQ(platform::json::fromJSON<Shape>(R"({"iPadHomeButton":{},"other":1})"),
            Shape::iPadHomeButton);
  // Exactly one known key is required; none and two are refused with the same error.
  for (const char* bad : {R"({})", R"({"iPhone":{},"iPad":{}})"}) {
    try {
      platform::json::fromJSON<Family>(bad);
      ADD_FAILURE() << bad;
    } catch (const platform::json::Error& e) {
      EXPECT_EQ(e.kind(), platform::json::Error::Kind::kTypeMismatch);
      EXPECT_NE(std::string(e.what()).find("Invalid number of keys found, expected one."),
                std::string::npos);
    }
  }
}

// A colour code has a meaning only together with a model: "5" is jet black on iPhone8,1, black on
// iPod7,1 and green on iPad13,1. Leading # signs and zeros make no difference in the first four
// cases. The name depends on the model as well, so black is "Space Gray" on iPhone10,1 and
// "Graphite" on iPhone13,3.
TEST(DeviceFinishTest, ColourCodesGiveFinishesAndNames) {
  struct Case {
    const char* model;
    const char* code;
    DeviceFinish finish;
    const char* name;
  };
  const Case cases[] = {
      {"iPhone15,2", "#1", DeviceFinish::black, "Space Black"},
      {"iPhone15,2", "1", DeviceFinish::black, "Space Black"},
      {"iPhone15,2", "##1", DeviceFinish::black, "Space Black"},
      {"iPhone15,2", "01", DeviceFinish::black, "Space Black"},
      {"iPhone10,1", "e1ccb7", DeviceFinish::yellow, "Gold"},
      {"iPhone10,1", "#e1ccb7", DeviceFinish::yellow, "Gold"},
      {"iPhone10,1", "1", DeviceFinish::black, "Space Gray"},
      {"iPhone13,3", "1", DeviceFinish::black, "Graphite"},
      {"iPhone13,2", "6", DeviceFinish::red, "(PRODUCT)RED\xE2\x84\xA2"},
      {"iPhone13,3", "6", DeviceFinish::red, "Red"},
      {"iPhone11,8", "4", DeviceFinish::pink, "Coral"},
      {"iPhone14,5", "4", DeviceFinish::pink, "Pink"},
      {"iPod7,1", "silver", DeviceFinish::black, "Space Gray"},
      {"iPod7,1", "5", DeviceFinish::black, "Space Gray"},
      {"iPhone8,1", "5", DeviceFinish::jetBlack, "Jet Black"},
      {"iPod5,1", "#dadcdb", DeviceFinish::white, "Silver"},
      {"iPad13,1", "5", DeviceFinish::green, "Green"},
      {"iPad8,1", "5", DeviceFinish::jetBlack, "Jet Black"},
      {"iPad13,18", "1", DeviceFinish::white, "Silver"},
      {"iPad13,18", "6", DeviceFinish::white, "Silver"},
      {"iPad13,18", "12", DeviceFinish::green, "Green"},
      {"iPad13,18", "4", DeviceFinish::red, "Red"},
      {"iPad2,5", "2", DeviceFinish::white, "White & Silver"},
      {"iPhone12,1", "", DeviceFinish::black, "Black"},
      {"iPad14,1", "", DeviceFinish::black, "Space Gray"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.code);
    // The finish found here goes into the name lookup below, so a wrong finish usually fails both
    // checks of the case.
    const DeviceFinish finish = deviceFinish(row(c.model), c.code);
    EXPECT_EQ(finish, c.finish);
    EXPECT_EQ(localizedMarketingName(finish, row(c.model)), c.name);
  }
  // Counts bytes, not characters: 12 for "(PRODUCT)RED" and 3 for the trademark sign in UTF-8.
  EXPECT_EQ(std::string(localizedMarketingName(DeviceFinish::red, row("iPhone13,2"))).size(), 15u);
  // Every finish must survive the way to its raw name and back, which also means that no two share
  // a name.
  for (auto finish : kAllDeviceFinishes) EXPECT_EQ(deviceFinish(rawValue(finish)), finish);
  // Raw names are matched exactly, so neither a capital letter nor an underscore is accepted.
  EXPECT_FALSE(deviceFinish(std::string_view("Black")));
  EXPECT_FALSE(deviceFinish(std::string_view("jet_black")));
}

// Five of the states share the status "Unavailable" and differ only in what they suggest. The two
// states without a suggestion are told apart by their status.
TEST(DeviceAvailabilityTest, TextsTellTheStatesApart) {
  using A = DeviceAvailability;
  struct Case {
    A availability;
    const char* name;
    const char* status;
    const char* suggestion;
  };
  const Case cases[] = {
      {A::available, "available", "Available", ""},
      {A::lidClosed, "lidClosed", "Unavailable", "Open lid"},
      {A::notPaired, "notPaired", "Unavailable", "Tap 'Trust' on iPhone"},
      {A::notConnected, "notConnected", "Unavailable", "Connect via cable1"},
      {A::pairedNeedsConnect, "pairedNeedsConnect", "Unavailable", "Connect via cable2"},
      {A::pairedNeedsReconnect, "pairedNeedsReconnect", "Unavailable",
       "Unplug cable, and reconnect again"},
      {A::unknownSuspended, "unknownSuspended", "Unavailable: Suspended", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debugDescription(c.availability), c.name);
    EXPECT_EQ(status(c.availability), c.status);
    EXPECT_EQ(recoverySuggestion(c.availability), c.suggestion);
  }
}

// The enclosure colour comes first: "2" wins over the face's "1" and gives white. When it is
// "unknown" or empty the face decides, so "#e1ccb7" gives yellow. An empty face code still gives
// black, but a missing one gives no finish.
TEST(ExternalDeviceTest, FinishFollowsModelAndColours) {
  struct Case {
    std::optional<std::string> enclosure;
    std::optional<std::string> face;
    const char* model;
    std::optional<DeviceFinish> finish;
  };
  const Case cases[] = {
      {"unknown", "#e1ccb7", "iPhone10,1", DeviceFinish::yellow},
      {"2", "1", "iPhone10,1", DeviceFinish::white},
      {"", "", "iPhone10,1", DeviceFinish::black},
      {"", std::nullopt, "iPhone10,1", std::nullopt},
  };
  for (const auto& c : cases) {
    ExternalDevice device("X", "Y", std::nullopt, DeviceAvailability::unknownSuspended);
    // DeviceColorInfo takes the face first, the reverse of the order in Case. Both are optional
    // strings, so a mix-up would compile.
    device.setColorInfo(DeviceColorInfo{c.face, c.enclosure});
    // Must follow setColorInfo(), because the finish is worked out when the model is set, from the
    // colours known by then.
    device.setModel(row(c.model));
    EXPECT_EQ(device.finish(), c.finish);
  }
  ExternalDevice device("X", "Y", std::nullopt, DeviceAvailability::unknownSuspended);
  // A missing model is written as "nil"; once one is set, its identifier stands there.
  EXPECT_EQ(device.debugDescription(),
            "ExternalDevice[id:X localizedName:Y model:nil availability:unknownSuspended]");
  device.setModel(row("iPhone10,1"));  // no colours yet: no finish
  EXPECT_FALSE(device.finish());
  EXPECT_FALSE(device.localizedFinishMarketingName());
  device.setColorInfo(DeviceColorInfo{"#e1ccb7", "unknown"});
  EXPECT_FALSE(device.finish());  // colours alone derive nothing
  // Setting the same model again is enough to work out the finish from the colours that have
  // arrived since.
  device.setModel(row("iPhone10,1"));
  EXPECT_EQ(device.localizedFinishMarketingName(), "Gold");
  device.setModel(std::nullopt);  // the finish stays; its name needs a model
  EXPECT_EQ(device.finish(), DeviceFinish::yellow);
  EXPECT_FALSE(device.localizedFinishMarketingName());
  device.setModel(row("iPhone15,2"));
  device.setAvailability(DeviceAvailability::available);
  EXPECT_EQ(device.debugDescription(),
            "ExternalDevice[id:X localizedName:Y model:iPhone15,2 availability:available]");
}

// Both subscribers run while the device still returns the old name, so one that needs the new name
// must use the argument it is given.
TEST(ExternalDeviceTest, SubscribersAreToldBeforeTheValueIsStored) {
  ExternalDevice device("X", "Old", std::nullopt, DeviceAvailability::unknownSuspended);
  std::vector<std::string> seen;
  auto a =
      device.objectWillChange.subscribe([&] { seen.push_back("will:" + device.localizedName()); });
  // Records the name passed in, then the name still stored: "New:Old" means the update came before
  // the change.
  auto b = device.localizedNameUpdates.subscribe(
      [&](const std::string& name) { seen.push_back(name + ":" + device.localizedName()); });
  device.setLocalizedName("New");
  // Setting an equal name is announced again, which is why the list ends with "will:New" and
  // "New:New".
  device.setLocalizedName("New");
  EXPECT_EQ(seen, (std::vector<std::string>{"will:Old", "New:Old", "will:New", "New:New"}));
}

}  // namespace
}  // namespace tarnwell
