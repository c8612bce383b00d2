// The error record: titles, its JSON forms, wrapping of other errors, and the user sentences.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <platform/json/Parser.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Configuration/UserMessage.h>

namespace strovel {
namespace {

namespace json = platform::json;

// Runs python3 on `text` (as d = json.loads(text)) and returns what `expression` prints.
std::string python(const std::string& text, const std::string& expression) {
  char dir[] = "/tmp/strovel-error-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
  std::string path = std::string(dir) + "/doc.json";
  std::string script = std::string(dir) + "/check.py";
  std::ofstream(path, std::ios::binary) << text;
  std::ofstream(script) << "import json, sys\nd = json.load(open(sys.argv[1]))\nprint(("
                        << expression << "))\n";
  std::string command = "python3 " + script + " " + path;
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  std::array<char, 512> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  pclose(pipe);
  unlink(path.c_str());
  unlink(script.c_str());
  rmdir(dir);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(StrovelError, RecordsTheyMakeThemselves) {
  StrovelError disk(StrovelError::ErrorType::internalError, "Can't access disk space info");
  EXPECT_EQ(disk.errorTitle(), "internalError: Can't access disk space info");
  EXPECT_TRUE(disk.strovel());
  std::string line = disk.standardErrorLine();
  ASSERT_TRUE(line.ends_with("}\n"));
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(python(line, "sorted(d.keys())"), "['errorTitle', 'message', 'strovel', 'type']");
  EXPECT_EQ(python(line, "d['strovel'] is True, d['type']"), "(True, 'internalError')");

  StrovelError microphone(StrovelError::ErrorType::missingPermission,
                          "To record audio microphone access is required.",
                          StrovelError::Permission::microphoneAccess);
  EXPECT_EQ(microphone.standardErrorLine(),
            R"({"strovel":true,"type":"missingPermission","permission":"microphoneAccess",)"
            R"("message":"To record audio microphone access is required.",)"
            R"("errorTitle":"missingPermission: To record audio microphone access is required."})"
            "\n");

  StrovelError frames(StrovelError::ErrorType::internalError, "No frames from /dev/video0",
                      std::nullopt, UserMessage::noFramesWebcamTryDifferentCamera);
  std::string framesLine = frames.standardErrorLine();
  EXPECT_NE(framesLine.find(R"(from \/dev\/video0)"), std::string::npos);
  EXPECT_EQ(python(framesLine, "d['userMessage'], d['message']"),
            "('Cannot record your camera. If this error persists, try a different camera or "
            "disabling camera recording.', 'No frames from /dev/video0')");

  std::string pretty = frames.prettyJSON();
  EXPECT_TRUE(pretty.starts_with("{\n  \"errorTitle\" : ")) << pretty;
  EXPECT_EQ(json::parse(pretty), json::parse(framesLine));
}

TEST(StrovelError, DescriptionNamesEveryField) {
  StrovelError error(StrovelError::ErrorType::invalidConfiguration,
                     "Only one input channel may be set");
  EXPECT_EQ(error.description(),
            R"(StrovelError(strovel: true, type: invalidConfiguration, permission: nil, )"
            R"(message: "Only one input channel may be set", )"
            R"(errorTitle: "invalidConfiguration: Only one input channel may be set", )"
            R"(userMessage: nil))");
  EXPECT_STREQ(error.what(), error.description().c_str());
}

std::exception_ptr captured(auto&& thrower) {
  try {
    thrower();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(StrovelError, UncaughtErrorsNameTheirDomainAndCode) {
  struct Case {
    std::exception_ptr error;
    const char* title;
    const char* messageStart;
  };
  const Case cases[] = {
      {captured([] { throw std::system_error(4, std::generic_category(), "read"); }),
       "NSError domain:generic code:4", "Error Domain=generic Code=4 \"read: "},
      {captured([] { throw std::system_error(-1, std::system_category(), "negative"); }),
       "NSError domain:system code:-1", "Error Domain=system Code=-1 "},
      {captured([] { throw std::runtime_error("boom"); }),
       "NSError domain:std::runtime_error code:1",
       "Error Domain=std::runtime_error Code=1 \"boom\""},
      // The title comes from the underlying error, the message still describes the outer one.
      {captured([] {
         try {
           throw std::system_error(7, std::generic_category(), "inner");
         } catch (...) {
           std::throw_with_nested(std::runtime_error("outer"));
         }
       }),
       "NSError domain:generic code:7", "Error Domain="},
      // An underlying value that is not an error leaves the title to the outer error.
      {captured([] {
         try {
           throw 42;
         } catch (...) {
           std::throw_with_nested(std::system_error(3, std::generic_category(), "outer"));
         }
       }),
       "NSError domain:generic code:3", "Error Domain="},
      {captured([] { throw 42; }), "NSError domain:UnknownError code:1", "Error Domain=Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    StrovelError error = StrovelError::uncaught(c.error);
    EXPECT_EQ(error.type(), StrovelError::ErrorType::uncaughtError);
    EXPECT_EQ(error.errorTitle(), c.title);
    EXPECT_TRUE(error.message().starts_with(c.messageStart)) << error.message();
    EXPECT_EQ(error.permission(), std::nullopt);
    EXPECT_EQ(error.userMessage(), std::nullopt);
    EXPECT_EQ(python(error.standardErrorLine(), "d['type'], d['errorTitle']"),
              std::string("('uncaughtError', '") + c.title + "')");
  }
  StrovelError nested = StrovelError::uncaught(cases[3].error);
  EXPECT_NE(nested.message().find("outer"), std::string::npos);
  EXPECT_NE(nested.message().find("inner"), std::string::npos);
}

TEST(UserMessage, SentencesAndTheirCases) {
  EXPECT_TRUE(rawValue(UserMessage::noFramesLegacyDisplayTryReboot)
                  .starts_with("Cannot record your display."));
  EXPECT_TRUE(rawValue(UserMessage::noFramesLegacyDisplayTryReboot)
                  .ends_with("try rebooting your computer."));
  int withoutPersists = 0;
  for (int i = 1; i <= 11; ++i) {
    auto message = static_cast<UserMessage>(i);
    std::string_view sentence = rawValue(message);
    ASSERT_FALSE(sentence.empty());
    EXPECT_EQ(userMessageFromRawValue(sentence), message);
    if (sentence.find("If this error persists") == std::string_view::npos) ++withoutPersists;
  }
  EXPECT_EQ(withoutPersists, 2);
  EXPECT_EQ(userMessageFromRawValue("Recording stopped due to low disk space"), std::nullopt);
  EXPECT_EQ(userMessageFromRawValue("recording stopped due to low disk space."), std::nullopt);
  EXPECT_EQ(userMessageFromRawValue("Recording stopped due to low disk space. "), std::nullopt);
}

}  // namespace
}  // namespace strovel
