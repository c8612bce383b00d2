// python(): what python3's json module makes of a text, for checks by an independent parser.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace strovel::testing {

// Loads `text` as d = json.loads(text) and returns what print((expression)) prints, without
// its line feed; the loader's complaint when `text` is not JSON.
inline std::string python(const std::string& text, const std::string& expression) {
  char dir[] = "/tmp/strovel-records-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
  std::string path = std::string(dir) + "/doc.json";
  std::string script = std::string(dir) + "/check.py";
  std::ofstream(path, std::ios::binary) << text;
  std::ofstream(script) << "import json, sys\nd = json.load(open(sys.argv[1]))\nprint(("
                        << expression << "))\n";
  std::string command = "python3 " + script + " " + path + " 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  std::array<char, 4096> buffer;
  while (pipe != nullptr && std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  if (pipe != nullptr) pclose(pipe);
  unlink(path.c_str());
  unlink(script.c_str());
  rmdir(dir);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace strovel::testing
