// Test helpers of the recorder's utilities: a unique temporary folder and whole-file reads.
#pragma once

#include <test_support/TempDir.h>

namespace strovel::testing {

class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("strovel") {}
};
using test_support::readFile;

}  // namespace strovel::testing
