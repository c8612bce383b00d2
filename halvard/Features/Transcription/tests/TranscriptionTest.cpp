/*
 * Tests the refusals and the JSON form without any recording or model. The transcribe calls name a
 * file that does not exist, so getting a TranscriptionError shows that the version and locale
 * checks come before the file is opened.
 */
#include <gtest/gtest.h>

#include <platform/json/Encoder.h>

#include "halvard/transcription/SystemVersion.h"
#include "halvard/transcription/Transcription.h"
#include "halvard/transcription/TranscriptionError.h"

namespace halvard::transcription {
namespace {

// The system version is process-wide: each test puts it back.
struct VersionScope {
  explicit VersionScope(SystemVersion v) { SystemVersion::setCurrentForTesting(v); }
  // Runs on early exits too, such as a failed ASSERT, so an old version does not leak into later
  // tests.
  ~VersionScope() { SystemVersion::setCurrentForTesting({26, 0}); }
};

TEST(Transcription, OlderSystemsAnswerPlainlyAndFailBeforeOpeningAFile) {
  // 25.9 has a higher minor than 26.0, which would catch a comparison that let the minor outweigh
  // the major.
  for (SystemVersion older : {SystemVersion{15, 5}, SystemVersion{25, 9}, SystemVersion{12, 0}}) {
    VersionScope scope(older);
    EXPECT_FALSE(Transcription::isSupported());
    EXPECT_TRUE(Transcription::supportedLocales().empty());
    try {
      Transcription::transcribe("/no/such/file.wav", "en_US", std::nullopt, std::nullopt,
                                std::nullopt);
      ADD_FAILURE() << older.major;
    } catch (const TranscriptionError& error) {
      EXPECT_EQ(error.message(), "Speech transcription needs macOS 26 or later");
    }
  }
  VersionScope current({26, 0});
  EXPECT_TRUE(Transcription::isSupported());
  // ASSERT, not EXPECT: the next statement indexes element 0 and must not run on an empty list.
  ASSERT_EQ(Transcription::supportedLocales().size(), 1u);
  EXPECT_EQ(Transcription::supportedLocales()[0],
            (TranscriptionLocale{"en_US", "English (United States)"}));
}

TEST(Transcription, AnUnknownLocaleFailsWithItsIdentifierBeforeAnythingIsRead) {
  // A plausible locale, a path-like string and an empty one are all refused by the table lookup.
  for (const char* id : {"fr_FR", "../../etc/passwd", ""}) {
    try {
      Transcription::transcribe("/no/such/file.wav", id, std::nullopt, std::nullopt, std::nullopt);
      ADD_FAILURE() << id;
    } catch (const TranscriptionError& error) {
      EXPECT_EQ(error.message(), std::string("The speech recognizer does not transcribe ") + id);
      EXPECT_EQ(error.name(), "TranscriptionError");
    }
  }
}

TEST(TranscribedWord, EncodesAllFourKeys) {
  EXPECT_EQ(platform::json::toJSON(TranscribedWord{"go", 0, 0, 0}),
            R"({"word":"go","startMs":0,"endMs":0,"confidence":0})");
}

}  // namespace
}  // namespace halvard::transcription
