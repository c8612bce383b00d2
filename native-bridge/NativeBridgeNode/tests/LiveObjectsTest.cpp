/*
 * Checks that JSON decodes to a picture only when its eight address bytes name an object
 * registered in the shared LiveObjects table. `failure` parses and decodes each message and turns
 * the outcome into text, so an empty string means success. The table outlives each test, so a test
 * that adds objects must remove them again.
 */
#include <native_bridge_node/LiveObjects.h>
#include <native_bridge_node/ObjectiveCObject.h>

#include <cstring>

#include <gtest/gtest.h>

#include <platform/json/Decoder.h>
#include <platform/json/Error.h>
#include <platform/json/Parser.h>

#include <native_bridge/Bytes.h>

namespace {

using native_bridge_node::LiveObject;
using native_bridge_node::LiveObjects;
using native_bridge_node::ObjectiveCObject;

struct Picture : LiveObject {
  static constexpr std::string_view kRuntimeClassName = "NSImage";
  std::string runtimeClassName() const override { return "NSImage"; }
};
// Registered like a Picture but of another class, so its address is known and decoding it as a
// Picture must still fail.
struct Colour : LiveObject {
  std::string runtimeClassName() const override { return "NSColor"; }
};

// Does not check the length, which lets the cases below send seven or nine bytes.
std::string wire(const std::vector<std::uint8_t>& bytes) {
  return R"(["$$tellaric:ObjectiveCObject",["$$tellaric:bytes",")" +
         native_bridge::base64Encode(bytes.data(), bytes.size()) + "\"]]";
}

// Copies the address in the machine's own byte order.
std::vector<std::uint8_t> addressBytes(std::uint64_t address) {
  std::vector<std::uint8_t> bytes(8);
  std::memcpy(bytes.data(), &address, 8);
  return bytes;
}

// The description of the decoding failure, or "" when it decodes.
std::string failure(const std::string& json, std::shared_ptr<Picture>* decoded = nullptr) {
  // Parsing stays outside the try, so malformed JSON throws out of here instead of being returned
  // as a decoding failure.
  auto value = platform::json::parse(json);
  platform::json::DecodeOptions options;
  try {
    auto out = platform::json::Decoder(value, options).decode<ObjectiveCObject<Picture>>();
    if (decoded) *decoded = out.object;
    return "";
  } catch (const platform::json::Error& error) {
    return error.context().debugDescription;
  }
}

TEST(ObjectiveCObject, AddressesAreLookedUpNeverRead) {
  auto picture = std::make_shared<Picture>();
  auto colour = std::make_shared<Colour>();
  std::uint64_t pictureAddress = LiveObjects::shared().add(picture);
  std::uint64_t colourAddress = LiveObjects::shared().add(colour);
  EXPECT_EQ(LiveObjects::shared().add(picture), pictureAddress);

  std::shared_ptr<Picture> decoded;
  EXPECT_EQ(failure(wire(addressBytes(pictureAddress)), &decoded), "");
  EXPECT_EQ(decoded, picture);

  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string description;
  };
  // Differs from the good address only in length, so the length alone must cause the failure.
  std::vector<std::uint8_t> seven = addressBytes(pictureAddress);
  seven.pop_back();
  std::vector<std::uint8_t> nine = addressBytes(pictureAddress);
  nine.push_back(0);
  const Case cases[] = {
      {seven, "The NSImage has no address"},
      {nine, "The NSImage has no address"},
      {addressBytes(0), "The NSImage has no address"},
      {addressBytes(colourAddress), "Not an NSImage"},
      {addressBytes(pictureAddress + 8), "Not an NSImage"},  // inside no object it holds
      {addressBytes(0x4141414141414141), "Not an NSImage"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(wire(c.bytes)), c.description);

  // `picture` still owns the object here, so the later failure comes from the table entry being
  // gone, not from the object's memory.
  EXPECT_TRUE(LiveObjects::shared().remove(pictureAddress));
  EXPECT_FALSE(LiveObjects::shared().remove(pictureAddress));
  EXPECT_EQ(failure(wire(addressBytes(pictureAddress))), "Not an NSImage");  // released
  LiveObjects::shared().remove(colourAddress);
}

TEST(ObjectiveCObject, OtherTagsAndBadBase64Fail) {
  // Twelve base64 characters with one pad make eight bytes, so only the outer tag is wrong.
  EXPECT_EQ(failure(R"(["$$tellaric:SurfaceHandle",["$$tellaric:bytes","AAAAAAAAAAE="]])"),
            "Expected a $$tellaric:ObjectiveCObject value, got $$tellaric:SurfaceHandle");
  EXPECT_EQ(failure(R"(["$$tellaric:ObjectiveCObject",["$$tellaric:bytes","!!"]])"),
            "Invalid base64");
}

}  // namespace
