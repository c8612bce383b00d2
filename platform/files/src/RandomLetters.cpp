/*
 * Makes a random text of kRandomFileLetters small letters and digits from the kernel's random
 * source, for use in file names.
 */
#include "platform/files/RandomLetters.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/files/FileError.h"

namespace platform::files {

std::string randomFileLetters() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomFileLetters];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError::system(errno);
    }
    got += static_cast<std::size_t>(n);
  }
  std::string text;
  // Without the closing null 36 characters remain: byte 37 gives 37 % 36 = 1, a 'b'.
  for (unsigned char b : bytes) text.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return text;
}

}  // namespace platform::files
