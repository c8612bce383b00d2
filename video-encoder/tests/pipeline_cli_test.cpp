// video-encoder-cli on the frame-parallel encoder: FFmpeg's decoding equals the reconstruction
// with CRF and bit rate on many threads, the stream does not depend on the thread count, FFmpeg's
// reading of the headers agrees with the picture bookkeeping, and --c-interface.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_inputs.h"
#include "test_util.h"

namespace video_encoder {
namespace {

const char* const kPresets[] = {"--preset veryfast --tune screen", "--preset medium",
                                "--preset slower"};

TEST(PipelineCli, DecodeEqualsReconstructionOnEightThreads) {
  std::vector<std::string> args;
  for (const char* preset : kPresets) {
    for (const char* rate : {"--crf 23", "--bitrate 600"}) {
      args.push_back(std::string(preset) + " " + rate + " --threads 8");
    }
  }
  std::vector<EncodeCase> cases;
  for (const char* content : {"screen", "moving"}) {
    for (const std::string& a : args) cases.push_back({content, 642, 362, 30, -1, a.c_str()});
  }
  if (!expect_decode_equals_recon_all(Inputs::get(), cases)) {
    GTEST_SKIP() << "the shared screen clip cannot be made here";
  }
}

TEST(PipelineCli, SameBytesOnTwoAndEightThreads) {
  Inputs& in = Inputs::get();
  const std::string src = in.path("screen", 642, 362, 30);
  if (src.empty()) GTEST_SKIP() << "the shared screen clip cannot be made here";
  // Every preset's two encodes at once: they are programs of their own.
  constexpr size_t kPresetCount = std::size(kPresets);
  std::vector<uint8_t> streams[kPresetCount][2];
  std::vector<std::thread> encodes;
  for (size_t p = 0; p < kPresetCount; ++p) {
    for (int k = 0; k < 2; ++k) {
      encodes.emplace_back([&, p, k] {
        const std::string out = in.file("t" + std::to_string(p) + "-" + std::to_string(k) + ".264");
        int st = 0;
        const std::string log =
            test::run(cli() + " --input " + src + " --size 642x362 " + kPresets[p] +
                          " --crf 26 --threads " + (k == 0 ? "2" : "8") + " --output " + out,
                      &st);
        EXPECT_EQ(st, 0) << kPresets[p] << "\n" << log;
        streams[p][k] = test::read_file(out);
      });
    }
  }
  for (std::thread& t : encodes) t.join();
  for (size_t p = 0; p < kPresetCount; ++p) {
    EXPECT_FALSE(streams[p][0].empty()) << kPresets[p];
    EXPECT_TRUE(streams[p][0] == streams[p][1]) << kPresets[p];
  }
}

// FFmpeg's trace of the slice headers: one map of field to value per slice, in stream order.
std::vector<std::map<std::string, std::string>> slices(const std::string& stream, int* sei_count) {
  const std::string log =
      test::run("ffmpeg -v trace -i " + stream + " -c:v copy -bsf:v trace_headers -f null - 2>&1");
  std::vector<std::map<std::string, std::string>> out;
  std::istringstream lines(log);
  std::string line;
  const std::regex field(R"(\] \d+\s+(\w+(?:\[\d+\])*)\s+[01]+ = (-?\d+))");
  std::smatch m;
  *sei_count = 0;
  while (std::getline(lines, line)) {
    if (line.find("Slice Header") != std::string::npos) out.emplace_back();
    if (line.find("Supplemental Enhancement Information") != std::string::npos) *sei_count += 1;
    if (!out.empty() && std::regex_search(line, m, field)) {
      auto& s = out.back();
      const std::string name = m[1].str();
      if (s.count(name) == 0) s[name] = m[2].str();
      if (name == "memory_management_control_operation" || name == "modification_of_pic_nums_idc") {
        s[name + "s"] += m[2].str() + ",";
      }
    }
  }
  return out;
}

TEST(PipelineCli, HeadersAgreeWithTheBookkeeping) {
  Inputs& in = Inputs::get();
  const std::string src = in.path("white", 64, 48, 14);
  const std::string out = in.file("h.264");
  int st = 0;
  // Still pictures: full B runs with pyramid references; a key interval of 9.
  const std::string log =
      test::run(cli() + " --input " + src +
                    " --size 64x48 --preset medium --crf 23 --set keyint=9 --output " + out,
                &st);
  ASSERT_EQ(st, 0) << log;
  int seis = 0;
  const auto s = slices(out, &seis);
  ASSERT_EQ(s.size(), 14u);
  EXPECT_EQ(seis, 1);
  std::string types, frame_nums, idr_ids, mmcos;
  for (const auto& sl : s) {
    types += "PBI"[std::stoi(sl.at("slice_type")) % 5];
    frame_nums += sl.at("frame_num") + " ";
    if (sl.count("idr_pic_id")) idr_ids += sl.at("idr_pic_id") + " ";
    if (sl.count("memory_management_control_operations"))
      mmcos += sl.at("difference_of_pic_nums_minus1") + " ";
  }
  // Coding order: I0 P4 B2 B1 B3 P8 B6 B5 B7 I9 P13 B11 B10 B12.
  EXPECT_EQ(types, "IPBBBPBBBIPBBB");
  EXPECT_EQ(frame_nums, "0 1 2 3 3 3 4 5 5 0 1 2 3 3 ");
  EXPECT_EQ(idr_ids, "0 1 ");
  // The P after a pyramid reference marks it unused (frame_num 3 - 2 - 1 = 0).
  EXPECT_EQ(mmcos, "0 ");
  EXPECT_EQ(s[5].count("modification_of_pic_nums_idcs"), 1u);
}

TEST(PipelineCli, CInterface) {
  Inputs& in = Inputs::get();
  const std::string src = in.path("testsrc2", 160, 96, 8);
  const std::string out = in.file("c.mp4");
  struct Row {
    std::string args;
    int status;
    std::string printed;
  };
  const Row rows[] = {
      {"", 0, "{\"hardwareFrames\": 0, \"unavailableReason\": null}\n"},
      {"--preset '' --tune '' --fps 0 --bitrate 300", 0,
       "{\"hardwareFrames\": 0, \"unavailableReason\": null}\n"},
      // Without a frame count every chunk goes to the idle hardware encoder.
      {"--hybrid 1 --split 1", 0, "{\"hardwareFrames\": 8, \"unavailableReason\": null}\n"},
      {"--preset nosuch", 1, "video-encoder-cli: unknown preset 'nosuch'\n"},
      {"--hybrid 1 --split 7", 1, "video-encoder-cli: unknown hybrid split 7\n"},
  };
  for (const Row& r : rows) {
    int st = 0;
    const std::string log =
        test::run("env -u VIDEO_ENCODER_NO_HARDWARE " + cli() + " --c-interface --input " + src +
                      " --size 160x96 " + r.args + " --output " + out,
                  &st);
    EXPECT_EQ(exit_code(st), r.status) << r.args;
    EXPECT_EQ(log, r.printed) << r.args;
  }
  for (const char* refused : {"--qp 20", "--threads 2", "--set refs=1", "--recon x.yuv"}) {
    int st = 0;
    test::run(
        cli() + " --c-interface --input " + src + " --size 160x96 " + refused + " --output " + out,
        &st);
    EXPECT_EQ(exit_code(st), 64) << refused;
  }
}

}  // namespace
}  // namespace video_encoder
