/*
 * Exercises the locale table, the model install and the recognizer against the real pocketsphinx
 * model and a recorded sentence, so both must be present on the machine. The install tests work in
 * temporary folders and check what is left there after success, cancellation, a missing source and
 * simultaneous installs. The recognizer tests cover word clean-up, a full decode from an installed
 * copy, construction on several threads, and quiet input.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <test_support/TempDir.h>

#include "platform/speech/SimulatedModelInventory.h"
#include "platform/speech/SpeechError.h"
#include "platform/speech/SpeechLocales.h"
#include "platform/speech/SpeechRecognizer.h"

namespace platform::speech {
namespace {

// "go forward ten meters", 16 kHz 16-bit mono, from pocketsphinx-testdata.
constexpr const char* kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";

// Joins byte pairs with the low byte first: 0x00 0x40 becomes 0x4000, which is 16384, or 0.5 as a
// float. An odd last byte would be dropped by the division.
std::vector<float> goForward() {
  const std::vector<std::uint8_t> bytes = test_support::readFileBytes(kGoForward);
  std::vector<float> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    int16_t v = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                     (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    samples[i] = v / 32768.0f;
  }
  return samples;
}

TEST(SpeechLocales, OnlyExactTableEntriesAreFound) {
  ASSERT_TRUE(speechLocale("en_US"));
  EXPECT_EQ(speechLocale("en_US")->modelName, "en-us");
  // Near misses in case or separator must fail as well as path-like strings, since the identifier
  // is matched whole.
  for (const char* id : {"fr_FR", "en-US", "en_us", "", "en_US/../../etc", "../en_US"}) {
    EXPECT_FALSE(speechLocale(id)) << id;
  }
}

TEST(SpeechRecognizer, DecodedWordsLoseFillersAndPronunciationMarks) {
  const std::pair<const char*, const char*> cases[] = {
      {"go", "go"},  {"forward(2)", "forward"}, {"<s>", ""},   {"</s>", ""},
      {"<sil>", ""}, {"[NOISE]", ""},           {"+SPN+", ""}, {"", ""},
  };
  for (auto [decoded, word] : cases) EXPECT_EQ(SpeechRecognizer::wordText(decoded), word);
}

TEST(SimulatedModelInventory, InstallsThePackagedModelIntoAnEmptyFolderWithProgressByBytes) {
  test_support::TempDir dir("speech-models");
  // The "models" folder does not exist yet, so the install has to create it.
  SimulatedModelInventory inventory(dir / "models");
  const SpeechLocale locale = *speechLocale("en_US");
  EXPECT_FALSE(inventory.isInstalled(locale));
  std::vector<double> progress;
  inventory.install(
      locale, [&](double v) { progress.push_back(v); }, [] { return false; });
  EXPECT_TRUE(inventory.isInstalled(locale));
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 1);
  // Equal neighbours are allowed; the byte count behind the values only grows.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
  // The folder name appears twice in this path: once as the installed model's folder, once as the
  // acoustic model inside it.
  EXPECT_TRUE(std::filesystem::is_regular_file(inventory.modelPath(locale) / "en-us" / "mdef"));

  // The installed copy recognises the test sentence, words timed in order.
  SpeechRecognizer recognizer(inventory.modelPath(locale), locale.modelName);
  std::vector<RecognizedWord> words;
  auto collect = [&](const std::vector<RecognizedWord>& u) {
    EXPECT_FALSE(u.empty());
    words.insert(words.end(), u.begin(), u.end());
  };
  recognizer.add(goForward(), collect);
  // Without this call an utterance not yet followed by half a second of silence would stay open
  // and its words would be missing.
  recognizer.finish(collect);
  std::vector<std::string> text;
  for (const auto& w : words) text.push_back(w.word);
  EXPECT_EQ(text, (std::vector<std::string>{"go", "forward", "ten", "meters"}));
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_LT(words[i].startMs, words[i].endMs);
    EXPECT_GE(words[i].confidence, 0);
    EXPECT_LE(words[i].confidence, 1);
    if (i > 0) {
      // Equality is allowed because a word's end is the start of the frame after it, where the
      // next word may begin.
      EXPECT_GE(words[i].startMs, words[i - 1].endMs);
    }
  }
}

TEST(SimulatedModelInventory, ACancelledOrImpossibleInstallLeavesNothing) {
  test_support::TempDir dir("speech-models");
  SimulatedModelInventory inventory(dir.path());
  const SpeechLocale locale = *speechLocale("en_US");
  // The cancel check comes before the first read, when the temporary folder already exists, so
  // this also proves that it is removed.
  EXPECT_THROW(inventory.install(
                   locale, [](double) {}, [] { return true; }),
               SpeechError);
  EXPECT_FALSE(inventory.isInstalled(locale));
  // is_empty counts dot-named entries too, so a leftover hidden build folder would fail this.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  SpeechLocale missing = locale;
  missing.packagedModelPath = (dir / "nowhere").string();
  // A missing source is found before anything is created. The empty cancel function is allowed, as
  // install tests it before calling it.
  EXPECT_THROW(inventory.install(missing, [](double) {}, {}), SpeechError);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Installs of one locale at once, as transcriptions started together make them: each succeeds,
// the first whole model stays in place, and nothing else is left in the folder.
TEST(SimulatedModelInventory, InstallsAtOnceLeaveOneWholeModel) {
  test_support::TempDir dir("speech-models");
  SimulatedModelInventory inventory(dir.path());
  const SpeechLocale locale = *speechLocale("en_US");
  std::vector<std::string> failures(4);
  std::vector<std::thread> installs;
  // Each thread writes only its own string, and the vector keeps its size while they run, so the
  // references stay valid without a lock.
  for (std::string& failure : failures) {
    installs.emplace_back([&] {
      try {
        inventory.install(locale, [](double) {}, {});
      } catch (const SpeechError& error) {
        failure = error.what();
      }
    });
  }
  for (std::thread& install : installs) install.join();
  // An install that loses the race must still return normally, so all four strings stay empty.
  EXPECT_EQ(failures, std::vector<std::string>(4));
  EXPECT_TRUE(inventory.isInstalled(locale));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // The listing includes hidden names, so a remaining ".installing" or ".removing" folder would
  // show up here.
  EXPECT_EQ(names, std::vector<std::string>{locale.modelName});
}

// Recognizers made at once on several threads, as transcriptions in one process make them: each
// is made. (Each decoder used to open its own log file, closing the one the others wrote to, and
// the threads hung in the C library's stream locks.)
TEST(SpeechRecognizer, RecognizersMadeAtOnceAreEachMade) {
  const SpeechLocale locale = *speechLocale("en_US");
  constexpr int kThreads = 6;
  constexpr int kRounds = 4;
  std::atomic<int> made = 0;
  std::promise<void> allMade;
  // The rounds run on a thread of their own because join has no time limit; the promise lets the
  // test wait with one.
  std::thread rounds([&] {
    for (int round = 0; round < kRounds; ++round) {
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
          // Six threads build a decoder at about the same time, four times over, which makes 24 in
          // all.
          SpeechRecognizer recognizer(locale.packagedModelPath, locale.modelName);
          ++made;
        });
      }
      for (std::thread& thread : threads) thread.join();
    }
    allMade.set_value();
  });
  if (allMade.get_future().wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    // The threads are stuck for good: nothing can end them but the end of the process.
    std::fprintf(stderr, "recognizers made at once hang: %d of %d made\n", made.load(),
                 kThreads * kRounds);
    // _Exit runs no destructors. Returning instead would destroy the still joinable `rounds`,
    // which calls std::terminate.
    std::_Exit(1);
  }
  rounds.join();
  EXPECT_EQ(made, kThreads * kRounds);
}

TEST(SpeechRecognizer, SilenceAndSoftNoiseMakeNoUtterance) {
  const SpeechLocale locale = *speechLocale("en_US");
  SpeechRecognizer recognizer(locale.packagedModelPath, locale.modelName);
  int utterances = 0;
  std::vector<float> quiet(16000 * 2, 0.0f);
  // The samples become 33 and -16 after conversion, an RMS of about 0.0006, well under the 0.004
  // limit. All 200 frames therefore count as silent and no utterance is started.
  for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = (i % 7 == 0) ? 0.001f : -0.0005f;
  recognizer.add(quiet, [&](const auto&) { ++utterances; });
  recognizer.finish([&](const auto&) { ++utterances; });
  EXPECT_EQ(utterances, 0);
  // An empty folder holds none of the model's files, so construction itself must throw.
  test_support::TempDir empty("speech-model");
  EXPECT_THROW(SpeechRecognizer(empty.path(), "en-us"), SpeechError);
}

}  // namespace
}  // namespace platform::speech
