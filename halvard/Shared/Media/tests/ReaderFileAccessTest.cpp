// The media readers open only regular files, and a playlist's files only beneath its folder:
// links that lead out, FIFOs, devices and oversized playlists are refused with the readers'
// errors at once, while links that stay inside the folder keep working. The playlist cases run
// through both ways of resolving a path beneath a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "MediaTestSupport.h"
#include "halvard/media/MediaError.h"
#include "halvard/media/MediaFacts.h"
#include "halvard/media/PlaylistVirtualFile.h"
#include "halvard/media/VideoFile.h"
#include "platform/files/OpenFile.h"
#include "platform/media/PlatformError.h"
#include "test_support/FifoGuard.h"

namespace {

namespace fs = std::filesystem;
using halvard::media::HLSPlaylist;
using halvard::media::MediaError;
using halvard::media::MediaFacts;
using halvard::media::PlaylistVirtualFile;
using halvard::media::VideoFile;
using platform::files::BeneathResolution;
using platform::media::LoadingRequest;
using platform::media::PlatformError;

// The video frames of the recording fixture, counted by ffprobe in its source movie.
size_t fixtureFrameCount() {
  static const size_t count = [] {
    auto j = media_test::ffprobe(media_test::fixture("hls-source.mp4"), "stream=nb_read_packets",
                                 "-count_packets -select_streams v:0");
    return static_cast<size_t>(std::stoul(j["streams"][0]["nb_read_packets"].get<std::string>()));
  }();
  return count;
}

// dir/rec: the recording fixture's files with a playlist "rec.m3u8" of our own; dir/outside: a
// second copy of its files that links may try to reach.
class ReaderFileAccessTest : public ::testing::TestWithParam<BeneathResolution> {
 public:
  void SetUp() override {
    if (GetParam() == BeneathResolution::kernel && !platform::files::kernelResolvesBeneath()) {
      GTEST_SKIP() << "this kernel has no openat2";
    }
    previous_ = platform::files::setBeneathResolution(GetParam());
  }
  void TearDown() override { platform::files::setBeneathResolution(previous_); }

  fs::path rec() const { return dir_.path() / "rec"; }
  fs::path playlist() const { return rec() / "rec.m3u8"; }
  // Fresh copies of the fixture's files in rec/`into` and outside/.
  void reset(const std::string& into = "") {
    fs::remove_all(rec());
    fs::remove_all(dir_.path() / "outside");
    for (const fs::path& folder : {rec() / into, dir_.path() / "outside"}) {
      fs::create_directories(folder);
      for (const char* name : {"init.mp4", "segment0.m4s", "segment1.m4s", "segment2.m4s"}) {
        fs::copy_file(media_test::fixtures() / "hls" / name, folder / name);
      }
    }
  }
  void writePlaylist(const std::string& init, const std::string& segment1 = "segment1.m4s") {
    std::ofstream(playlist()) << "#EXTM3U\n#EXT-X-MAP:URI=\"" << init
                              << "\"\n#EXTINF:2,\nsegment0.m4s\n#EXTINF:2,\n"
                              << segment1 << "\n#EXTINF:2,\nsegment2.m4s\n#EXT-X-ENDLIST\n";
  }
  void link(const std::string& target, const std::string& name) {
    fs::remove(rec() / name);
    fs::create_symlink(target, rec() / name);
  }
  // A FIFO at rec/`name` in place of what was there.
  void fifo(const std::string& name) {
    fs::remove(rec() / name);
    test_support::makeFifo(rec() / name);
  }

 private:
  media_test::TempDir dir_;
  BeneathResolution previous_ = BeneathResolution::automatic;
};

struct Case {
  const char* what;
  std::function<void(ReaderFileAccessTest&)> make;
  std::string error;      // the error's text; empty: the recording reads
  const char* fifo = "";  // the file that is a FIFO, guarded
};

TEST_P(ReaderFileAccessTest, APlaylistsFilesAreRegularFilesInsideItsFolder) {
  const std::string p = playlist().string();
  const std::string outside = p + " cannot be read: it names a file outside its folder: ";
  const Case cases[] = {
      {"files in place", [](auto& t) { t.reset(), t.writePlaylist("init.mp4"); }, ""},
      {"links that stay inside",
       [](auto& t) {
         t.reset("store");
         t.link("store", "l");
         t.link("store/segment0.m4s", "segment0.m4s");
         t.link("l/../store/segment1.m4s", "segment1.m4s");
         t.link("store/segment2.m4s", "segment2.m4s");
         t.writePlaylist("l/init.mp4");
       },
       ""},
      {"a linked folder leading out",
       [](auto& t) { t.reset(), t.link("../outside", "l"), t.writePlaylist("l/init.mp4"); },
       outside + "l/init.mp4"},
      {"a segment linked out",
       [](auto& t) {
         t.reset(), t.link("../outside/segment1.m4s", "segment1.m4s"), t.writePlaylist("init.mp4");
       },
       outside + "segment1.m4s"},
      {"an absolute link",
       [](auto& t) {
         t.reset(), t.link((t.rec() / "segment2.m4s").string(), "segment1.m4s");
         t.writePlaylist("init.mp4");
       },
       outside + "segment1.m4s"},
      {"a segment linked to /dev/zero",
       [](auto& t) { t.reset(), t.link("/dev/zero", "segment1.m4s"), t.writePlaylist("init.mp4"); },
       outside + "segment1.m4s"},
      {"a FIFO segment",
       [](auto& t) { t.reset(), t.fifo("segment1.m4s"), t.writePlaylist("init.mp4"); },
       (fs::path(p).parent_path() / "segment1.m4s").string() + ": it is a FIFO, not a regular file",
       "segment1.m4s"},
      {"a FIFO playlist", [](auto& t) { t.reset(), t.fifo("rec.m3u8"); },
       p + ": it is a FIFO, not a regular file", "rec.m3u8"},
      {"a playlist linked to /dev/zero",
       [](auto& t) { t.reset(), t.link("/dev/zero", "rec.m3u8"); },
       p + ": it is a character device, not a regular file"},
      {"an oversized playlist",
       [](auto& t) {
         t.reset(), t.writePlaylist("init.mp4");
         fs::resize_file(t.playlist(), HLSPlaylist::kMaxBytes + 1);
       },
       p + ": the file holds more than 64 MiB, the most this reader takes"},
  };
  for (const Case& c : cases) {
    c.make(*this);
    test_support::FifoGuard guard(rec() / c.fifo);
    std::string error;
    try {
      EXPECT_EQ(VideoFile::open(playlist())->readFrameTimes().size(), fixtureFrameCount())
          << c.what;
    } catch (const MediaError& e) {
      error = e.what();
      EXPECT_EQ(e.kind(), MediaError::Kind::unreadable) << c.what;
    } catch (const PlatformError& e) {
      error = e.what();
      EXPECT_EQ(e.domain(), "posix") << c.what;
    }
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_FALSE(guard.dismiss()) << c.what << ": the read blocked on the FIFO";
  }
}

// Files are opened again while serving: one that became a link out or a FIFO since it was
// measured fails its request, and the queue goes on serving.
TEST_P(ReaderFileAccessTest, AFileChangedAfterMeasuringFailsItsRequest) {
  reset();
  writePlaylist("init.mp4");
  auto file = PlaylistVirtualFile::make(HLSPlaylist::read(playlist()));
  link("../outside/segment1.m4s", "segment1.m4s");
  fifo("segment2.m4s");
  test_support::FifoGuard guard(rec() / "segment2.m4s");
  const struct {
    size_t part;
    int code;
  } cases[] = {{2, EXDEV}, {3, EINVAL}};
  for (const auto& c : cases) {
    auto request =
        std::make_shared<LoadingRequest>(false, true, file->parts()[c.part].offset, 16, false);
    EXPECT_TRUE(file->shouldWaitForLoadingOfRequestedResource(request));
    auto error = request->waitUntilDone();
    ASSERT_TRUE(error) << "part " << c.part << " was served";
    EXPECT_EQ(error->code(), c.code) << error->what();
  }
  auto request = std::make_shared<LoadingRequest>(false, true, 0, 16, false);
  file->shouldWaitForLoadingOfRequestedResource(request);
  EXPECT_FALSE(request->waitUntilDone());
  EXPECT_EQ(request->takeData().size(), 16u);
  EXPECT_FALSE(guard.dismiss()) << "the queue blocked on the FIFO";
}

INSTANTIATE_TEST_SUITE_P(Resolutions, ReaderFileAccessTest,
                         ::testing::Values(BeneathResolution::kernel, BeneathResolution::walk),
                         [](const auto& info) {
                           return info.param == BeneathResolution::kernel ? "kernel" : "walk";
                         });

// A plain movie, audio file or GIF is opened as the caller named it, links followed, but only
// as a regular file.
TEST(MediaFileAccess, PlainFilesMustBeRegularFiles) {
  media_test::TempDir dir;
  const fs::path fifo = dir.path() / "movie.mp4";
  test_support::makeFifo(fifo);
  fs::create_symlink("/dev/zero", dir.path() / "zero.mp4");
  fs::create_symlink(media_test::fixture("h264.mp4"), dir.path() / "linked.mp4");
  test_support::FifoGuard guard(fifo);
  EXPECT_FALSE(VideoFile::open(dir.path() / "linked.mp4")->readFrameTimes().empty());
  for (const auto& [name, reason] :
       {std::pair{"movie.mp4", "it is a FIFO, not a regular file"},
        std::pair{"zero.mp4", "it is a character device, not a regular file"}}) {
    const std::string path = (dir.path() / name).string();
    try {
      VideoFile::open(path)->readFrameTimes();
      ADD_FAILURE() << name << " was read";
    } catch (const MediaError& e) {
      EXPECT_EQ(e.kind(), MediaError::Kind::unreadable);
      EXPECT_EQ(e.description(), path + " cannot be read: " + path + ": " + reason);
    }
  }
  fs::rename(fifo, dir.path() / "movie.gif");
  try {
    MediaFacts::read(dir.path() / "movie.gif");
    ADD_FAILURE() << "a FIFO was read as a GIF";
  } catch (const MediaError& e) {
    EXPECT_EQ(e.description(),
              (dir.path() / "movie.gif").string() + " cannot be read: not an image");
  }
  fs::rename(dir.path() / "movie.gif", fifo);
  EXPECT_FALSE(guard.dismiss()) << "a reader blocked on the FIFO";
}

}  // namespace
