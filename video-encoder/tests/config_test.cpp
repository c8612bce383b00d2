// Presets, tunes and validation of the encoder configuration.
#include "config.h"

#include <gtest/gtest.h>

#include <cmath>

#include "headers.h"

namespace video_encoder::config {
namespace {

TEST(Preset, NamesAndNumbersSelectTheSamePreset) {
  // A fresh configuration already equals the medium preset; the comparisons below rely on that.
  const EncoderConfig medium = EncoderConfig::make(1280, 720);
  // Names match in any letter case, and numbers are taken by value, so a plus sign or a leading
  // zero is accepted. Counting starts at 0 with ultrafast, which puts medium at 5.
  for (const char* name : {"MEDIUM", "Medium", "5", "+5", "05"}) {
    EncoderConfig c = EncoderConfig::make(1280, 720);
    // Starting from ultrafast makes the second call restore all that the first one changed. From a
    // fresh record, a call that did nothing would pass as well.
    ASSERT_TRUE(c.apply_preset("ultrafast").ok());
    ASSERT_TRUE(c.apply_preset(name).ok()) << name;
    EXPECT_EQ(c, medium) << name;
  }
  // The ten presets are numbered 0 to 9, so 10 is just past the end. In "5x" the digit is not
  // enough: the whole text has to be a number or a name.
  for (const char* bad : {"10", "-5", "", "fastest", "5x"}) {
    EncoderConfig c = EncoderConfig::make(1280, 720);
    Status s = c.apply_preset(bad);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), std::string("unknown preset '") + bad + "'");
    // A refused preset must leave the record untouched.
    EXPECT_EQ(c, medium);
  }
}

TEST(Preset, TableOfPresets) {
  // The rows fill these members by position, so a member added or moved here has to be added or
  // moved in all ten rows.
  struct Row {
    const char* name;
    int32_t me_range;
    uint32_t subme, qpel, intra_in_inter, rd_level, small_intra, trellis, i16_pen;
    // fast_me is checked against two settings: as it stands against rd_only_costly, and widened to
    // fast and medium against fast_me_after_first.
    uint8_t me_method, intra8x8, early_skip, skip_i4, p_sub, b_sub, fast_me, intra_rd;
    uint32_t refs, bframes, lookahead;
    // The cabac column also gives the expected deblock and transform_8x8, as the three are
    // switched off together, by ultrafast alone.
    uint8_t cabac, mbtree;
    uint32_t dz_intra, dz_inter;
    float skip_sad, aq;
  };
  const Row rows[] = {
      {"ultrafast", 16, 0, 2, 24, 0, 1000, 0, 4, 0,  0,  1,    1,
       0,           0,  0, 1, 1,  0, 0,    0, 0, 14, 12, 32.f, 0.f},
      {"superfast", 16, 1, 1, 16, 0, 1000, 0, 4, 0,  1,  1,    1,
       0,           0,  0, 1, 2,  3, 0,    1, 0, 18, 21, 64.f, 1.f},
      {"veryfast", 16, 2, 2, 24, 1, 16, 0, 16, 1,  1,  1,    0,
       0,          1,  1, 0, 2,  3, 10, 1, 1,  18, 21, 64.f, 1.f},
      {"faster", 16, 3, 2, 0, 1, 1000, 0, 16, 1,  1,  1,    0,
       1,        1,  1, 0, 2, 3, 20,   1, 1,  18, 21, 64.f, 1.f},
      {"fast", 16, 5, 2, 0, 1, 1000, 0, 16, 2,  1,  1,    0,
       1,      1,  0, 1, 2, 3, 30,   1, 1,  18, 21, 64.f, 1.f},
      {"medium", 16, 5, 2, 0, 2, 1000, 0, 16, 2,  1,  1,    0,
       1,        1,  0, 1, 3, 3, 40,   1, 1,  18, 21, 64.f, 1.f},
      {"slow", 16, 6, 2, 0, 2, 1000, 2, 16, 2,  1,  1,    0,
       1,      1,  0, 1, 4, 3, 40,   1, 1,  18, 21, 64.f, 1.f},
      {"slower", 24, 6, 2, 0, 2, 1000, 2, 16, 2,  1,  1,    0,
       1,        1,  0, 1, 6, 3, 40,   1, 1,  18, 21, 64.f, 1.f},
      {"veryslow", 32, 6, 4, 0, 2, 1000, 2, 16, 2,  1,  1,    0,
       1,          1,  0, 1, 8, 3, 40,   1, 1,  18, 21, 64.f, 1.f},
      {"placebo", 32, 6, 4, 0, 2, 1000, 2, 16, 2,  1,  0,    0,
       1,         1,  0, 1, 8, 3, 40,   1, 1,  18, 21, 64.f, 1.f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EncoderConfig c = EncoderConfig::make(640, 360);
    // The tune comes first on purpose of order: the preset has to overwrite the fields it owns,
    // such as the skip SAD factor, and leave the rest of the tune in place.
    ASSERT_TRUE(c.apply_tune("screen").ok());
    ASSERT_TRUE(c.apply_preset(r.name).ok());
    const AnalysisSettings& a = c.analysis;
    EXPECT_EQ(a.me_range, r.me_range);
    EXPECT_EQ(a.subme, r.subme);
    EXPECT_EQ(a.qpel_passes, r.qpel);
    EXPECT_EQ(a.intra_in_inter_lambdas, r.intra_in_inter);
    EXPECT_EQ(a.rd_level, r.rd_level);
    EXPECT_EQ(a.small_intra_ratio, r.small_intra);
    EXPECT_EQ(a.trellis, r.trellis);
    EXPECT_EQ(a.i16_penalty_lambdas, r.i16_pen);
    EXPECT_EQ(a.me_method, r.me_method);
    EXPECT_EQ(a.intra8x8, r.intra8x8);
    EXPECT_EQ(a.early_skip, r.early_skip);
    EXPECT_EQ(a.skip_i4_after_i8, r.skip_i4);
    EXPECT_EQ(a.p_sub_partitions, r.p_sub);
    EXPECT_EQ(a.b_sub_partitions, r.b_sub);
    // The quick search after the first reference runs up to medium; the costly-only RD trials
    // stay with veryfast and faster.
    const std::string name = r.name;
    EXPECT_EQ(a.fast_me_after_first, r.fast_me || name == "fast" || name == "medium");
    // Unlike the flag above, these two settings leave out veryfast: a stop at 256 and 10 percent
    // for faster, fast and medium, and 0 for the other seven presets.
    const bool middle = name == "faster" || name == "fast" || name == "medium";
    EXPECT_EQ(a.me_stop_sad, middle ? 256 : 0);
    EXPECT_EQ(a.me_ref_subpel_pct, middle ? 10 : 0);
    EXPECT_EQ(a.intra_rd_in_inter, r.intra_rd);
    EXPECT_EQ(a.rd_only_costly, r.fast_me);
    EXPECT_EQ(a.mv_range_v, std::string(r.name) == "veryfast" ? 48u : 32u);
    EXPECT_EQ(c.refs, r.refs);
    EXPECT_EQ(c.bframes, r.bframes);
    EXPECT_EQ(c.rc_lookahead, r.lookahead);
    EXPECT_EQ(c.cabac, r.cabac);
    EXPECT_EQ(c.deblock, r.cabac);
    EXPECT_EQ(c.transform_8x8, r.cabac);
    // mbtree is 0 for ultrafast and superfast, the two presets whose lookahead is 0; validation
    // likewise clears it when there is no lookahead.
    EXPECT_EQ(c.mbtree, r.mbtree);
    // Index 0 is the intra deadzone and index 1 the inter one.
    EXPECT_EQ(c.deadzones[0], r.dz_intra);
    EXPECT_EQ(c.deadzones[1], r.dz_inter);
    EXPECT_EQ(a.skip_sad_factor, r.skip_sad);  // the tune's 48 is undone by the preset
    EXPECT_EQ(c.aq_strength, r.aq);
    // Fields outside the preset keep the tune's values.
    EXPECT_EQ(c.ip_ratio, 1.5f);
    EXPECT_EQ(c.deblock_offsets[0], -3);
  }
}

TEST(Tune, ScreenOnBothPictureSizes) {
  // 1920x1080 is 2,073,600 samples, on the smaller side of the limit of 2,500,000. The preset
  // alone would give 2 references, 3 B pictures and a lookahead of 10, so the values 3, 8 and 20
  // below come from the tune.
  EncoderConfig hd = EncoderConfig::make(1920, 1080);
  ASSERT_TRUE(hd.apply_preset("veryfast").ok());
  ASSERT_TRUE(hd.apply_tune("screen").ok());
  EXPECT_EQ(hd.refs, 3u);
  EXPECT_EQ(hd.bframes, 8u);
  EXPECT_EQ(hd.rc_lookahead, 20u);
  EXPECT_EQ(hd.crf_offset, 2.0f);
  EXPECT_EQ(hd.aq_strength, 0.3f);
  EXPECT_EQ(hd.aq_mode, 2u);
  EXPECT_EQ(hd.analysis.skip_sad_factor, 48.0f);
  EXPECT_EQ(hd.analysis.neighbour_refs, 1);
  EXPECT_EQ(hd.b_budget, 1.9f);
  EXPECT_EQ(hd.analysis.i4_mode_lambdas, 32u);
  EXPECT_EQ(hd.analysis.b_sub_partitions, 0);

  // 3840x2160 is 8,294,400 samples, above the limit. The B run stays at the preset's 3 instead of
  // growing to 8, and the CRF offset is larger than for the smaller picture.
  EncoderConfig uhd = EncoderConfig::make(3840, 2160);
  ASSERT_TRUE(uhd.apply_preset("veryfast").ok());
  ASSERT_TRUE(uhd.apply_tune("screen").ok());
  EXPECT_EQ(uhd.refs, 3u);
  EXPECT_EQ(uhd.bframes, 3u);
  EXPECT_EQ(uhd.crf_offset, 2.92f);
  EXPECT_EQ(uhd.rc_lookahead, 20u);
  EXPECT_EQ(uhd.analysis.intra_offer_ratio, 24u);

  EncoderConfig edge = EncoderConfig::make(2500, 1000);  // exactly 2,500,000: smaller branch
  ASSERT_TRUE(edge.apply_tune("screen").ok());
  EXPECT_EQ(edge.bframes, 8u);
  // A preset without adaptive quantisation keeps it off.
  EncoderConfig fastest = EncoderConfig::make(1920, 1080);
  ASSERT_TRUE(fastest.apply_preset("ultrafast").ok());
  ASSERT_TRUE(fastest.apply_tune("screen").ok());
  // Lookahead and the reference count also keep the preset's 0 and 1 here, though the tune raised
  // both after veryfast.
  EXPECT_EQ(fastest.aq_strength, 0.0f);
  EXPECT_EQ(fastest.rc_lookahead, 0u);
  EXPECT_EQ(fastest.refs, 1u);
}

TEST(Tune, ListsSplitAndFail) {
  EncoderConfig c = EncoderConfig::make(640, 360);
  // Letter case does not matter and the list is applied from left to right: film replaces screen's
  // deblocking offset of -3 by -1 but leaves its skip factor of 48.
  ASSERT_TRUE(c.apply_tune("Screen+Film").ok());
  EXPECT_EQ(c.analysis.skip_sad_factor, 48.0f);
  EXPECT_EQ(c.deblock_offsets[0], -1);

  c = EncoderConfig::make(640, 360);
  // An empty item between two separators is skipped. zerolatency comes later in the list and so
  // has the last word on the B run.
  ASSERT_TRUE(c.apply_tune("screen,,zerolatency").ok());
  EXPECT_EQ(c.bframes, 0u);

  c = EncoderConfig::make(640, 360);
  // A hyphen separates names, so this reads as "screen" and then "exact"; the name with an
  // underscore, used further down, is one tune. A failing list is not rolled back, unlike a
  // refused preset or validation.
  Status s = c.apply_tune("screen-exact");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "unknown tune 'exact'");
  EXPECT_EQ(c.analysis.skip_sad_factor, 48.0f);  // "screen" stays applied

  c = EncoderConfig::make(640, 360);
  // The message gives the name in lower case, unlike the preset's message, which repeats the text
  // as given.
  EXPECT_EQ(c.apply_tune("psnr/BOGUS").message(), "unknown tune 'bogus'");
  EXPECT_EQ(c.aq_strength, 0.0f);

  c = EncoderConfig::make(640, 360);
  // Tunes set this field to a fixed value instead of scaling what they find: applied twice the
  // result is still 144, and a later "screen" brings it back to 48.
  ASSERT_TRUE(c.apply_tune("screen_exact+screen_exact").ok());
  EXPECT_EQ(c.analysis.skip_sad_factor, 144.0f);
  ASSERT_TRUE(c.apply_tune("screen").ok());
  EXPECT_EQ(c.analysis.skip_sad_factor, 48.0f);

  c = EncoderConfig::make(640, 360);
  const EncoderConfig before = c;
  ASSERT_TRUE(c.apply_tune("").ok());
  EXPECT_EQ(c, before);

  // veryfast brings 2 references, which animation raises to 4, while the single reference of
  // ultrafast is left alone.
  for (auto [preset, refs] : {std::pair{"veryfast", 4u}, std::pair{"ultrafast", 1u}}) {
    c = EncoderConfig::make(640, 360);
    ASSERT_TRUE(c.apply_preset(preset).ok());
    ASSERT_TRUE(c.apply_tune("animation").ok());
    EXPECT_EQ(c.refs, refs) << preset;
  }

  c = EncoderConfig::make(640, 360);
  ASSERT_TRUE(c.apply_tune("fastdecode.grain").ok());
  EXPECT_EQ(c.cabac, 0);
  EXPECT_EQ(c.deblock, 0);
  EXPECT_EQ(c.analysis.dct_decimate, 0);
  EXPECT_EQ(c.aq_strength, 0.5f);
}

TEST(Validate, RefusesBadResolutionsAndChangesNothing) {
  for (auto [w, h] : {std::pair{1921u, 1080u}, std::pair{0u, 720u}, std::pair{1280u, 0u},
                      std::pair{1280u, 721u}}) {
    EncoderConfig c = EncoderConfig::make(w, h);
    // A successful validation would turn this 0 into 1, so a change made before the size was
    // refused would show in the comparison below.
    c.keyint = 0;
    const EncoderConfig before = c;
    Status s = c.validate();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), "invalid resolution " + std::to_string(w) + "x" + std::to_string(h) +
                               " (must be even and non-zero)");
    EXPECT_EQ(c, before);
  }
}

TEST(Validate, MakesTheRecordConsistent) {
  EncoderConfig c = EncoderConfig::make(642, 362);
  // min_keyint is worked out from the rate and the key interval: 30 pictures a second give 25, 12
  // give 12, and a key interval of 9 gives 1.
  c.fps_num = 30;
  ASSERT_TRUE(c.validate().ok());
  EXPECT_EQ(c.min_keyint, 25u);

  c = EncoderConfig::make(642, 362);
  c.fps_num = 12;
  ASSERT_TRUE(c.validate().ok());
  EXPECT_EQ(c.min_keyint, 12u);

  c = EncoderConfig::make(642, 362);
  c.keyint = 9;
  ASSERT_TRUE(c.validate().ok());
  EXPECT_EQ(c.min_keyint, 1u);

  c = EncoderConfig::make(642, 362);
  // The two bounds cross and the lower one is also out of range. It is cut to 51 and the upper one
  // is then lifted to meet it, so the range never ends up reversed.
  c.qp_min = 60;
  c.qp_max = 20;
  c.keyint = 0;
  c.refs = 40;
  c.qcomp = 1.5f;
  // Without lookahead there is nothing for mbtree to work from, so validation has to switch it
  // off.
  c.rc_lookahead = 0;
  c.param_set_id = 99;
  c.deblock_offsets = {-9, 9};
  c.analysis.subme = 11;
  c.analysis.me_range = 2;
  // A zero denominator replaces the whole rate by 25/1; the numerator is not kept.
  c.fps_den = 0;
  // Switching the 8x8 transform off has to take the 8x8 intra blocks and the inter 8x8 choice with
  // it, because both need that transform.
  c.transform_8x8 = 0;
  ASSERT_TRUE(c.validate().ok());
  EXPECT_EQ(c.qp_min, 51);
  EXPECT_EQ(c.qp_max, 51);
  EXPECT_EQ(c.keyint, 1u);
  EXPECT_EQ(c.min_keyint, 1u);
  EXPECT_EQ(c.refs, 15u);  // 16 less the B pyramid's reference
  EXPECT_EQ(c.qcomp, 1.0f);
  EXPECT_EQ(c.mbtree, 0);
  EXPECT_EQ(c.param_set_id, 31u);
  EXPECT_EQ(c.deblock_offsets[0], -6);
  EXPECT_EQ(c.deblock_offsets[1], 6);
  EXPECT_EQ(c.analysis.subme, 7u);
  EXPECT_EQ(c.analysis.me_range, 4);
  EXPECT_EQ(c.fps_num, 25u);
  EXPECT_EQ(c.fps_den, 1u);
  EXPECT_EQ(c.analysis.intra8x8, 0);
  EXPECT_EQ(c.analysis.inter_transform_8x8, 0);

  c = EncoderConfig::make(642, 362);
  c.refs = 0;
  c.analysis.me_range = 100;
  ASSERT_TRUE(c.validate().ok());
  EXPECT_EQ(c.refs, 1u);
  EXPECT_EQ(c.analysis.me_range, 64);

  // The vertical vector range, quarter-sample rounds and B run are bounded.
  c = EncoderConfig::make(642, 362);
  // This value does not fit a signed 32-bit integer, where it would become -294967296. The limit
  // therefore has to be applied while the number is still unsigned.
  c.analysis.mv_range_v = 4000000000u;
  c.analysis.qpel_passes = 4000000000u;
  c.bframes = 100;
  ASSERT_TRUE(c.validate().ok());
  EXPECT_EQ(c.analysis.mv_range_v, 1024u);
  EXPECT_EQ(c.analysis.qpel_passes, 16u);
  EXPECT_EQ(c.bframes, 16u);
}

// What no H.264 stream or no level can carry is refused, and the record stays as it was.
TEST(Validate, RefusesWhatTheStreamCannotCarry) {
  struct Case {
    uint32_t w, h;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(EncoderConfig&);
    const char* message;
  };
  // The three sizes break different limits. 100000x100000 breaks both; 16386x16 is too wide but
  // has just 1025 macroblocks; 8208x4352 is narrow enough but has 513 * 272 = 139536 macroblocks,
  // more than 139264.
  const Case cases[] = {
      {100000, 100000, [](EncoderConfig&) {},
       "invalid resolution 100000x100000 (at most 16384 pixels a side and 139264 macroblocks)"},
      {16386, 16, [](EncoderConfig&) {}, "invalid resolution 16386x16"},
      {8208, 4352, [](EncoderConfig&) {}, "invalid resolution 8208x4352"},
      {64, 48, [](EncoderConfig& c) { c.fps_num = 2147483648u; },
       "invalid frame rate 2147483648/1 (the numerator must be at most 2147483647)"},
      {64, 48, [](EncoderConfig& c) { c.rate_control.crf = -1.0f; }, "invalid CRF -1"},
      {64, 48, [](EncoderConfig& c) { c.rate_control.crf = 1000.0f; }, "invalid CRF 1000"},
      {64, 48, [](EncoderConfig& c) { c.rate_control.crf = std::nanf(""); }, "invalid CRF"},
      {64, 48,
       [](EncoderConfig& c) {
         c.rate_control.mode = RateControl::Mode::kBitrate;
         c.rate_control.bitrate_kbps = 0;
       },
       "invalid bit rate 0 kbit/s"},
  };
  for (const Case& k : cases) {
    EncoderConfig c = EncoderConfig::make(k.w, k.h);
    k.change(c);
    c.keyint = 0;
    const EncoderConfig before = c;
    Status s = c.validate();
    ASSERT_FALSE(s.ok()) << k.message;
    // The table holds the start of the message, so rfind at position 0 tests for a prefix.
    EXPECT_EQ(s.message().rfind(k.message, 0), 0u) << s.message();
    // NaN differs from itself, so a record with a NaN CRF is unequal even to its own copy. The
    // second condition excuses that row from the comparison.
    EXPECT_TRUE(c == before || std::isnan(c.rate_control.crf)) << k.message;
  }
  // The largest of each still passes.
  EncoderConfig c = EncoderConfig::make(8192, 4352);
  c.fps_num = 2147483647u;
  c.rate_control.crf = 51.0f;
  EXPECT_TRUE(c.validate().ok());
}

// H.264 allows 16 reference frames: the references and the B pyramid's extra one never announce
// more, whatever the preset and tune; rounding offsets stay within half a step.
TEST(Validate, AnnouncedReferencesAndRoundingStayLegal) {
  for (int p = 0; p < 10; ++p) {
    for (const char* tune : {"", "animation", "screen+animation"}) {
      for (uint32_t refs : {0u, 16u, 40u}) {
        EncoderConfig c = EncoderConfig::make(640, 360);
        ASSERT_TRUE(c.apply_preset(std::to_string(p)).ok());
        ASSERT_TRUE(c.apply_tune(tune).ok());
        // A 0 in the list stands for keeping the count that preset and tune chose; 16 and 40
        // replace it before validation has to reduce it.
        if (refs != 0) c.refs = refs;
        ASSERT_TRUE(c.validate().ok());
        // The stream parameters are built after validation, since it is the corrected reference
        // count that they announce.
        const auto sp = headers::StreamParams::from_config(c, true);
        EXPECT_LE(sp.num_ref_frames, 16u) << p << " " << tune << " refs " << refs;
        EXPECT_GE(sp.num_ref_frames, c.refs);
      }
    }
  }
  EncoderConfig c = EncoderConfig::make(640, 360);
  // 32 is half a step, so 33 is the smallest value that has to be cut.
  c.deadzones = {900, 33};
  ASSERT_TRUE(c.validate().ok());
  EXPECT_EQ(c.deadzones[0], 32u);
  EXPECT_EQ(c.deadzones[1], 32u);
}

TEST(Validate, ProfileRestrictsTheSyntax) {
  EncoderConfig c = EncoderConfig::make(640, 360);
  // Setting the profile changes no other field by itself; validate is what brings the tools in
  // line. The fresh record has CABAC, 3 B pictures and the 8x8 transform on.
  c.profile = Profile::kBaseline;
  ASSERT_TRUE(c.validate().ok());
  EXPECT_EQ(c.cabac, 0);
  EXPECT_EQ(c.bframes, 0u);
  EXPECT_EQ(c.transform_8x8, 0);

  c = EncoderConfig::make(640, 360);
  // Main keeps CABAC and B pictures but has no 8x8 transform, which belongs to High.
  c.profile = Profile::kMain;
  ASSERT_TRUE(c.validate().ok());
  EXPECT_EQ(c.cabac, 1);
  EXPECT_EQ(c.bframes, 3u);
  EXPECT_EQ(c.transform_8x8, 0);
}

}  // namespace
}  // namespace video_encoder::config
