// strovel-compat: the older build of the recorder.
#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kUsage =
    "usage: strovel-compat record [--log-level <level>]   (configuration JSON on standard input)\n"
    "       strovel-compat discover --log-file-path <file> [--log-level <level>] [--once]\n"
    "       strovel-compat crash\n";
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fputs(kUsage, stderr);
  std::fputs("strovel-compat: this build cannot do this yet\n", stderr);
  return 64;
}
