// vocalith: the speech-enhancement service.
#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kUsage =
    "usage: vocalith [serve]\n"
    "       vocalith schema\n"
    "       vocalith call <group.function> '<JSON array>'\n";
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fputs(kUsage, stderr);
  std::fputs("vocalith: this build cannot do this yet\n", stderr);
  return 64;
}
