/*
 * Checks how a surface handle is made, encoded, decoded and kept, against real surfaces in the
 * fixture's registry. Making a handle stores a key on the surface as a property; decoding looks
 * the surface up by id and then compares key and size, so a reused id is told from the original.
 * The helpers build the wire text by hand and turn a refusal into its message, which lets the
 * tests compare whole strings. The last two tests follow lifetime: a surface can be looked up for
 * as long as some handle, or a keeper's table, holds it.
 */
#include <halvard/surfaces/SurfaceHandle.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <cctype>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

#include <halvard/surfaces/SurfaceHandleError.h>
#include <halvard/surfaces/SurfaceHandleKeeper.h>

#include "SurfaceFixture.h"

namespace halvard::surfaces {
namespace {

using platform::surface::PixelFormat;
using platform::surface::Surface;

class SurfaceHandleTest : public testing::SurfaceFixture {};

// The key goes in without JSON escaping, so callers must pass keys free of quotes and backslashes.
std::string handleJSON(std::uint32_t id, const std::string& key, std::int64_t w, std::int64_t h) {
  return R"(["$$tellaric:SurfaceHandle",{"surfaceId":)" + std::to_string(id) + R"(,"key":")" + key +
         R"(","widthPx":)" + std::to_string(w) + R"(,"heightPx":)" + std::to_string(h) + "}]";
}

std::string refusal(const std::string& json) {
  try {
    // The decoded handle is a temporary and is dropped at once, so an accepted call leaves no
    // extra hold on the surface.
    platform::json::fromJSON<SurfaceHandle>(json);
  } catch (const SurfaceHandleError& e) {
    EXPECT_EQ(e.name(), "SurfaceHandleError");
    return e.message();
  }
  return "accepted";
}

TEST_F(SurfaceHandleTest, KeysASurfaceOnceAndTravelsAsAnInstanceValue) {
  Surface surface = makeSurface(PixelFormat::kBGRA, 8, 4);
  SurfaceHandle first(surface);
  // "<pid>-" and a version 4 UUID in upper case, 8-4-4-4-12.
  const std::string prefix = std::to_string(getpid()) + "-";
  ASSERT_TRUE(first.key.starts_with(prefix)) << first.key;
  const std::string uuid = first.key.substr(prefix.size());
  ASSERT_EQ(uuid.size(), 36u) << first.key;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // Digits pass both tests, since isxdigit accepts them and islower is false for them; "a" to
    // "f" fail the second.
    EXPECT_TRUE(hyphen ? uuid[i] == '-' : std::isxdigit(uuid[i]) && !std::islower(uuid[i]))
        << first.key;
  }
  // Index 14 is the first character of the third group: 8 digits, a hyphen, 4 digits and a hyphen
  // come before it. A UUID has its version there.
  EXPECT_EQ(uuid[14], '4');
  EXPECT_EQ(surface.property("SurfaceHandleKey"), first.key);
  EXPECT_EQ(SurfaceHandle(surface).key, first.key);  // never replaced

  Surface keyed = makeSurface(PixelFormat::kBGRA, 8, 4);
  keyed.setProperty("SurfaceHandleKey", "from-the-application");
  // A key that is already on the surface is adopted as it is, even when it does not have the
  // generated form.
  EXPECT_EQ(SurfaceHandle(keyed).key, "from-the-application");

  const std::string json = platform::json::toJSON(first);
  // Compared as text, so the order of the fields and the tag are checked too, not just the values.
  EXPECT_EQ(json, handleJSON(surface.id(), first.key, 8, 4));
  SurfaceHandle back = platform::json::fromJSON<SurfaceHandle>(json);
  EXPECT_EQ(back.surfaceId, surface.id());
  EXPECT_EQ(back.key, first.key);
  EXPECT_EQ(back.widthPx, 8);
  EXPECT_EQ(back.heightPx, 4);
  // Decoding also attached the surface. The assertion guards the dereference on the next line.
  ASSERT_TRUE(back.surface);
  EXPECT_EQ(back.surface->layout(), surface.layout());
}

TEST_F(SurfaceHandleTest, RefusesGoneAndChangedSurfacesWithTheWireValues) {
  // No surface has this id, so the lookup fails before key or size matter.
  EXPECT_EQ(refusal(handleJSON(42, "k", 1920, 1080)), "Surface 42 (k) is gone, or not global");

  Surface surface = makeSurface(PixelFormat::kBiPlanar420VideoRange, 64, 32);
  const std::uint32_t id = surface.id();
  const std::string changed = "Surface " + std::to_string(id) +
                              " is no longer k 1920\u00d71080: its ID now names another surface";
  // The message repeats the size from the wire, 1920×1080, and not the 64×32 the surface really
  // has.
  EXPECT_EQ(refusal(handleJSON(id, "k", 1920, 1080)), changed);  // no key on the surface
  surface.setProperty("SurfaceHandleKey", "k");
  EXPECT_EQ(refusal(handleJSON(id, "k", 1920, 1080)), changed);  // another size
  // The size is right here, so the key alone causes the refusal: "K" and "k" are different keys.
  EXPECT_EQ(refusal(handleJSON(id, "K", 64, 32)),
            "Surface " + std::to_string(id) +
                " is no longer K 64\u00d732: its ID now names another surface");
  // Right id, key and size together are accepted, so the refusals above came from the values that
  // differed.
  EXPECT_EQ(refusal(handleJSON(id, "k", 64, 32)), "accepted");
}

TEST_F(SurfaceHandleTest, BadInstanceValuesFailAsDecodingErrorsWithoutLookingAtSurfaces) {
  using platform::json::Error;
  struct Case {
    std::string json;
    Error::Kind kind;
  };
  // In order: another type's tag, a missing key, an id below zero, a number where the key should
  // be text, and an object in place of the tagged array.
  const Case cases[] = {
      {R"(["$$tellaric:EncodedImage",{}])", Error::Kind::kDataCorrupted},
      {R"(["$$tellaric:SurfaceHandle",{"surfaceId":1,"widthPx":1,"heightPx":1}])",
       Error::Kind::kKeyNotFound},
      {R"(["$$tellaric:SurfaceHandle",{"surfaceId":-1,"key":"k","widthPx":1,"heightPx":1}])",
       Error::Kind::kDataCorrupted},
      {R"(["$$tellaric:SurfaceHandle",{"surfaceId":1,"key":7,"widthPx":1,"heightPx":1}])",
       Error::Kind::kTypeMismatch},
      {R"({"surfaceId":1})", Error::Kind::kTypeMismatch},
  };
  for (const Case& c : cases) {
    try {
      platform::json::fromJSON<SurfaceHandle>(c.json);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.json << " was accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.json << ": " << e.what();
    }
  }
}

TEST_F(SurfaceHandleTest, HandleKeepsItsSurfaceAliveAfterTheOwnerLetsGo) {
  std::optional<Surface> owner = makeSurface(PixelFormat::kBGRA, 4, 4);
  const std::uint32_t id = owner->id();
  SurfaceHandle handle(*owner);
  SurfaceHandle copy = handle;
  owner.reset();
  // Gives up one of the two remaining holds. The lookup after it shows that copies share the
  // surface and do not depend on the handle they came from.
  handle = SurfaceHandle();
  EXPECT_TRUE(Surface::lookup(id));  // `copy` still holds it
  copy = SurfaceHandle();
  EXPECT_FALSE(Surface::lookup(id));
}

TEST_F(SurfaceHandleTest, KeeperHoldsOneHandlePerIdAndEmptiesAtItsLimit) {
  // These handles carry no surface, because the table is checked by id and key alone.
  auto fake = [](std::uint32_t id, std::string key) {
    SurfaceHandle handle;
    handle.surfaceId = id;
    handle.key = std::move(key);
    return handle;
  };
  auto ids = [](const SurfaceHandleKeeper& keeper) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    for (const auto& [id, handle] : keeper.kept()) out.emplace_back(id, handle.key);
    return out;
  };
  using Kept = std::vector<std::pair<std::uint32_t, std::string>>;
  SurfaceHandleKeeper keeper(2);
  keeper.keep(fake(1, "a"));
  keeper.keep(fake(2, "b"));
  keeper.keep(fake(1, "a"));  // already held: nothing changes, nothing is dropped
  EXPECT_EQ(ids(keeper), (Kept{{1, "a"}, {2, "b"}}));
  // The limit is 2 and ids 1 and 2 are held, so the new id 3 empties the table first and ends up
  // alone in it.
  keeper.keep(fake(3, "c"));  // full: everything goes at once
  EXPECT_EQ(ids(keeper), (Kept{{3, "c"}}));
  keeper.keep(fake(3, "new"));  // the id names another surface now
  EXPECT_EQ(ids(keeper), (Kept{{3, "new"}}));

  // Dropping the table lets the surfaces go.
  Surface surface = makeSurface(PixelFormat::kBGRA, 4, 4);
  const std::uint32_t id = surface.id();
  SurfaceHandleKeeper holder(1);
  // The surface is moved in, which leaves the keeper as its only holder. A copy kept here would
  // make the last lookup succeed.
  holder.keep(SurfaceHandle(std::move(surface)));
  EXPECT_TRUE(Surface::lookup(id));
  // With a limit of 1, any new id empties the table, and the surface's last hold goes with it.
  holder.keep(fake(999, "x"));
  EXPECT_FALSE(Surface::lookup(id));
}

}  // namespace
}  // namespace halvard::surfaces
