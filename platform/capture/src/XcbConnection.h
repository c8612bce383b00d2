// XcbConnection: an owned xcb connection, and owned replies.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace platform::capture {

// Ties an X connection and the malloc-allocated replies read from it to C++ scopes: replies are
// freed with free, the connection is closed by its owner's destructor.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

class XcbConnection {
 public:
  // Connects to $DISPLAY. Throws CaptureError noConnection.
  XcbConnection();
  ~XcbConnection() { xcb_disconnect(connection_); }
  // A copy would disconnect the same connection twice.
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;

  // Borrowed: valid only while this object lives.
  xcb_connection_t* get() const { return connection_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  bool hasError() const { return xcb_connection_has_error(connection_) != 0; }
  xcb_atom_t atom(const char* name) const;

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

}  // namespace platform::capture
