// Images: the group "images": a dark variant for an image the app made.
#pragma once

#include <memory>
#include <string>

#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/JSConvertibleError.h>

#include "Image.h"

namespace quillon {

class ImagesError : public native_bridge::JSConvertibleError {
 public:
  enum class Code { kDarkIsTheImage = 1 };
  static ImagesError darkIsTheImage() { return ImagesError(Code::kDarkIsTheImage); }
  Code code() const { return code_; }
  std::string name() const override { return "ImagesError"; }
  std::string message() const override { return "The dark picture is the image itself"; }
  const char* what() const noexcept override { return "The dark picture is the image itself"; }

 private:
  explicit ImagesError(Code code) : code_(code) {}
  Code code_;
};

struct Images {
  static const native_bridge::GroupDescriptor& exposedGroup();

  // Makes `image` draw `dark` in a dark appearance and the picture it had before everywhere
  // else; a second call keeps that picture and replaces only the dark one.
  static void setAppearanceVariants(const std::shared_ptr<Image>& image,
                                    const std::shared_ptr<Image>& dark);
};

}  // namespace quillon
