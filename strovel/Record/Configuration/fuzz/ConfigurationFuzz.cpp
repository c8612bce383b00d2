// Feeds arbitrary bytes to the configuration reader: it must fail cleanly or give a record that
// validates or refuses cleanly and encodes back to a document that decodes to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <platform/json/TypeDiscriminated.h>
#include <strovel/Configuration/Configuration.h>
#include <strovel/Configuration/StrovelError.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = platform::json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  strovel::Configuration configuration;
  try {
    configuration = json::fromJSON<strovel::Configuration>(text);
  } catch (const json::Error&) {
    return 0;
  } catch (const json::UnknownDiscriminator&) {
    return 0;
  }
  try {
    configuration.validate();
  } catch (const strovel::StrovelError&) {
  }
  std::string again = json::toJSON(configuration);
  if (!(json::fromJSON<strovel::Configuration>(again) == configuration)) std::abort();
  return 0;
}
