// The fast writer must write exactly what the JSON layer's writer writes.
#include "../src/CompactWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <platform/json/Error.h>
#include <platform/json/Writer.h>

namespace native_bridge {
namespace {

using platform::json::Array;
using platform::json::Object;
using platform::json::Value;

TEST(CompactWriter, WritesWhatTheJsonWriterWrites) {
  const Value values[] = {
      Value(),
      true,
      Value(std::int64_t{-9007199254740993}),
      Value(std::uint64_t{18446744073709551615u}),
      0.1,
      -0.0,
      1e21,
      5e-324,
      std::string("plain"),
      std::string("a/b \"q\" \\ \n\t\r\b\f \x01\x1f \x7f"),
      std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
      std::string("bad \xFF \xC3 \xED\xA0\x80 \xC0\xAF end"),
      Array{1, Array{}, Object{}, std::string("x")},
      Object{{"b", 1}, {"a\"/", Array{Value(), false}}, {"", Object{{"n", 2.5}}}},
  };
  for (const Value& value : values) {
    std::string fast;
    ASSERT_TRUE(writeCompact(fast, value));
    EXPECT_EQ(fast, platform::json::write(value, {.escapeSlashes = false}));
  }
}

TEST(CompactWriter, RefusesNonFiniteNumbers) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    std::string out;
    EXPECT_FALSE(writeCompact(out, Array{1, Object{{"x", bad}}}));
    EXPECT_THROW(platform::json::write(Array{1, Object{{"x", bad}}}), platform::json::Error);
  }
}

}  // namespace
}  // namespace native_bridge
