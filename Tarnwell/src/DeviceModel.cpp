/*
 * Answers questions about Apple devices from one hand-written table of rows. On first use each row
 * gets its marketing name, and the table is indexed by enumerator, for the DeviceModel accessors,
 * and by identifier text, for find. A DeviceModel holds names and a modelID and goes back to its
 * row for shape, screen and finishes, so even a model made for an unknown identifier can answer.
 * An enumerator, its position in kIdentifiers and its row must agree, because lookups index by the
 * enumerator's value. The JSON functions at the end write case names and identifiers as text, so
 * those spellings are part of the data format.
 */
#include <Tarnwell/DeviceModel.h>

#include <charconv>
#include <mutex>
#include <stdexcept>

#include "DeviceModelTable.h"

namespace tarnwell {
namespace detail {
namespace {

using F = DeviceFinish;
using S = DeviceModel::Shape;
using Fam = DeviceModel::Family;
using ID = DeviceModelID;

// A macro, so the text is written once for the tables that use it. Tables that spell the slot
// plain "Red" belong to rows that do not list F::red.
#define RED "(PRODUCT)RED\xE2\x84\xA2"
// Finish names, columns in DeviceFinish order: black blue green jetBlack pink purple red white
// yellow.
const std::array<const char*, 9> kClassic{"Black",  "Blue", "Green", "Jet Black", "Coral",
                                          "Purple", RED,    "White", "Yellow"};
// A slot is filled even when no row using the table offers that finish, so indexing by any
// DeviceFinish finds a string. The iPhone 5 row lists only black and white, and reads "Black &
// Slate" and "White & Silver" here.
const std::array<const char*, 9> kIPhone5{"Black & Slate", "Blue",           "Green",
                                          "Jet Black",     "Pink",           "Purple",
                                          "Red",           "White & Silver", "Yellow"};
// DeviceFinish is a coarse colour and the table gives it the sales name. The iPhone 5s lists {k,
// w, y}, which read "Space Gray", "Silver" and "Gold", so F::yellow also stands for gold.
const std::array<const char*, 9> kSpaceGray{"Space Gray", "Blue",      "Midnight Green",
                                            "Jet Black",  "Rose Gold", "Purple",
                                            RED,          "Silver",    "Gold"};
// The rows using this table are the ones that list F::jetBlack, so black and jet black must have
// different names here.
const std::array<const char*, 9> kIPhone7{"Black",  "Blue", "Green",  "Jet Black", "Rose Gold",
                                          "Purple", RED,    "Silver", "Gold"};
// For the iPhone 12 Pro pair: {k, w, y, b} reads "Graphite", "Silver", "Gold" and "Blue".
const std::array<const char*, 9> kGraphite{"Graphite", "Blue", "Green",  "Jet Black", "Pink",
                                           "Purple",   "Red",  "Silver", "Gold"};
// White reads "Starlight" here while yellow stays "Yellow", unlike the tables where white is
// "Silver" and yellow is "Gold".
const std::array<const char*, 9> kMidnight{"Midnight", "Blue", "Green",     "Jet Black", "Pink",
                                           "Purple",   RED,    "Starlight", "Yellow"};
// Blue and green have names of their own here, so the iPhone 13 Pro rows cannot share kGraphite
// although black, white and yellow read the same.
const std::array<const char*, 9> kSierra{"Graphite",  "Sierra Blue", "Alpine Green",
                                         "Jet Black", "Pink",        "Purple",
                                         "Red",       "Silver",      "Gold"};
// Purple is the slot that sets this table apart from kGraphite besides black: the iPhone 14 Pro
// rows list F::purple and read "Deep Purple".
const std::array<const char*, 9> kSpaceBlack{"Space Black", "Blue", "Green",  "Jet Black", "Pink",
                                             "Deep Purple", "Red",  "Silver", "Gold"};
const std::array<const char*, 9> kPlain{"Black",  "Blue", "Green", "Jet Black", "Pink",
                                        "Purple", "Red",  "White", "Yellow"};
// Differs from kIPod6 only in the last slot: F::yellow is "Yellow" for the fifth generation and
// "Gold" for the sixth and seventh.
const std::array<const char*, 9> kIPod5{"Space Gray", "Blue", "Green",  "Jet Black", "Pink",
                                        "Purple",     RED,    "Silver", "Yellow"};
const std::array<const char*, 9> kIPod6{"Space Gray", "Blue", "Green",  "Jet Black", "Pink",
                                        "Purple",     RED,    "Silver", "Gold"};
const std::array<const char*, 9> kIPadMini{"Black & Slate", "Blue",           "Green",
                                           "Jet Black",     "Pink",           "Purple",
                                           "Red",           "White & Silver", "Yellow"};
// Used by the iPad mini 6 and iPad Air 5 rows, where F::white must read "Starlight" and not
// "Silver".
const std::array<const char*, 9> kStarlight{"Space Gray", "Blue", "Green",     "Jet Black", "Pink",
                                            "Purple",     "Red",  "Starlight", "Yellow"};
// Differs from kPlain only in white, which is "Silver" here.
const std::array<const char*, 9> kIPad10{"Black",  "Blue", "Green",  "Jet Black", "Pink",
                                         "Purple", "Red",  "Silver", "Yellow"};
// Shared by many iPad rows, but only the iPad Air 4 row lists F::blue, so "Sky Blue" shows up for
// that model alone. Renaming the black, white or yellow slot would change many models at once.
const std::array<const char*, 9> kSkyBlue{
    "Space Gray", "Sky Blue", "Green", "Jet Black", "Rose Gold", "Purple", "Red", "Silver", "Gold"};
#undef RED

// Sizes are in portrait, shorter side first. Where two screens share a width the name carries both
// numbers: kPad1668x2224 and kPad1668x2388 differ only in height, and mixing them up would still
// compile.
constexpr DeviceModel::PixelSize kP320{320, 480}, kP640x960{640, 960}, kP640x1136{640, 1136},
    kP750{750, 1334}, kP1080{1080, 1920}, kP1125{1125, 2436}, kP828{828, 1792}, kP1242{1242, 2688},
    kPMini{1080, 2340}, kP1170{1170, 2532}, kP1284{1284, 2778}, kP1179{1179, 2556},
    kP1290{1290, 2796}, kPad768{768, 1024}, kPad1536{1536, 2048}, kPad1668x2224{1668, 2224},
    kPad1620{1620, 2160}, kPad1668x2388{1668, 2388}, kPad2048{2048, 2732}, kPad1640{1640, 2360},
    kPad1488{1488, 2266};

// Rows leave out the trailing fields that keep their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
std::vector<ModelRow> makeRows() {
  // Rows are positional, so a value must stand in its field's place. The iPhone 14 Pro rows spell
  // out ColourTables::regular only because alwaysOnDisplay comes after it. Row order does not
  // matter to lookups, which go through the ids. For iPad Pro the generation counts within a
  // screen size: there is a second generation at both "11" and "12.9", so inches is needed to tell
  // the rows apart.
  const S hb = S::iPhoneHomeButton, hl = S::iPhoneHomeButtonless, di = S::iPhoneDynamicIsland,
          pb = S::iPadHomeButton, pl = S::iPadHomeButtonless;
  // These letters pick a slot in the row's name table and are not the final names: y is "Gold"
  // through kSpaceGray and "Yellow" through kClassic.
  const F k = F::black, w = F::white, y = F::yellow, p = F::pink, b = F::blue, g = F::green,
          j = F::jetBlack, r = F::red, u = F::purple;
  const Fam P = Fam::iPhone, O = Fam::iPod, A = Fam::iPad;
  // clang-format off
  return {
      // iPhone
      {P, "iPhone", 0, nullptr, {ID::iPhone1_1}, hb, {k}, kP320, 163, 1, &kClassic},
      {P, "iPhone 3G", 0, nullptr, {ID::iPhone1_2}, hb, {k, w}, kP320, 163, 1, &kClassic},
      {P, "iPhone 3GS", 0, nullptr, {ID::iPhone2_1}, hb, {k, w}, kP320, 163, 1, &kClassic},
      {P, "iPhone 4", 0, nullptr, {ID::iPhone3_1, ID::iPhone3_2, ID::iPhone3_3}, hb, {k, w},
       kP640x960, 326, 2, &kClassic},
      {P, "iPhone 4S", 0, nullptr, {ID::iPhone4_1}, hb, {k, w}, kP640x960, 326, 2, &kClassic},
      {P, "iPhone 5", 0, nullptr, {ID::iPhone5_1, ID::iPhone5_2}, hb, {k, w}, kP640x1136, 326, 2,
       &kIPhone5},
      {P, "iPhone 5c", 0, nullptr, {ID::iPhone5_3, ID::iPhone5_4}, hb, {w, y, p, b, g}, kP640x1136,
       326, 2, &kClassic},
      {P, "iPhone 5s", 0, nullptr, {ID::iPhone6_1, ID::iPhone6_2}, hb, {k, w, y}, kP640x1136, 326,
       2, &kSpaceGray},
      {P, "iPhone 6", 0, nullptr, {ID::iPhone7_2}, hb, {k, w, y}, kP750, 326, 2, &kSpaceGray},
      {P, "iPhone 6 Plus", 0, nullptr, {ID::iPhone7_1}, hb, {k, w, y}, kP1080, 401, 3, &kSpaceGray},
      {P, "iPhone 6s", 0, nullptr, {ID::iPhone8_1}, hb, {k, w, y, p}, kP750, 326, 2, &kSpaceGray},
      {P, "iPhone 6s Plus", 0, nullptr, {ID::iPhone8_2}, hb, {k, w, y, p}, kP1080, 401, 3,
       &kSpaceGray},
      {P, "iPhone SE", 1, nullptr, {ID::iPhone8_4}, hb, {k, w, y, p}, kP640x1136, 326, 2,
       &kSpaceGray},
      {P, "iPhone 7", 0, nullptr, {ID::iPhone9_1, ID::iPhone9_3}, hb, {k, j, w, y, p, r}, kP750,
       326, 2, &kIPhone7},
      {P, "iPhone 7 Plus", 0, nullptr, {ID::iPhone9_2, ID::iPhone9_4}, hb, {k, j, w, y, p, r},
       kP1080, 401, 3, &kIPhone7},
      {P, "iPhone 8", 0, nullptr, {ID::iPhone10_1, ID::iPhone10_4}, hb, {k, w, y, r}, kP750, 326, 2,
       &kSpaceGray},
      {P, "iPhone 8 Plus", 0, nullptr, {ID::iPhone10_2, ID::iPhone10_5}, hb, {k, w, y, r}, kP1080,
       401, 3, &kSpaceGray},
      {P, "iPhone X", 0, nullptr, {ID::iPhone10_3, ID::iPhone10_6}, hl, {k, w}, kP1125, 458, 3,
       &kSpaceGray},
      {P, "iPhone XR", 0, nullptr, {ID::iPhone11_8}, hl, {k, w, y, p, r, b}, kP828, 326, 2,
       &kClassic},
      {P, "iPhone XS", 0, nullptr, {ID::iPhone11_2}, hl, {k, w, y}, kP1125, 458, 3, &kSpaceGray},
      {P, "iPhone XS Max", 0, nullptr, {ID::iPhone11_4, ID::iPhone11_6}, hl, {k, w, y}, kP1242, 458,
       3, &kSpaceGray},
      {P, "iPhone 11", 0, nullptr, {ID::iPhone12_1}, hl, {k, w, y, r, b, g}, kP828, 326, 2,
       &kClassic},
      {P, "iPhone 11 Pro", 0, nullptr, {ID::iPhone12_3}, hl, {k, w, y, g}, kP1125, 458, 3,
       &kSpaceGray},
      {P, "iPhone 11 Pro Max", 0, nullptr, {ID::iPhone12_5}, hl, {k, w, y, g}, kP1242, 458, 3,
       &kSpaceGray},
      {P, "iPhone SE", 2, nullptr, {ID::iPhone12_8}, hb, {k, w, r}, kP750, 326, 2, &kClassic},
      {P, "iPhone 12 mini", 0, nullptr, {ID::iPhone13_1}, hl, {k, w, r, b, g, u}, kPMini, 476, 3,
       &kClassic},
      {P, "iPhone 12", 0, nullptr, {ID::iPhone13_2}, hl, {k, w, r, b, g, u}, kP1170, 460, 3,
       &kClassic},
      {P, "iPhone 12 Pro", 0, nullptr, {ID::iPhone13_3}, hl, {k, w, y, b}, kP1170, 460, 3,
       &kGraphite},
      {P, "iPhone 12 Pro Max", 0, nullptr, {ID::iPhone13_4}, hl, {k, w, y, b}, kP1284, 458, 3,
       &kGraphite},
      {P, "iPhone 13 mini", 0, nullptr, {ID::iPhone14_4}, hl, {k, w, p, r, b, g}, kPMini, 476, 3,
       &kMidnight},
      {P, "iPhone 13", 0, nullptr, {ID::iPhone14_5}, hl, {k, w, p, r, b, g}, kP1170, 460, 3,
       &kMidnight},
      {P, "iPhone 13 Pro", 0, nullptr, {ID::iPhone14_2}, hl, {k, w, y, b, g}, kP1170, 460, 3,
       &kSierra},
      {P, "iPhone 13 Pro Max", 0, nullptr, {ID::iPhone14_3}, hl, {k, w, y, b, g}, kP1284, 458, 3,
       &kSierra},
      {P, "iPhone SE", 3, nullptr, {ID::iPhone14_6}, hb, {k, w, r}, kP750, 326, 2, &kMidnight},
      {P, "iPhone 14", 0, nullptr, {ID::iPhone14_7}, hl, {k, w, y, r, b, u}, kP1170, 460, 3,
       &kMidnight},
      {P, "iPhone 14 Plus", 0, nullptr, {ID::iPhone14_8}, hl, {k, w, y, r, b, u}, kP1284, 458, 3,
       &kMidnight},
      {P, "iPhone 14 Pro", 0, nullptr, {ID::iPhone15_2}, di, {k, w, y, u}, kP1179, 460, 3,
       &kSpaceBlack, ColourTables::regular, true},
      {P, "iPhone 14 Pro Max", 0, nullptr, {ID::iPhone15_3}, di, {k, w, y, u}, kP1290, 460, 3,
       &kSpaceBlack, ColourTables::regular, true},
      // iPod touch
      {O, "iPod touch", 1, nullptr, {ID::iPod1_1}, hb, {k}, kP320, 163, 1, &kPlain,
       ColourTables::iPodTouch},
      {O, "iPod touch", 2, nullptr, {ID::iPod2_1}, hb, {k}, kP320, 163, 1, &kPlain,
       ColourTables::iPodTouch},
      {O, "iPod touch", 3, nullptr, {ID::iPod3_1}, hb, {k}, kP320, 163, 1, &kPlain,
       ColourTables::iPodTouch},
      {O, "iPod touch", 4, nullptr, {ID::iPod4_1}, hb, {k, w}, kP640x960, 326, 2, &kPlain,
       ColourTables::iPodTouch},
      {O, "iPod touch", 5, nullptr, {ID::iPod5_1}, hb, {k, w, p, y, b, r}, kP640x1136, 326, 2,
       &kIPod5, ColourTables::iPodTouch},
      {O, "iPod touch", 6, nullptr, {ID::iPod7_1}, hb, {k, w, p, y, b, r}, kP640x1136, 326, 2,
       &kIPod6, ColourTables::iPodTouch},
      {O, "iPod touch", 7, nullptr, {ID::iPod9_1}, hb, {k, w, p, y, b, r}, kP640x1136, 326, 2,
       &kIPod6, ColourTables::iPodTouch},
      // iPad
      {A, "iPad", 1, nullptr, {ID::iPad1_1}, pb, {k}, kPad768, 132, 1, &kPlain},
      {A, "iPad 2", 0, nullptr, {ID::iPad2_1, ID::iPad2_2, ID::iPad2_3, ID::iPad2_4}, pb, {k, w},
       kPad768, 132, 1, &kPlain},
      {A, "iPad", 3, nullptr, {ID::iPad3_1, ID::iPad3_2, ID::iPad3_3}, pb, {k, w}, kPad1536, 264, 2,
       &kPlain},
      {A, "iPad mini", 1, nullptr, {ID::iPad2_5, ID::iPad2_6, ID::iPad2_7}, pb, {k, w}, kPad768,
       163, 1, &kIPadMini},
      {A, "iPad", 4, nullptr, {ID::iPad3_4, ID::iPad3_5, ID::iPad3_6}, pb, {k, w}, kPad1536, 264, 2,
       &kPlain},
      {A, "iPad Air", 1, nullptr, {ID::iPad4_1, ID::iPad4_2, ID::iPad4_3}, pb, {k, w}, kPad1536,
       264, 2, &kSkyBlue},
      {A, "iPad mini", 2, nullptr, {ID::iPad4_4, ID::iPad4_5, ID::iPad4_6}, pb, {k, w}, kPad1536,
       326, 2, &kSkyBlue},
      {A, "iPad mini", 3, nullptr, {ID::iPad4_7, ID::iPad4_8, ID::iPad4_9}, pb, {k, w, y}, kPad1536,
       326, 2, &kSkyBlue},
      {A, "iPad Air", 2, nullptr, {ID::iPad5_3, ID::iPad5_4}, pb, {k, w, y}, kPad1536, 264, 2,
       &kSkyBlue},
      {A, "iPad mini", 4, nullptr, {ID::iPad5_1, ID::iPad5_2}, pb, {k, w, y}, kPad1536, 326, 2,
       &kSkyBlue},
      {A, "iPad Pro", 0, "9.7", {ID::iPad6_3, ID::iPad6_4}, pb, {k, w, y, p}, kPad1536, 264, 2,
       &kSkyBlue},
      {A, "iPad Pro", 1, "12.9", {ID::iPad6_7, ID::iPad6_8}, pb, {k, w, y}, kPad2048, 264, 2,
       &kSkyBlue},
      {A, "iPad", 5, nullptr, {ID::iPad6_11, ID::iPad6_12}, pb, {k, w, y}, kPad1536, 264, 2,
       &kSkyBlue},
      {A, "iPad Pro", 0, "10.5", {ID::iPad7_3, ID::iPad7_4}, pb, {k, w, y, p}, kPad1668x2224, 264,
       2, &kSkyBlue},
      {A, "iPad Pro", 2, "12.9", {ID::iPad7_1, ID::iPad7_2}, pb, {k, w, y}, kPad2048, 264, 2,
       &kSkyBlue},
      {A, "iPad", 6, nullptr, {ID::iPad7_5, ID::iPad7_6}, pb, {k, w, y}, kPad1536, 264, 2,
       &kSkyBlue},
      {A, "iPad Pro", 1, "11", {ID::iPad8_1, ID::iPad8_2, ID::iPad8_3, ID::iPad8_4}, pl, {k, w},
       kPad1668x2388, 264, 2, &kSkyBlue},
      {A, "iPad Pro", 3, "12.9", {ID::iPad8_5, ID::iPad8_6, ID::iPad8_7, ID::iPad8_8}, pl, {k, w},
       kPad2048, 264, 2, &kSkyBlue},
      {A, "iPad mini", 5, nullptr, {ID::iPad11_1, ID::iPad11_2}, pb, {k, w, y}, kPad1536, 326, 2,
       &kSkyBlue},
      {A, "iPad", 7, nullptr, {ID::iPad7_11, ID::iPad7_12}, pb, {k, w, y}, kPad1620, 264, 2,
       &kSkyBlue},
      {A, "iPad Air", 3, nullptr, {ID::iPad11_3, ID::iPad11_4}, pb, {k, w, y}, kPad1668x2224, 264,
       2, &kSkyBlue},
      {A, "iPad Pro", 2, "11", {ID::iPad8_9, ID::iPad8_10}, pl, {k, w}, kPad1668x2388, 264, 2,
       &kSkyBlue},
      {A, "iPad Pro", 4, "12.9", {ID::iPad8_11, ID::iPad8_12}, pl, {k, w}, kPad2048, 264, 2,
       &kSkyBlue},
      {A, "iPad", 8, nullptr, {ID::iPad11_6, ID::iPad11_7}, pb, {k, w, y}, kPad1620, 264, 2,
       &kSkyBlue},
      {A, "iPad Air", 4, nullptr, {ID::iPad13_1, ID::iPad13_2}, pl, {k, w, p, g, b}, kPad1640, 264,
       2, &kSkyBlue, ColourTables::colouredIPad},
      {A, "iPad mini", 6, nullptr, {ID::iPad14_1, ID::iPad14_2}, pl, {k, w, p, u}, kPad1488, 326, 2,
       &kStarlight, ColourTables::colouredIPad},
      {A, "iPad Pro", 3, "11", {ID::iPad13_4, ID::iPad13_5, ID::iPad13_6, ID::iPad13_7}, pl, {k, w},
       kPad1668x2388, 264, 2, &kSkyBlue},
      {A, "iPad Pro", 5, "12.9", {ID::iPad13_8, ID::iPad13_9, ID::iPad13_10, ID::iPad13_11}, pl, {k,
       w}, kPad2048, 264, 2, &kSkyBlue},
      {A, "iPad", 9, nullptr, {ID::iPad12_1, ID::iPad12_2}, pb, {k, w}, kPad1620, 264, 2,
       &kSkyBlue},
      {A, "iPad Air", 5, nullptr, {ID::iPad13_16, ID::iPad13_17}, pl, {k, w, p, b, u}, kPad1640,
       264, 2, &kStarlight, ColourTables::colouredIPad},
      {A, "iPad Pro", 4, "11", {ID::iPad14_3, ID::iPad14_4}, pl, {k, w}, kPad1668x2388, 264, 2,
       &kSkyBlue},
      {A, "iPad Pro", 6, "12.9", {ID::iPad14_5, ID::iPad14_6}, pl, {k, w}, kPad2048, 264, 2,
       &kSkyBlue},
      {A, "iPad", 10, nullptr, {ID::iPad13_18, ID::iPad13_19}, pl, {w, y, p, b}, kPad1640, 264, 2,
       &kIPad10, ColourTables::iPad10},
  };
  // clang-format on
}
#pragma GCC diagnostic pop

// "1st", "2nd", "3rd", "4th" ... as an en_US ordinal formatter writes them.
std::string ordinal(int n) {
  // The last two digits decide first, because 11, 12 and 13 break the last-digit rule. 12 gives
  // "12th" and 112 gives "112th", while 22 goes on to the switch and gives "22nd".
  const int lastTwo = n % 100;
  const char* suffix = "th";
  if (lastTwo < 11 || lastTwo > 13) {
    switch (n % 10) {
      case 1:
        suffix = "st";
        break;
      case 2:
        suffix = "nd";
        break;
      case 3:
        suffix = "rd";
        break;
      default:
        break;
    }
  }
  return std::to_string(n) + suffix;
}

std::string marketingNameOf(const ModelRow& row) {
  std::string name = row.productName;
  // A first generation is left out of the name, just like "none" (0). "iPhone SE" with generation
  // 1 stays "iPhone SE", and with 3 it becomes "iPhone SE (3rd generation)".
  const bool showsGeneration = row.generation >= 2;
  const std::string generation = showsGeneration ? ordinal(row.generation) + " generation" : "";
  // The size moves depending on the generation. Generation 2 at "11" gives "iPad Pro 11-inch (2nd
  // generation)", while generation 1 at "12.9" gives "iPad Pro (12.9-inch)", with the size taking
  // the brackets.
  if (row.family == Fam::iPad && row.inches) {
    const std::string inches = Decimal::parse(row.inches).text() + "-inch";
    if (showsGeneration) return name + " " + inches + " (" + generation + ")";
    return name + " (" + inches + ")";
  }
  if (showsGeneration) return name + " (" + generation + ")";
  return name;
}

// Both indexes are filled from rows. byID points into the vector, so rows must not grow, shrink or
// be reordered once the index is filled, or those pointers would dangle.
struct Table {
  std::vector<ModelRow> rows;
  std::array<const ModelRow*, kDeviceModelIDCount> byID{};
  std::unordered_map<std::string, DeviceModel> models;
};

const Table& table() {
  // Built once, on the first call, with the language's guarantee that concurrent first callers
  // wait. It is never deleted, so references and views into it stay valid until the process ends.
  // The builder must not call rowOf, find or a DeviceModel accessor: they come back to table()
  // while its static is still being initialised.
  static const Table* built = [] {
    auto* t = new Table;
    t->rows = makeRows();
    // Iterates by reference, since the name is stored in the row and the row's own address goes
    // into byID. If an identifier stood in two rows, the later row would win.
    for (auto& row : t->rows) {
      row.marketingName = marketingNameOf(row);
      for (DeviceModelID id : row.ids) t->byID[static_cast<std::size_t>(id)] = &row;
    }
    for (DeviceModelID id : allDeviceModelIDs()) {
      // Relies on each enumerator being listed in some row's ids. One left out would still be null
      // in byID and would be dereferenced here, so a new identifier needs a row as well as its
      // text.
      const ModelRow& row = *t->byID[static_cast<std::size_t>(id)];
      DeviceModel model;
      model.id = std::string(rawValue(id));
      model.localizedMarketingName = row.marketingName;
      model.productName = row.productName;
      if (row.inches) model.inchSize = Decimal::parse(row.inches);
      // Generation 1 is kept here although the marketing name hides it. Only 0 leaves the optional
      // unset.
      if (row.generation > 0) model.generation = row.generation;
      model.modelID = id;
      // The key is copied from model.id before the model is moved from, because a pair initialises
      // its first member before its second.
      t->models.emplace(model.id, std::move(model));
    }
    return t;
  }();
  return *built;
}

}  // namespace

// The reference points into the table built once, so callers may keep it. The id is used as an
// index with no range check and must be a declared enumerator.
const ModelRow& rowOf(DeviceModelID id) { return *table().byID[static_cast<std::size_t>(id)]; }

}  // namespace detail

namespace {

// The order is that of the DeviceModelID enumerators, because rawValue indexes by enumerator value
// and deviceModelID casts the position back. It is not sorted: "iPhone7,2" stands before
// "iPhone7,1". Swapping two entries here alone would give both devices the wrong identity.
constexpr std::string_view kIdentifiers[] = {
    "iPhone1,1",  "iPhone1,2",  "iPhone2,1",  "iPhone3,1",  "iPhone3,2",  "iPhone3,3",
    "iPhone4,1",  "iPhone5,1",  "iPhone5,2",  "iPhone5,3",  "iPhone5,4",  "iPhone6,1",
    "iPhone6,2",  "iPhone7,2",  "iPhone7,1",  "iPhone8,1",  "iPhone8,2",  "iPhone8,4",
    "iPhone9,1",  "iPhone9,3",  "iPhone9,2",  "iPhone9,4",  "iPhone10,1", "iPhone10,4",
    "iPhone10,2", "iPhone10,5", "iPhone10,3", "iPhone10,6", "iPhone11,8", "iPhone11,2",
    "iPhone11,4", "iPhone11,6", "iPhone12,1", "iPhone12,3", "iPhone12,5", "iPhone12,8",
    "iPhone13,1", "iPhone13,2", "iPhone13,3", "iPhone13,4", "iPhone14,4", "iPhone14,5",
    "iPhone14,2", "iPhone14,3", "iPhone14,6", "iPhone14,7", "iPhone14,8", "iPhone15,2",
    "iPhone15,3", "iPod1,1",    "iPod2,1",    "iPod3,1",    "iPod4,1",    "iPod5,1",
    "iPod7,1",    "iPod9,1",    "iPad1,1",    "iPad2,1",    "iPad2,2",    "iPad2,3",
    "iPad2,4",    "iPad2,5",    "iPad2,6",    "iPad2,7",    "iPad3,1",    "iPad3,2",
    "iPad3,3",    "iPad3,4",    "iPad3,5",    "iPad3,6",    "iPad4,1",    "iPad4,2",
    "iPad4,3",    "iPad4,4",    "iPad4,5",    "iPad4,6",    "iPad4,7",    "iPad4,8",
    "iPad4,9",    "iPad5,1",    "iPad5,2",    "iPad5,3",    "iPad5,4",    "iPad6,3",
    "iPad6,4",    "iPad6,7",    "iPad6,8",    "iPad6,11",   "iPad6,12",   "iPad7,1",
    "iPad7,2",    "iPad7,3",    "iPad7,4",    "iPad7,5",    "iPad7,6",    "iPad7,11",
    "iPad7,12",   "iPad8,1",    "iPad8,2",    "iPad8,3",    "iPad8,4",    "iPad8,5",
    "iPad8,6",    "iPad8,7",    "iPad8,8",    "iPad8,9",    "iPad8,10",   "iPad8,11",
    "iPad8,12",   "iPad11,1",   "iPad11,2",   "iPad11,3",   "iPad11,4",   "iPad11,6",
    "iPad11,7",   "iPad12,1",   "iPad12,2",   "iPad13,1",   "iPad13,2",   "iPad13,4",
    "iPad13,5",   "iPad13,6",   "iPad13,7",   "iPad13,8",   "iPad13,9",   "iPad13,10",
    "iPad13,11",  "iPad13,16",  "iPad13,17",  "iPad13,18",  "iPad13,19",  "iPad14,1",
    "iPad14,2",   "iPad14,3",   "iPad14,4",   "iPad14,5",   "iPad14,6",
};
// Catches a missing or extra entry at compile time, but not two entries in the wrong order.
static_assert(std::size(kIdentifiers) == kDeviceModelIDCount);

// Picks by the spelling of the identifier and keeps enumerator order, so a new identifier joins
// its family's list without a further edit.
std::vector<DeviceModelID> idsWithPrefix(std::string_view prefix) {
  std::vector<DeviceModelID> ids;
  for (DeviceModelID id : allDeviceModelIDs()) {
    // substr clamps to the text's length, so a prefix longer than the identifier just compares
    // unequal. "iPad1,1" cut to six characters is "iPad1,", which is not "iPhone".
    if (rawValue(id).substr(0, prefix.size()) == prefix) ids.push_back(id);
  }
  return ids;
}

}  // namespace

std::string_view rawValue(DeviceModelID id) { return kIdentifiers[static_cast<std::size_t>(id)]; }

// A linear, exact and case-sensitive match; text that is not in the list gives nullopt.
std::optional<DeviceModelID> deviceModelID(std::string_view text) {
  for (std::size_t i = 0; i < kDeviceModelIDCount; ++i) {
    if (kIdentifiers[i] == text) return static_cast<DeviceModelID>(i);
  }
  return std::nullopt;
}

const std::vector<DeviceModelID>& allDeviceModelIDs() {
  // Counts from zero and casts, which needs the enumerators to be contiguous from 0 up to
  // kDeviceModelIDCount. table() calls this while it is being built, so this must not depend on
  // table().
  static const std::vector<DeviceModelID> ids = [] {
    std::vector<DeviceModelID> all;
    for (std::size_t i = 0; i < kDeviceModelIDCount; ++i) {
      all.push_back(static_cast<DeviceModelID>(i));
    }
    return all;
  }();
  return ids;
}

const std::vector<DeviceModelID>& iPhones() {
  // Computed on the first call and kept, so the returned reference stays the same from call to
  // call.
  static const auto ids = idsWithPrefix("iPhone");
  return ids;
}
const std::vector<DeviceModelID>& iPods() {
  static const auto ids = idsWithPrefix("iPod");
  return ids;
}
const std::vector<DeviceModelID>& iPads() {
  static const auto ids = idsWithPrefix("iPad");
  return ids;
}

// Keeps the number as a whole significand and a power of ten, so "12.9" becomes 129 with exponent
// -1 and no binary rounding creeps in. Throws std::invalid_argument for text that is not a plain
// number.
Decimal Decimal::parse(std::string_view text) {
  Decimal d;
  const auto dot = text.find('.');
  std::string digits(text.substr(0, dot));
  if (dot != std::string_view::npos) {
    digits += text.substr(dot + 1);
    // The exponent is minus the count of characters after the dot. For "12.9" the size is 4 and
    // the dot is at 2, so 4 - 2 - 1 = 1 and the exponent is -1.
    d.exponent = -static_cast<int>(text.size() - dot - 1);
  }
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), d.significand);
  // from_chars stops at the first character it cannot use, so success alone is not enough: the end
  // must be reached too. "1.2.3" becomes the digits "12.3", parsing stops at the second dot and
  // the text is rejected.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    throw std::invalid_argument("not a plain decimal");
  }
  // Drops trailing zeros after the point, so equal values get one form: "9.70" goes from 970 and
  // -2 to 97 and -1. The exponent test also ends the loop for zero, which stays divisible by ten.
  while (d.exponent < 0 && d.significand % 10 == 0) {
    d.significand /= 10;
    ++d.exponent;
  }
  return d;
}

std::string Decimal::text() const {
  std::string digits = std::to_string(significand < 0 ? -significand : significand);
  std::string sign = significand < 0 ? "-" : "";
  // No decimal places, so the exponent is written out as zeros: 12 with exponent 2 gives "1200".
  if (exponent >= 0) return sign + digits + std::string(static_cast<std::size_t>(exponent), '0');
  const auto places = static_cast<std::size_t>(-exponent);
  // Pads on the left until one digit remains before the point. For 5 with exponent -2, places is 2
  // and two zeros are added, making "005", which is then split into "0.05". 129 with exponent -1
  // needs no padding and gives "12.9".
  if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
  return sign + digits.substr(0, digits.size() - places) + "." +
         digits.substr(digits.size() - places);
}

// These accessors look at modelID and not at id, so a model from genericFallback reports the
// family, shape and screen of the known device whose modelID it was given.
DeviceModel::Family DeviceModel::family() const { return detail::rowOf(modelID).family; }
DeviceModel::Shape DeviceModel::shape() const { return detail::rowOf(modelID).shape; }
const std::vector<DeviceFinish>& DeviceModel::availableFinishes() const {
  return detail::rowOf(modelID).finishes;
}
bool DeviceModel::hasAlwaysOnDisplay() const { return detail::rowOf(modelID).alwaysOnDisplay; }
DeviceModel::PixelSize DeviceModel::pixelSize() const { return detail::rowOf(modelID).pixels; }
double DeviceModel::ppi() const { return detail::rowOf(modelID).ppi; }
int DeviceModel::scale() const { return detail::rowOf(modelID).scale; }
// The view points into the table and outlives the model. For a fallback iPhone this reads "iPhone
// 14", while localizedMarketingName says "iPhone (unknown model)".
std::string_view DeviceModel::familyModelName() const {
  return detail::rowOf(modelID).marketingName;
}

const std::unordered_map<std::string, DeviceModel>& DeviceModel::allBuiltInDeviceModels() {
  return detail::table().models;
}

// Returns null for an identifier that is not built in, and callers must check. Otherwise the
// pointer leads into the table and stays valid, so it must not be deleted.
const DeviceModel* DeviceModel::find(std::string_view identifier) {
  const auto& models = allBuiltInDeviceModels();
  auto it = models.find(std::string(identifier));
  return it == models.end() ? nullptr : &it->second;
}

std::vector<DeviceModel> DeviceModel::allDeviceModels() {
  std::vector<DeviceModel> rows;
  // Walks the identifiers because the map has no useful order. find cannot return null here, since
  // the map was filled from the same list.
  for (DeviceModelID id : allDeviceModelIDs()) rows.push_back(*find(rawValue(id)));
  return rows;
}

// Keeps the unknown identifier in id and borrows the modelID of a known device, so the accessors
// have a row to read. "iPhone99,1" keeps that id, is named "iPhone (unknown model)" and answers
// with the iPhone 14 screen, 1170 by 2532. generation and inchSize are not set, and isUnknown
// tells such a model from a built-in one.
DeviceModel DeviceModel::genericFallback(std::string_view unknownModelID) {
  DeviceModel model;
  model.id = std::string(unknownModelID);
  model.isUnknown = true;
  auto startsWith = [&](std::string_view prefix) {
    return unknownModelID.substr(0, prefix.size()) == prefix;
  };
  // None of the three prefixes begins another, so the order of the tests does not affect the
  // outcome. Text that matches none of them is treated as an iPhone 14 under a neutral name.
  if (startsWith("iPhone")) {
    model.localizedMarketingName = "iPhone (unknown model)";
    model.modelID = DeviceModelID::iPhone14_7;
  } else if (startsWith("iPod")) {
    model.localizedMarketingName = "iPod (unknown model)";
    model.modelID = DeviceModelID::iPod9_1;
  } else if (startsWith("iPad")) {
    model.localizedMarketingName = "iPad (unknown model)";
    model.modelID = DeviceModelID::iPad13_9;
  } else {
    model.localizedMarketingName = "iOS Device (unknown model)";
    model.modelID = DeviceModelID::iPhone14_7;
  }
  model.productName = model.localizedMarketingName;
  return model;
}

std::string_view description(DeviceModel::Family family) {
  // There is no default label, so a compiler can warn when a new family is not handled. The return
  // after the switch serves only values outside the enumerators. This is display text: for iPod it
  // differs from caseName.
  switch (family) {
    case DeviceModel::Family::iPhone:
      return "iPhone";
    case DeviceModel::Family::iPod:
      return "iPod touch";
    case DeviceModel::Family::iPad:
      return "iPad";
  }
  return "";
}

// These strings are JSON keys, written by encodeCase and looked for by decodeCase. Changing one
// would make data written earlier undecodable.
std::string_view caseName(DeviceModel::Family family) {
  switch (family) {
    case DeviceModel::Family::iPhone:
      return "iPhone";
    case DeviceModel::Family::iPod:
      return "iPod";
    case DeviceModel::Family::iPad:
      return "iPad";
  }
  return "";
}

std::string_view caseName(DeviceModel::Shape shape) {
  switch (shape) {
    case DeviceModel::Shape::iPhoneHomeButton:
      return "iPhoneHomeButton";
    case DeviceModel::Shape::iPhoneHomeButtonless:
      return "iPhoneHomeButtonless";
    case DeviceModel::Shape::iPhoneDynamicIsland:
      return "iPhoneDynamicIsland";
    case DeviceModel::Shape::iPadHomeButton:
      return "iPadHomeButton";
    case DeviceModel::Shape::iPadHomeButtonless:
      return "iPadHomeButtonless";
  }
  return "";
}

namespace {

// Writes the case as an object with one key and an empty object as its value, so Family::iPad
// becomes {"iPad":{}}.
void encodeCase(platform::json::Encoder& encoder, std::string_view name) {
  auto c = encoder.container();
  c.encode(std::string(name), platform::json::Value(platform::json::Object{}));
}

// The one known key of a {"<case>":{}} object among `names`.
template <class E, std::size_t N>
E decodeCase(const platform::json::Decoder& decoder, const std::array<E, N>& cases,
             const char* typeName) {
  // Counts the known keys instead of stopping at the first, so that an object naming two cases is
  // rejected and not read as one of them. Unknown keys are ignored, and the value under the key is
  // not looked at.
  auto c = decoder.container();
  std::optional<E> found;
  int known = 0;
  for (E e : cases) {
    if (c.contains(caseName(e))) {
      ++known;
      found = e;
    }
  }
  // Zero or several known keys both throw; past this test found has been set exactly once.
  // {"iPhone":{},"iPad":{}} counts 2 and fails.
  if (known != 1) {
    throw platform::json::Error::typeMismatch(
        typeName, {decoder.codingPath(), "Invalid number of keys found, expected one."});
  }
  return *found;
}

}  // namespace

void encode(platform::json::Encoder& encoder, DeviceModel::Family family) {
  encodeCase(encoder, caseName(family));
}
void encode(platform::json::Encoder& encoder, DeviceModel::Shape shape) {
  encodeCase(encoder, caseName(shape));
}

void decode(const platform::json::Decoder& decoder, DeviceModel::Family& family) {
  using Fam = DeviceModel::Family;
  // The array must list all the cases: one left out would be encoded without trouble but fail to
  // decode. If decodeCase throws, family keeps its old value.
  family = decodeCase(decoder, std::array{Fam::iPhone, Fam::iPod, Fam::iPad}, "Family");
}

void decode(const platform::json::Decoder& decoder, DeviceModel::Shape& shape) {
  using S = DeviceModel::Shape;
  shape = decodeCase(decoder,
                     std::array{S::iPhoneHomeButton, S::iPhoneHomeButtonless,
                                S::iPhoneDynamicIsland, S::iPadHomeButton, S::iPadHomeButtonless},
                     "Shape");
}

void encode(platform::json::Encoder& encoder, const DeviceModel& model) {
  auto c = encoder.container();
  c.encode("id", model.id);
  c.encode("localizedMarketingName", model.localizedMarketingName);
  c.encode("productName", model.productName);
  // Written as text, such as "12.9", so the decimal stays exact. Without a size the key is left
  // out.
  if (model.inchSize) c.encode("inchSize", model.inchSize->text());
  c.encodeIfPresent("generation", model.generation);
  c.encode("isUnknown", model.isUnknown);
  // Written apart from id because the two differ for an unknown device: id holds the text that was
  // passed in, modelID the known device that supplies its row.
  c.encode("modelID", std::string(rawValue(model.modelID)));
}

}  // namespace tarnwell
