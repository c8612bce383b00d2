// Inputs of the command-line tests: the program's path and raw yuv420p clips made once per run
// by FFmpeg and ImageMagick.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"

#ifndef VENC_SCREEN_CLIP_SCRIPT
#define VENC_SCREEN_CLIP_SCRIPT ""
#endif

namespace video_encoder {

inline std::string cli() {
  return std::string(getenv("TESSERINE_BINARY_DIR")) + "/bin/video-encoder-cli";
}

inline int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Raw yuv420p clips, made once per run and removed at exit.
class Inputs {
 public:
  static Inputs& get() {
    static Inputs inputs;
    return inputs;
  }
  // kind: "testsrc2", "noise", "flat", "text", "white", "moving", "screen". Empty when the
  // screen clip cannot be made.
  std::string path(const std::string& kind, int w, int h, int frames) {
    const std::string key =
        kind + "-" + std::to_string(w) + "x" + std::to_string(h) + "-" + std::to_string(frames);
    auto it = made_.find(key);
    if (it != made_.end()) return it->second;
    const std::string out = dir_.file(key + ".yuv");
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    std::string source;
    if (kind == "testsrc2") {
      source = "-f lavfi -i testsrc2=size=" + size + ":rate=25";
    } else if (kind == "noise") {
      source = "-f lavfi -i color=c=gray:size=" + size + ",noise=alls=90:allf=t+u";
    } else if (kind == "flat") {
      source = "-f lavfi -i color=c=0x3060a0:size=" + size +
               ",drawbox=x=0:y=0:w=iw/3:h=ih/2:color=white:t=fill,"
               "drawbox=x=iw/2:y=ih/3:w=iw/4:h=ih/2:color=0x10c020:t=fill";
    } else if (kind == "moving") {
      // A still page with a picture and a line of text moving over it.
      source =
          "-f lavfi -i color=c=0xf4f4f4:size=" + size +
          ":rate=25 -f lavfi -i testsrc2=size=" + std::to_string(std::max(16, w / 5)) + "x" +
          std::to_string(std::max(16, h / 5)) +
          ":rate=25 -filter_complex \"[0]drawbox=x=0:y=0:w=iw:h=ih/8:color=0x2d2d30:t=fill,"
          "drawbox=x=0:y=ih/8:w=iw/6:h=ih:color=0xd8d8d8:t=fill[p];[p][1]overlay=x='mod(3*n,W-w)':"
          "y='H/4+mod(2*n,H/2)',drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:"
          "text='Moving text 0123':fontsize=" +
          std::to_string(std::max(10, h / 14)) + ":x='W-mod(5*n,W)':y='3*H/4'\"";
    } else if (kind == "screen") {
      // The shared screen clip from its picture 52 (still until 60, then scrolling), cropped.
      const std::string clip = screen_clip();
      if (clip.empty()) return "";
      source = "-f rawvideo -pix_fmt yuv420p -s 1920x1080 -i " + clip +
               " -vf trim=start_frame=52,setpts=N/25/TB,crop=" + std::to_string(w) + ":" +
               std::to_string(h) + ":" + std::to_string(w < 1920 ? 200 : 0) + ":0";
    } else if (kind == "white") {
      source = "-f lavfi -i color=c=white:size=" + size;
    } else {
      const std::string png = dir_.file(key + ".png");
      const std::string cmd = "convert -size " + size + " xc:white -fill black -pointsize " +
                              std::to_string(std::max(8, h / 12)) + " -annotate +4+" +
                              std::to_string(std::max(10, h / 6)) +
                              " 'Screen text: 0123456789 The quick brown fox' -fill '#2050c0'"
                              " -annotate +8+" +
                              std::to_string(std::max(14, h / 2)) + " 'File  Edit  View  Help' " +
                              png;
      int st = 0;
      const std::string log = test::run(cmd, &st);
      EXPECT_EQ(st, 0) << log;
      source = "-loop 1 -i " + png;
    }
    int st = 0;
    const std::string log =
        test::run("ffmpeg -v error -y " + source + " -frames:v " + std::to_string(frames) +
                      " -pix_fmt yuv420p -f rawvideo " + out,
                  &st);
    EXPECT_EQ(st, 0) << log;
    made_[key] = out;
    return out;
  }
  std::string file(const std::string& name) { return dir_.file(name); }

  // The shared 1920x1080 screen clip, made once into the build folder; empty when its script is
  // not there.
  static std::string screen_clip() {
    const std::string dir = std::string(getenv("TESSERINE_BINARY_DIR")) + "/bench-data/screen";
    const std::string clip = dir + "/screen.yuv";
    if (std::filesystem::exists(clip)) return clip;
    const std::string script = VENC_SCREEN_CLIP_SCRIPT;
    if (!std::filesystem::exists(script)) return "";
    int st = 0;
    const std::string part = dir + ".part" + std::to_string(getpid());
    const std::string log = test::run("bash " + script + " " + part, &st);
    EXPECT_EQ(st, 0) << log;
    std::error_code ec;
    std::filesystem::rename(part, dir, ec);  // another test may have made it meanwhile
    std::filesystem::remove_all(part, ec);
    return std::filesystem::exists(clip) ? clip : "";
  }

 private:
  test::TempDir dir_;
  std::map<std::string, std::string> made_;
};

// One encode: content, size, pictures, QP (below 0: none, the arguments choose the rate) and
// further arguments of the program.
struct EncodeCase {
  const char* content;
  int w, h, frames;
  int qp;
  const char* args;
};

// Encodes the case with --recon and expects FFmpeg's decoding of the stream to equal the
// reconstruction byte for byte. False when the input cannot be made here.
inline bool expect_decode_equals_recon(Inputs& in, const EncodeCase& c) {
  const std::string src = in.path(c.content, c.w, c.h, c.frames);
  if (src.empty()) return false;
  const std::string out = in.file("out.264"), rec = in.file("rec.yuv"), dec = in.file("dec.yuv");
  const std::string label = std::string(c.content) + " " + std::to_string(c.w) + "x" +
                            std::to_string(c.h) + " qp " + std::to_string(c.qp) + " " + c.args;
  int st = 0;
  std::string log =
      test::run(cli() + " --input " + src + " --size " + std::to_string(c.w) + "x" +
                    std::to_string(c.h) + (c.qp >= 0 ? " --qp " + std::to_string(c.qp) : "") + " " +
                    c.args + " --output " + out + " --recon " + rec,
                &st);
  EXPECT_EQ(st, 0) << label << "\n" << log;
  if (st != 0) return true;
  log = test::run("ffmpeg -v error -xerror -y -i " + out + " -f rawvideo -pix_fmt yuv420p " + dec,
                  &st);
  EXPECT_EQ(st, 0) << label << "\n" << log;
  const std::vector<uint8_t> a = test::read_file(dec), b = test::read_file(rec);
  EXPECT_EQ(b.size(), static_cast<size_t>(c.w) * c.h * 3 / 2 * c.frames) << label;
  EXPECT_TRUE(a == b) << label << ": FFmpeg's decoding differs from the reconstruction";
  return true;
}

}  // namespace video_encoder
