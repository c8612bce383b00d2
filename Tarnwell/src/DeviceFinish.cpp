/*
 * Translates the enclosure code of a device into a DeviceFinish and a finish into its name. The
 * same code can mean different colours on different models: "4" is pink in the regular table, blue
 * in the coloured iPad table and red in the iPad10 one. The model's table row therefore decides
 * which lookup runs first, with the regular table as the fallback.
 */
#include <Tarnwell/DeviceFinish.h>
#include <Tarnwell/DeviceModel.h>

#include <initializer_list>
#include <utility>

#include "DeviceModelTable.h"

namespace tarnwell {
namespace {

using F = DeviceFinish;
using Codes = std::initializer_list<std::pair<std::string_view, DeviceFinish>>;

// Exact, case-sensitive scan in which the first match wins. nullopt tells the caller to try the
// next table, so a code missing from one table is not an error.
std::optional<DeviceFinish> lookUp(Codes codes, std::string_view code) {
  for (const auto& [listed, finish] : codes) {
    if (listed == code) return finish;
  }
  return std::nullopt;
}

std::optional<DeviceFinish> regularEnclosure(std::string_view code) {
  // Hex colours are listed without the hash sign, so "#e1ccb7" is looked up as "e1ccb7" and gives
  // yellow. One sign at most is removed.
  if (!code.empty() && code.front() == '#') code.remove_prefix(1);
  return lookUp(
      {{"1", F::black},       {"black", F::black},   {"b9b7ba", F::black},  {"b4b5b9", F::black},
       {"99989b", F::black},  {"aeb1b8", F::black},  {"2", F::white},       {"white", F::white},
       {"dadcdb", F::white},  {"d7d9d8", F::white},  {"f5f4f7", F::white},  {"dcdede", F::white},
       {"3", F::yellow},      {"7", F::yellow},      {"e1ccb7", F::yellow}, {"e1ccb5", F::yellow},
       {"d4c5b3", F::yellow}, {"d6c8b9", F::yellow}, {"faf189", F::yellow}, {"4", F::pink},
       {"8", F::pink},        {"e4c1b9", F::pink},   {"fe767a", F::pink},   {"e5bdb5", F::pink},
       {"5", F::jetBlack},    {"6", F::red},         {"9", F::blue},        {"46abe0", F::blue},
       {"11", F::purple},     {"17", F::purple},     {"12", F::green},      {"18", F::green},
       {"a1e877", F::green}},
      code);
}

std::optional<DeviceFinish> coloredIPodTouchEnclosure(std::string_view code) {
  return lookUp(
      {{"black", F::black},  {"slate", F::black}, {"sparrow", F::black}, {"silver", F::black},
       {"6b6a6d", F::black}, {"5", F::black},     {"white", F::white},   {"dadcdb", F::white},
       {"2", F::white},      {"pink", F::pink},   {"e75090", F::pink},   {"4", F::pink},
       {"blue", F::blue},    {"458dce", F::blue}, {"9", F::blue},        {"red", F::red},
       {"c6353f", F::red},   {"6", F::red},       {"yellow", F::yellow}, {"e1ccb7", F::yellow},
       {"3", F::yellow}},
      code);
}

std::optional<DeviceFinish> coloredIpadEnclosure(std::string_view code) {
  return lookUp({{"1", F::black},
                 {"2", F::white},
                 {"6", F::white},
                 {"3", F::pink},
                 {"4", F::blue},
                 {"5", F::green},
                 {"7", F::purple}},
                code);
}

std::optional<DeviceFinish> iPad10Enclosure(std::string_view code) {
  return lookUp({{"1", F::white}, {"2", F::blue}, {"3", F::yellow}, {"4", F::red}}, code);
}

}  // namespace

std::string_view rawValue(DeviceFinish finish) {
  switch (finish) {
    case F::black:
      return "black";
    case F::blue:
      return "blue";
    case F::green:
      return "green";
    case F::jetBlack:
      return "jetBlack";
    case F::pink:
      return "pink";
    case F::purple:
      return "purple";
    case F::red:
      return "red";
    case F::white:
      return "white";
    case F::yellow:
      return "yellow";
  }
  return "";
}

// Inverse of rawValue(), found by comparing against each finish in kAllDeviceFinishes; a new
// finish must be in that list to be recognised. Text that matches none gives nullopt.
std::optional<DeviceFinish> deviceFinish(std::string_view text) {
  for (DeviceFinish finish : kAllDeviceFinishes) {
    if (rawValue(finish) == text) return finish;
  }
  return std::nullopt;
}

// Tries the most specific table first and ends at black, so a finish is returned even for an
// unknown code. The order matters: on an iPad10 model "1" is white, but the regular table would
// make it black.
DeviceFinish deviceFinish(const DeviceModel& model, std::string_view enclosureID) {
  std::optional<DeviceFinish> found;
  switch (detail::rowOf(model.modelID).colourTables) {
    case detail::ColourTables::iPodTouch:
      found = coloredIPodTouchEnclosure(enclosureID);
      break;
    case detail::ColourTables::iPad10:
      found = iPad10Enclosure(enclosureID);
      // Codes outside the short iPad10 list are shared with the other iPads: "5" is not in it and
      // resolves to green here.
      if (!found) found = coloredIpadEnclosure(enclosureID);
      break;
    case detail::ColourTables::colouredIPad:
      found = coloredIpadEnclosure(enclosureID);
      break;
    case detail::ColourTables::regular:
      break;
  }
  if (!found) found = regularEnclosure(enclosureID);
  return found.value_or(DeviceFinish::black);
}

std::string_view localizedMarketingName(DeviceFinish finish, const DeviceModel& model) {
  // The enum value is the index, so finishNames must hold its entries in the order of the
  // DeviceFinish enumerators, and reordering the enum means reordering those tables.
  return (*detail::rowOf(model.modelID).finishNames)[static_cast<std::size_t>(finish)];
}

}  // namespace tarnwell
