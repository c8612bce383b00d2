// strovel: the recorder.
#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kUsage =
    "usage: strovel record [--log-level <level>]   (configuration JSON on standard input)\n"
    "       strovel discover --log-file-path <file> [--log-level <level>] [--once]\n"
    "       strovel crash\n";
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fputs(kUsage, stderr);
  std::fputs("strovel: this build cannot do this yet\n", stderr);
  return 64;
}
