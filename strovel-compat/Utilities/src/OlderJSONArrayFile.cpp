#include <strovel/compat/OlderJSONArrayFile.h>

#include <strovel/compat/StreamingJSONWriter.h>

namespace strovel::compat {
namespace {

class OlderJSONArrayFile final : public JSONArrayFile {
 public:
  explicit OlderJSONArrayFile(const std::filesystem::path& file) : writer_(file) {}
  void writeEncoded(const std::string& item) override { writer_.writeEncoded(item); }
  void close() override { writer_.close(); }

 private:
  StreamingJSONWriter writer_;
};

}  // namespace

std::unique_ptr<JSONArrayFile> openOlderJSONArrayFile(const std::filesystem::path& file,
                                                      const platform::log::Logger&) {
  return std::make_unique<OlderJSONArrayFile>(file);
}

}  // namespace strovel::compat
