#include <strovel/Output/Cursor.h>

namespace strovel::metadata {

void decode(const platform::json::Decoder& decoder, Cursor& out) {
  auto c = decoder.container();
  out.id = c.decode<std::string>("id");
  out.configuration = c.decode<configuration::Cursor>("configuration");
  out.cursorsInfoFile = c.decode<std::string>("cursorsInfoFile");
  out.cursorImagesFolder = c.decode<std::string>("cursorImagesFolder");
}

void encode(platform::json::Encoder& encoder, const Cursor& value) {
  auto c = encoder.container();
  c.encode("id", value.id);
  c.encode("configuration", value.configuration);
  c.encode("cursorsInfoFile", value.cursorsInfoFile);
  c.encode("cursorImagesFolder", value.cursorImagesFolder);
}

}  // namespace strovel::metadata
