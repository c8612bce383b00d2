#include "halvard/audio_composition/JoinedVideoTrack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halvard/audio_composition/AudioCompositionError.h"

namespace halvard::audio_composition {
namespace {

using platform::media::FormatDescription;
using Bytes = std::vector<uint8_t>;

// An AVCDecoderConfigurationRecord (Baseline profile: no trailing extension fields).
Bytes avcC(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps) {
  Bytes out{1, 66, 0xc0, 30, 0xff, static_cast<uint8_t>(0xe0 | sps.size())};
  auto put = [&](const Bytes& unit) {
    out.push_back(static_cast<uint8_t>(unit.size() >> 8));
    out.push_back(static_cast<uint8_t>(unit.size()));
    out.insert(out.end(), unit.begin(), unit.end());
  };
  for (const auto& unit : sps) put(unit);
  out.push_back(static_cast<uint8_t>(pps.size()));
  for (const auto& unit : pps) put(unit);
  return out;
}

FormatPtr h264(const Bytes& extradata, int width = 1280, int height = 720) {
  return FormatDescription::makeVideo("h264", width, height, extradata);
}

// seq_parameter_set_id 0 ("1") and 1 ("010") after profile, flags and level.
const Bytes kSps0{0x67, 66, 0xc0, 30, 0x80};
const Bytes kSps1{0x67, 66, 0xc0, 30, 0x40};
// pic_parameter_set_id 0 and 1, then sps id 0; kPps0b is another PPS 0 (other flags).
const Bytes kPps0{0x68, 0xce, 0x3c, 0x80};
const Bytes kPps0b{0x68, 0xcb, 0x83, 0xcb, 0x20};
const Bytes kPps1{0x68, 0x5c, 0x3c, 0x80};

std::string muxFailure(const std::function<void()>& body) {
  try {
    body();
  } catch (const AudioCompositionError& error) {
    EXPECT_EQ(error.kind(), AudioCompositionError::Kind::muxFailed);
    return error.detail();
  }
  return "(no error)";
}

TEST(FirstExpGolomb, ReadsAfterTheSkippedBytesWithEmulationPreventionRemoved) {
  const struct {
    Bytes nal;
    size_t skip;
    std::optional<uint32_t> value;
  } cases[] = {
      {{0x68, 0x80}, 1, 0},
      {{0x68, 0x40}, 1, 1},
      {{0x68, 0x28}, 1, 4},                // 00101
      {{0x67, 66, 0xc0, 30, 0x38}, 4, 6},  // 00111
      // 31 zeros, a one and 31 ones: the largest value; the 3 after two zeros is not data.
      {{0x68, 0x00, 0x00, 0x03, 0x00, 0x01, 0xff, 0xff, 0xff, 0xff}, 1, 4294967294u},
      // 32 zero bits lead.
      {{0x68, 0x00, 0x00, 0x00, 0x00, 0x80}, 1, std::nullopt},
      // The zero after a removed 3 counts again: 00 00 03 00 00 03 80 is 00 00 00 00 80.
      {{0x68, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x80}, 1, std::nullopt},
      // A 3 with nothing after it ends the unit; the bits run out.
      {{0x68, 0x00, 0x00, 0x03}, 1, std::nullopt},
      {{0x68, 0x08}, 1, std::nullopt},  // 00001000: the suffix runs out
      {{0x68}, 1, std::nullopt},
      {{0x68}, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstExpGolomb(c.nal, c.skip), c.value) << ::testing::PrintToString(c.nal);
  }
}

TEST(H264ParameterSets, ReadsTheAvcCRecordByTypeAndId) {
  auto table = h264ParameterSets(*h264(avcC({kSps0, kSps1}, {kPps0, kPps1})));
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ((table[{7, 0}]), kSps0);
  EXPECT_EQ((table[{7, 1}]), kSps1);
  EXPECT_EQ((table[{8, 0}]), kPps0);
  EXPECT_EQ((table[{8, 1}]), kPps1);
  // A later set under one key replaces the earlier.
  auto replaced = h264ParameterSets(*h264(avcC({kSps0}, {kPps0, kPps0b})));
  EXPECT_EQ((replaced[{8, 0}]), kPps0b);
  EXPECT_TRUE(h264ParameterSets(*h264(avcC({}, {}))).empty());
}

TEST(H264ParameterSets, RefusesWhatItCannotRead) {
  Bytes truncated = avcC({kSps0}, {kPps0});
  truncated.pop_back();
  const struct {
    Bytes extradata;
    std::string detail;
  } cases[] = {
      {{}, "a video segment has no H.264 parameter sets"},
      {{0, 0, 0, 1, 0x67, 66, 0xc0, 30, 0x80}, "a video segment has no H.264 parameter sets"},
      {truncated, "a video segment has no H.264 parameter sets"},
      {avcC({{0x67}}, {kPps0}), "a video segment's H.264 parameter set is unreadable"},
      {avcC({kSps0}, {{0x06, 0x05, 0x80}}), "a video segment has an H.264 parameter set of type 6"},
      // A PPS whose bits after the header begin with 32 zero bits has no id.
      {avcC({kSps0}, {{0x68, 0x00, 0x00, 0x00, 0x00, 0x80}}),
       "a video segment has an H.264 parameter set of type 8"},
      {avcC({{0x67, 66, 0xc0, 30}}, {kPps0}),
       "a video segment has an H.264 parameter set of type 7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(muxFailure([&] { h264ParameterSets(*h264(c.extradata)); }), c.detail)
        << ::testing::PrintToString(c.extradata);
  }
}

TEST(JoinedVideoFormat, TakesTheFirstOfEqualDescriptionsWithoutReadingThem) {
  // Unreadable records and another codec: equal descriptions are never looked into.
  auto hevcA = FormatDescription::makeVideo("hevc", 640, 360, {1, 2, 3});
  auto hevcB = FormatDescription::makeVideo("hevc", 640, 360, {1, 2, 3});
  EXPECT_EQ(joinedVideoFormat({hevcA, hevcB}), hevcA);
  auto single = h264({9, 9});
  EXPECT_EQ(joinedVideoFormat({single}), single);
}

TEST(JoinedVideoFormat, ChoosesTheDescriptionHoldingEverySetOrFails) {
  auto small = h264(avcC({kSps0}, {kPps0}));
  auto superset = h264(avcC({kSps0}, {kPps0, kPps1}));
  auto otherPps0 = h264(avcC({kSps0}, {kPps0b}));
  auto onlyPps1 = h264(avcC({kSps0}, {kPps1}));
  auto large = h264(avcC({kSps0}, {kPps0}), 1920, 1080);
  auto hevc = FormatDescription::makeVideo("hevc", 1280, 720, {1, 2, 3});

  EXPECT_EQ(joinedVideoFormat({small, superset}), superset);
  EXPECT_EQ(joinedVideoFormat({superset, small, small}), superset);

  const std::string differ = "the video segments' H.264 parameter sets differ under one id";
  const std::string formats = "the video segments are in different formats";
  const struct {
    std::vector<FormatPtr> segments;
    std::string detail;
  } failures[] = {
      {{small, otherPps0}, differ},
      {{small, onlyPps1}, differ},  // no one segment holds both PPS 0 and PPS 1
      {{small, large}, formats},
      {{small, hevc}, formats},
      {{hevc, small}, formats},
      {{small, h264({0, 0, 0, 1})}, "a video segment has no H.264 parameter sets"},
  };
  for (const auto& c : failures) {
    EXPECT_EQ(muxFailure([&] { joinedVideoFormat(c.segments); }), c.detail);
  }
}

}  // namespace
}  // namespace halvard::audio_composition
