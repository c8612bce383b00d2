/*
 * Pins down which playlists the parser accepts, how it resolves the names in them and which error
 * each failure raises. The parse tests hand it text together with a made-up path, while the read
 * test uses real files in a temporary folder. Refused content raises MediaError, but a file that
 * is missing or is not valid text raises PlatformError.
 */
#include "halvard/media/HLSPlaylist.h"

#include <gtest/gtest.h>

#include <fstream>

#include "MediaTestSupport.h"
#include "halvard/media/MediaError.h"
#include "platform/media/PlatformError.h"

using halvard::media::HLSPlaylist;
using halvard::media::MediaError;

namespace {
// Names in the text are expected to resolve against the folder of this path, /rec/screen.
const std::filesystem::path kUrl = "/rec/screen/playlist.m3u8";
}

TEST(HLSPlaylist, ReadsTheRecordersForm) {
  const char* text =
      "#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:1\n"
      "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-MAP:URI=\"init.mp4\"\n"
      "#EXTINF:2.00000,\nsegment1.m4s\n#EXTINF:1.50000,\nsegment2.m4s\n#EXT-X-ENDLIST\n";
  auto p = HLSPlaylist::parse(kUrl, text);
  EXPECT_EQ(p.url, kUrl);
  EXPECT_EQ(p.initializationSegmentURL, "/rec/screen/init.mp4");
  ASSERT_EQ(p.segments.size(), 2u);
  // 2.0 and 1.5 have exact binary values, so the durations can be compared without a tolerance.
  EXPECT_EQ(p.segments[0], (HLSPlaylist::Segment{"/rec/screen/segment1.m4s", 2.0}));
  EXPECT_EQ(p.segments[1], (HLSPlaylist::Segment{"/rec/screen/segment2.m4s", 1.5}));
}

TEST(HLSPlaylist, LineRulesAndDurations) {
  // init is written relative to the folder and gets its prefix in the loop below, while segment
  // paths are written out in full.
  struct Case {
    const char* name;
    std::string text;
    std::string init;
    std::vector<HLSPlaylist::Segment> segments;
  };
  const std::string map = "#EXT-X-MAP:URI=\"i.mp4\"\n";
  // A duration applies to the next name only and is 0 when absent or unparsable: with two #EXTINF
  // lines a.m4s takes 4, and b.m4s after it gets 0. Vertical tab, form feed, a lone CR and the
  // Unicode separators each end a line, so one string yields five segments. An unclosed URI runs
  // to the end of its line, and the attribute name is case-sensitive.
  const Case cases[] = {
      {"crlf and blanks",
       "#EXT-X-MAP:URI=\"i.mp4\"\r\n \t#EXTINF:3,\r\n  a.m4s \t\r\n",
       "i.mp4",
       {{"/rec/screen/a.m4s", 3}}},
      {"unicode breaks",
       map + "#EXTINF:1\u2028a.m4s\u0085b.m4s\u2029\vc.m4s\fd.m4s\re.m4s",
       "i.mp4",
       {{"/rec/screen/a.m4s", 1},
        {"/rec/screen/b.m4s", 0},
        {"/rec/screen/c.m4s", 0},
        {"/rec/screen/d.m4s", 0},
        {"/rec/screen/e.m4s", 0}}},
      {"no comma", map + "#EXTINF:1.5\na.m4s\n", "i.mp4", {{"/rec/screen/a.m4s", 1.5}}},
      {"not a number", map + "#EXTINF:two,\na.m4s\n", "i.mp4", {{"/rec/screen/a.m4s", 0}}},
      {"no extinf", map + "a.m4s\n", "i.mp4", {{"/rec/screen/a.m4s", 0}}},
      {"later extinf wins",
       map + "#EXTINF:1,\n#EXTINF:4,\na.m4s\nb.m4s\n",
       "i.mp4",
       {{"/rec/screen/a.m4s", 4}, {"/rec/screen/b.m4s", 0}}},
      {"last map wins",
       map + "#EXT-X-MAP:URI=\"j.mp4\"\na.m4s\n",
       "j.mp4",
       {{"/rec/screen/a.m4s", 0}}},
      {"unclosed uri",
       "#EXT-X-MAP:BYTERANGE=1,URI=\"in it.mp4\nx.m4s",
       "in it.mp4",
       {{"/rec/screen/x.m4s", 0}}},
      {"map without uri is ignored", map + "#EXT-X-MAP:uri=\"k.mp4\"\n", "i.mp4", {}},
      {"sub folders",
       "#EXT-X-MAP:URI=\"parts/i.mp4\"\nparts/a.m4s\n",
       "parts/i.mp4",
       {{"/rec/screen/parts/a.m4s", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = HLSPlaylist::parse(kUrl, c.text);
    EXPECT_EQ(p.initializationSegmentURL, "/rec/screen/" + c.init);
    EXPECT_EQ(p.segments, c.segments);
  }
}

TEST(HLSPlaylist, RefusesMissingMapsAndNamesOutsideTheFolder) {
  try {
    HLSPlaylist::parse(kUrl, "#EXTM3U\na.m4s\n");
    FAIL();
  } catch (const MediaError& e) {
    EXPECT_EQ(e.kind(), MediaError::Kind::notAnFMP4Playlist);
    EXPECT_STREQ(e.what(), "/rec/screen/playlist.m3u8 has no #EXT-X-MAP init segment");
  }
  // Three ways out of the folder: a leading "..", an absolute path, and a climb through a sub
  // folder, where sub/../../a.m4s ends up as /rec/a.m4s. The last has a valid map, so the segment
  // name alone must cause the refusal.
  for (std::string bad :
       {"#EXT-X-MAP:URI=\"../init.mp4\"\na.m4s\n", "#EXT-X-MAP:URI=\"/etc/passwd\"\na.m4s\n",
        "#EXT-X-MAP:URI=\"i.mp4\"\nsub/../../a.m4s\n"}) {
    SCOPED_TRACE(bad);
    try {
      HLSPlaylist::parse(kUrl, bad);
      FAIL();
    } catch (const MediaError& e) {
      EXPECT_EQ(e.kind(), MediaError::Kind::unreadable);
      // Only the start of the message is compared, which leaves the wording of the reason free.
      EXPECT_TRUE(std::string(e.what()).starts_with("/rec/screen/playlist.m3u8 cannot be read: "));
    }
  }
  // A name that merely contains dots is fine.
  EXPECT_NO_THROW(HLSPlaylist::parse(kUrl, "#EXT-X-MAP:URI=\"i..mp4\"\na..b.m4s\n"));
}

TEST(HLSPlaylist, FileErrorsPassUnchanged) {
  media_test::TempDir dir;
  EXPECT_THROW(HLSPlaylist::read(dir / "missing.m3u8"), platform::media::PlatformError);
  // The bytes 0xff and 0xfe never occur in UTF-8, so the file is refused despite its valid map
  // line.
  std::ofstream(dir / "bad.m3u8") << "#EXT-X-MAP:URI=\"i.mp4\"\n\xff\xfe\n";
  EXPECT_THROW(HLSPlaylist::read(dir / "bad.m3u8"), platform::media::PlatformError);
  std::ofstream(dir / "empty.m3u8") << "#EXT-X-MAP:URI=\"i.mp4\"\n";
  // A playlist without segments is no error at this level; PlaylistVirtualFile::make is what
  // refuses it.
  EXPECT_TRUE(HLSPlaylist::read(dir / "empty.m3u8").segments.empty());
}

// The path opens each message except the one from unwritable, which puts its argument last.
TEST(MediaError, Texts) {
  EXPECT_STREQ(MediaError::emptyPlaylist("/a.m3u8").what(), "/a.m3u8 lists no segments");
  EXPECT_STREQ(MediaError::noVideoTrack("/a").what(), "/a has no video track");
  EXPECT_STREQ(MediaError::noAudioTrack("/a").what(), "/a has no audio track");
  EXPECT_STREQ(MediaError::unreadable("/a", "why").what(), "/a cannot be read: why");
  EXPECT_STREQ(MediaError::unwritable("x").what(), "Writing failed: x");
}
