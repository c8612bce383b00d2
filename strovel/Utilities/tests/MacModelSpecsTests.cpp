// Which model identifiers are T2 MacBooks, and the lid rule built on it.
#include <gtest/gtest.h>

#include <strovel/Utilities/CaptureUtilities.h>
#include <strovel/Utilities/MacModelSpecs.h>

namespace strovel {
namespace {

// The cases fix the rule by family. MacBookAir counts from 8 and MacBookPro from 15, and a name of
// either family without a readable number still counts. The bare "Mac" family has no such
// threshold: 14,2 is a match while 14,3 and 17,1 are not, so both numbers matter there.
TEST(MacModelSpecsTest, T2MacBooksByIdentifier) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"MacBookAir7,2", false},
      {"MacBookAir8,1", true},
      {"MacBookAir10,1", true},
      {"MacBookPro14,3", false},
      {"MacBookPro15,1", true},
      {"MacBookPro18,3", true},
      {"MacBookAir", true},
      {"MacBookProX", true},
      {"MacBook10,1", false},
      {"Mac14,2", true},
      {"Mac16,1", true},
      {"Mac14,3", false},
      {"Mac13,1", false},
      {"Mac17,1", false},
      {"iMac21,1", false},
      {"Macmini9,1", false},
      {"MacPro7,1", false},
      {std::nullopt, false},
      {"", false},
      {"Standard PC (Q35 + ICH9, 2009)", false},
  };
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(MacModelSpecs::isT2MacBook(id), expected) << id.value_or("(none)");
  }
}

TEST(MacModelSpecsTest, TheLidCutsOffOnlyTheBuiltInMicrophoneOfAT2MacBook) {
  // The FaceTime entry stands second, so a rule that checked the name of the first camera alone
  // would fail the first case.
  const std::vector<LidRuleCamera> suspendedFaceTime{{"USB Camera", "", true},
                                                     {"FaceTime HD Camera", "", true}};
  const std::vector<LidRuleCamera> awakeFaceTime{{"FaceTime HD Camera", "", false}};
  const std::vector<LidRuleCamera> appleOther{{"FaceTime Camera (Built-in)", "Apple Inc.", true}};
  const std::vector<LidRuleCamera> otherMaker{{"FaceTime Camera", "Someone", true}};
  struct Case {
    const char* id;
    bool t2;
    // A pointer into the vectors above, which outlive the table.
    const std::vector<LidRuleCamera>* cameras;
    bool closed;
  };
  // Each false row breaks one condition of the first row: the T2 flag, the suspended state, the
  // maker or the microphone id. An empty maker and "Apple Inc." both pass, "Someone" does not.
  const Case cases[] = {
      {"BuiltInMicrophoneDevice", true, &suspendedFaceTime, true},
      {"BuiltInMicrophoneDevice", false, &suspendedFaceTime, false},
      {"BuiltInMicrophoneDevice", true, &awakeFaceTime, false},
      {"BuiltInMicrophoneDevice", true, &appleOther, true},
      {"BuiltInMicrophoneDevice", true, &otherMaker, false},
      {"alsa_input.usb", true, &suspendedFaceTime, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isLidClosed(c.id, c.t2, *c.cameras), c.closed) << c.id << " " << c.t2;
  }
  // With no cameras there is nothing to infer a closed lid from, so the answer is open.
  EXPECT_FALSE(isLidClosed("BuiltInMicrophoneDevice", true, {}));
}

TEST(MacModelSpecsTest, EnableDALErrorHasItsPlainTextForm) {
  EXPECT_EQ(EnableDALError(-50).plainText(), "EnableDALError(status: -50)");
  EXPECT_EQ(EnableDALError(7).plainText(), "EnableDALError(status: 7)");
}

}  // namespace
}  // namespace strovel
