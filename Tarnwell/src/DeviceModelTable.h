// The rows behind the device model table: one per model, with the identifiers that name it.
#pragma once

#include <array>
#include <initializer_list>
#include <vector>

#include <Tarnwell/DeviceModel.h>

namespace tarnwell::detail {

// Which colour-code tables a model's finish is looked up in before the regular one.
enum class ColourTables { regular, iPodTouch, iPad10, colouredIPad };

struct ModelRow {
  DeviceModel::Family family;
  const char* productName;
  int generation;      // 0: none
  const char* inches;  // nullptr: none
  std::vector<DeviceModelID> ids;
  DeviceModel::Shape shape;
  std::vector<DeviceFinish> finishes;
  DeviceModel::PixelSize pixels;
  double ppi;
  int scale;
  // The finish names, one per DeviceFinish in declaration order.
  const std::array<const char*, 9>* finishNames;
  ColourTables colourTables = ColourTables::regular;
  bool alwaysOnDisplay = false;
  // Filled when the table is built.
  std::string marketingName;
};

// The row of every identifier; built once.
const ModelRow& rowOf(DeviceModelID id);

}  // namespace tarnwell::detail
