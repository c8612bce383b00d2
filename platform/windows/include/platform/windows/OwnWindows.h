// OwnWindows: this process's own top-level X11 windows, and the views inside them that carry
// their looks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::windows {

// An own window is a top-level window (a child of the root or a _NET_CLIENT_LIST entry) whose
// _NET_WM_PID is this process. Its content view is the window itself. A view is a child window
// tagged with its class ("_QUILLON_VIEW_CLASS"); views lie in the window's stacking order, back
// to front, and a view's looks are properties of its window. A view made by addViewAtBack fills
// its window and follows its size.
//
// Threads: pressedMouseButtons() from any thread. Everything else from one thread, the owner's
// executor, which also runs the size follower: connect() takes the function that queues work
// onto it.
//
//   auto windows = OwnWindows::connect([&](auto work) { mainActor.async(std::move(work)); });
//   if (!windows->isOwnWindow(id)) throw ...;
//   auto glass = windows->addViewAtBack(id, "WindowGlass");
//   windows->setRoundedShape(glass, 12);
class OwnWindows {
 public:
  using WindowId = std::uint32_t;
  using Post = std::function<void(std::function<void()>)>;

  struct Size {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
  };

  static constexpr const char* kViewClassProperty = "_QUILLON_VIEW_CLASS";

  // The X server of `display` ($DISPLAY when null). Throws WindowsError(noConnection).
  static std::unique_ptr<OwnWindows> connect(Post post, const char* display = nullptr);
  virtual ~OwnWindows() = default;

  // The buttons held now (QueryPointer): bit 0 the left button, bit 1 the middle, bit 2 the
  // right. 0 when the server does not answer. Any thread.
  virtual std::uint32_t pressedMouseButtons() = 0;

  // Throws WindowsError(noConnection) once the X server is gone (it ended, or dropped this
  // process); until then every window looked up through a dead connection would seem to be
  // missing. Any thread.
  virtual void checkConnection() = 0;

  virtual bool isOwnWindow(WindowId window) = 0;
  // Whether the server has the SHAPE extension (and it was not hidden for a test).
  virtual bool hasShape() = 0;
  virtual void hideShapeForTesting(bool hidden) = 0;

  virtual std::optional<Size> size(WindowId window) = 0;
  // The child windows, back to front.
  virtual std::vector<WindowId> subviews(WindowId window) = 0;
  virtual std::optional<std::string> viewClass(WindowId view) = 0;
  // A new mapped view of `className` at the back of `window`, filling it and following its size.
  virtual WindowId addViewAtBack(WindowId window, const std::string& className) = 0;
  virtual void removeView(WindowId view) = 0;

  // Properties: an INTEGER (32 bits) or a UTF8_STRING.
  virtual void setProperty(WindowId window, const std::string& name, std::int32_t value) = 0;
  virtual void setProperty(WindowId window, const std::string& name, const std::string& text) = 0;
  virtual std::optional<std::string> stringProperty(WindowId window, const std::string& name) = 0;

  // The view's SHAPE bounding region becomes a rounded rectangle of `radius` pixels (cut to half
  // the shorter side; 0 or less, or not finite: square corners), and stays so as it follows its
  // window's size. Nothing without SHAPE.
  virtual void setRoundedShape(WindowId view, double radius) = 0;

  // Hands a move of `window` with button 1 to the window manager (_NET_WM_MOVERESIZE), at the
  // pointer, after ungrabbing the pointer.
  virtual void beginMove(WindowId window) = 0;

  // Sends what is queued and waits until the server has handled it. Throws
  // WindowsError(noConnection) when the server is gone.
  virtual void sync() = 0;
};

// The rows of a rounded rectangle as (x, y, width, height) rectangles, top to bottom.
struct ShapeRectangle {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend bool operator==(const ShapeRectangle&, const ShapeRectangle&) = default;
};
std::vector<ShapeRectangle> roundedRectangle(std::uint16_t width, std::uint16_t height,
                                             double radius);

}  // namespace platform::windows
