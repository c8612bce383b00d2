#include <gtest/gtest.h>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <platform/json/TypeDiscriminated.h>

namespace json = platform::json;

namespace smoke {
struct Rec {
  static constexpr std::string_view kTypeName = "Rec";
  std::string a;
  std::optional<int> b;
  std::vector<std::map<std::string, double>> c;
};
void decode(const json::Decoder& d, Rec& r) {
  auto k = d.container();
  r.a = k.decode<std::string>("a");
  r.b = k.decodeIfPresent<int>("b");
  r.c = k.decode<std::vector<std::map<std::string, double>>>("c");
}
void encode(json::Encoder& e, const Rec& r) {
  auto k = e.container();
  k.encode("a", r.a);
  k.encodeIfPresent("b", r.b);
  k.encode("c", r.c);
}
}  // namespace smoke

TEST(DecoderSmoke, RoundTrip) {
  auto r = json::fromJSON<smoke::Rec>(R"({"a":"x","c":[{"z":1.5}]})");
  EXPECT_EQ(json::toJSON(r), R"({"a":"x","c":[{"z":1.5}]})");
}
