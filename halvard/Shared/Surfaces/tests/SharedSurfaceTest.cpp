/*
 * Checks allocation, key numbering, refusals and format names of shared surfaces, using real
 * surfaces. Generated keys hold a process id and a random number, so no test compares a whole one:
 * parts() splits the key, and the tests compare prefixes, counter differences and surface ids.
 */
#include <halvard/surfaces/SharedSurface.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <halvard/surfaces/SharedSurfaceError.h>

#include "SurfaceFixture.h"

namespace halvard::surfaces {
namespace {

using platform::surface::PixelFormat;
using platform::surface::Surface;

class SharedSurfaceTest : public testing::SurfaceFixture {};

// The key's parts: prefix "<pid>-<random>", counter, surface id.
struct KeyParts {
  std::string prefix;
  std::int64_t counter;
  std::uint32_t surfaceId;
};

KeyParts parts(const std::string& key) {
  // Four decimal numbers joined by hyphens.
  std::vector<std::string> fields(1);
  // A hyphen opens the next field: "71-5-3-9" gives the prefix "71-5", counter 3 and surface id 9.
  for (char c : key) {
    if (c == '-') {
      fields.emplace_back();
    } else {
      EXPECT_TRUE(c >= '0' && c <= '9') << key;
      fields.back().push_back(c);
    }
  }
  EXPECT_EQ(fields.size(), 4u) << key;
  for (const auto& field : fields) EXPECT_FALSE(field.empty()) << key;
  // EXPECT failures do not end the function, so a malformed key has to leave here before stoll or
  // stoul throws on an empty field.
  if (fields.size() != 4 || fields[2].empty() || fields[3].empty()) return {};
  return {fields[0] + "-" + fields[1], std::stoll(fields[2]),
          static_cast<std::uint32_t>(std::stoul(fields[3]))};
}

TEST_F(SharedSurfaceTest, AllocatesGlobalBuffersWithCountedKeys) {
  auto first = SharedSurface::make(64, 32, SharedSurface::Format::kNv12);
  EXPECT_EQ(first->width(), 64);
  EXPECT_EQ(first->height(), 32);
  EXPECT_EQ(first->format(), SharedSurface::Format::kNv12);
  EXPECT_EQ(platform::surface::fourCharCode(first->surface().pixelFormat()),
            SharedSurface::pixelFormat(SharedSurface::Format::kNv12));
  EXPECT_EQ(SharedSurface::pixelFormat(SharedSurface::Format::kBgra), 0x42475241u);
  // The lookup goes by id alone, as another process would do it.
  std::optional<Surface> found = Surface::lookup(first->surfaceId());  // global: found by id
  ASSERT_TRUE(found);
  EXPECT_EQ(found->planeCount(), 2u);
  EXPECT_EQ(found->property("SurfaceHandleKey"), std::nullopt);  // writes no property

  auto second = SharedSurface::make(8, 8, SharedSurface::Format::kBgra);
  KeyParts a = parts(first->key()), b = parts(second->key());
  EXPECT_TRUE(a.prefix.starts_with(std::to_string(getpid()) + "-"));
  EXPECT_EQ(a.prefix, b.prefix);
  // The counter is shared by the whole process and earlier tests may have advanced it, so only the
  // difference is checked. No other key may be generated between the two calls.
  EXPECT_EQ(b.counter, a.counter + 1);
  EXPECT_EQ(a.surfaceId, first->surfaceId());

  // A given key is kept and uses no counter value.
  auto wrapped = SharedSurface::wrapping(second->surface(), "given");
  EXPECT_EQ(wrapped->key(), "given");
  auto third = SharedSurface::make(8, 8, SharedSurface::Format::kBgra);
  // One step after the second key, although a surface was wrapped in between: the given key took
  // no number.
  EXPECT_EQ(parts(third->key()).counter, b.counter + 1);
}

TEST_F(SharedSurfaceTest, RefusesOtherFormatsAndBadSizes) {
  // Returns "made" when nothing is thrown, so a missing refusal shows up as a text mismatch.
  auto textOf = [](auto make) {
    try {
      make();
    } catch (const SharedSurfaceError& e) {
      return std::string(e.what());
    }
    return std::string("made");
  };
  // This is "420f", whose code 0x34323066 is 875704422 in decimal. It differs from the accepted
  // "420v" only in its last character.
  Surface fullRange = makeSurface(PixelFormat::kBiPlanar420FullRange, 8, 8);
  EXPECT_EQ(textOf([&] { SharedSurface::wrapping(fullRange, std::nullopt); }),
            "Palimar are BGRA or video-range NV12, not 875704422");
  // 22 is EINVAL on Linux. A width of 0 is refused before a surface is requested.
  EXPECT_EQ(textOf([] { SharedSurface::make(0, 8, SharedSurface::Format::kBgra); }),
            "Cannot create a shared surface (22)");
  // Each side fits in 32 bits, so the range check lets it pass, but 2^20 rows of 2^22 bytes make
  // 2^42 bytes. The refusal comes from the surface layer and is turned into the same error.
  EXPECT_EQ(textOf([] { SharedSurface::make(1 << 20, 1 << 20, SharedSurface::Format::kBgra); }),
            "Cannot create a shared surface (22)");
  EXPECT_STREQ(SharedSurfaceError::notOnASurface().what(),
               "The pixel buffer is not on an IOSurface");

  EXPECT_EQ(SharedSurface::formatFromText("nv12"), SharedSurface::Format::kNv12);
  EXPECT_EQ(SharedSurface::formatFromText("bgra"), SharedSurface::Format::kBgra);
  // Names are matched exactly, so upper case is not accepted.
  EXPECT_EQ(SharedSurface::formatFromText("NV12"), std::nullopt);
  EXPECT_EQ(SharedSurface::text(SharedSurface::Format::kNv12), "nv12");
}

}  // namespace
}  // namespace halvard::surfaces
