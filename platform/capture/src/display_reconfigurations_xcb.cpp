// RandR notifications of the X server, read on a thread of their own.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include <platform/capture/CaptureError.h>
#include <platform/capture/DisplayReconfigurations.h>
#include <platform/concurrency/ThreadName.h>

#include "XcbConnection.h"

namespace platform::capture {
namespace {

// Watches for RandR changes on a connection and thread of its own and passes them to the callback
// on that thread. The Observation owns the Reader; dropping it wakes the thread through the
// eventfd and joins it, so no callback runs afterwards. The connection is a member destroyed after
// the destructor's body, hence after the thread has finished with it.
struct Reader {
  std::unique_ptr<XcbConnection> connection;
  int wake = -1;
  std::thread thread;

  ~Reader() {
    std::uint64_t one = 1;
    // Makes the eventfd readable, which ends the poll that otherwise waits without a timeout.
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
    // The thread is not joinable when setup threw before starting it. The descriptor is closed
    // after the join because the thread still polls it.
    if (thread.joinable()) thread.join();
    ::close(wake);
  }
};

}  // namespace

concurrency::Observation observeDisplayReconfigurations(
    std::function<void(std::uint32_t, std::uint32_t)> onChange) {
  auto reader = std::make_shared<Reader>();
  reader->connection = std::make_unique<XcbConnection>();
  xcb_connection_t* c = reader->connection->get();
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (!randr || !randr->present) {
    throw CaptureError(CaptureError::Code::missingExtension, "the X server has no RandR");
  }
  // The server assigns extension event numbers at run time, so RandR's events are recognised by
  // their offset from this base.
  const std::uint8_t firstEvent = randr->first_event;
  xcb_randr_select_input(c, reader->connection->root(),
                         XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                             XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  // Requests are buffered; unflushed, the selection might never reach the server while the thread
  // sleeps in poll.
  xcb_flush(c);
  reader->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (reader->wake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  // A raw pointer, because a shared_ptr held by the thread would keep the Reader alive and its
  // destructor would never run to stop the thread.
  Reader* r = reader.get();
  reader->thread = std::thread([r, c, firstEvent, onChange = std::move(onChange)] {
    concurrency::setCurrentThreadName("display-changes");
    while (!xcb_connection_has_error(c)) {
      // Drains the queue before sleeping: xcb may already have read events off the socket, and
      // poll would not report those.
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        // The top bit marks events sent by another client and is not part of the type.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == firstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
          onChange(0, kDisplayChangeScreen);
        } else if (type == firstEvent + XCB_RANDR_NOTIFY) {
          auto* notify = reinterpret_cast<xcb_randr_notify_event_t*>(event);
          if (notify->subCode == XCB_RANDR_NOTIFY_CRTC_CHANGE) {
            // This id is a CRTC's, whereas the display list identifies displays by output.
            onChange(notify->u.cc.crtc, kDisplayChangeCrtc);
          } else if (notify->subCode == XCB_RANDR_NOTIFY_OUTPUT_CHANGE) {
            onChange(notify->u.oc.output, kDisplayChangeOutput);
          }
        }
        std::free(event);
      }
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {r->wake, POLLIN, 0}};
      // After an interrupting signal revents is still zero, so the loop simply starts over.
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
    }
  });
  return concurrency::Observation([reader]() mutable { reader.reset(); });
}

}  // namespace platform::capture
