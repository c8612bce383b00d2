// The personMatte group's system check: an injected older system refuses matteVideo before
// anything is opened; a newer one, or none (Linux), goes on to open the video.
#include <halvard/person_matte/PersonMatte.h>
#include <halvard/person_matte/PersonMatteError.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <test_support/TempDir.h>

namespace halvard::person_matte {
namespace {

TEST(PersonMatteGroup, OlderSystemsAreRefusedBeforeAnythingIsOpened) {
  test_support::TempDir dir("person-matte-group");
  const std::string output = (dir / "out.raw").string();
  struct Case {
    std::optional<PersonMatte::SystemVersion> version;
    bool refused;
  };
  for (const Case& c :
       {Case{PersonMatte::SystemVersion{14, 7}, true},
        Case{PersonMatte::SystemVersion{15, 0}, false}, Case{std::nullopt, false}}) {
    PersonMatte::setSystemVersionForTesting(c.version);
    try {
      PersonMatte::matteVideo((dir / "missing.mp4").string(), (dir / "model").string(), output,
                              std::nullopt, std::nullopt);
      ADD_FAILURE() << "a missing video was matted";
    } catch (const PersonMatteError& error) {
      EXPECT_TRUE(c.refused) << error.message();
      EXPECT_EQ(error.errorCase(), PersonMatteError::Case::unsupportedSystem);
      EXPECT_EQ(error.message(), "The Neural Engine matte needs macOS 15 or newer");
    } catch (const std::exception& error) {
      EXPECT_FALSE(c.refused) << error.what();  // the missing video's own error
    }
    EXPECT_FALSE(std::filesystem::exists(output));
  }
  PersonMatte::setSystemVersionForTesting(std::nullopt);
  EXPECT_FALSE(PersonMatte::isSupported("small"));
  EXPECT_FALSE(PersonMatte::prewarm("small"));
}

}  // namespace
}  // namespace halvard::person_matte
