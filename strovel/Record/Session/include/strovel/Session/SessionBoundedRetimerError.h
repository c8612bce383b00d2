// SessionBoundedRetimerError: why the session-bounded retimer refused an item or a finish.
#pragma once

#include <exception>
#include <string>

#include <platform/media/MediaTime.h>

namespace strovel {

// Carries why the retimer threw, as a kind plus the times or lengths involved; the private
// constructor leaves the static factories as the way to build one from a kind.
class SessionBoundedRetimerError : public std::exception {
 public:
  enum class Case {
    // Equal times count too: append() wants a strictly later time and throws before the item is
    // buffered.
    wrongOrder = 1,
    emitBadOrder,
    // At timescale 600 a tick is about 0.00167 s, so a 0.001 s session may leave no later tick for
    // its end.
    timescaleExceedsSession,
    // Raised on emitting, so items buffered before the session's start do not trigger it.
    handlerNotSet,
    finishedWithoutFrames
  };
  using MediaTime = platform::media::MediaTime;

  static SessionBoundedRetimerError wrongOrder(MediaTime previous, MediaTime current);
  static SessionBoundedRetimerError emitBadOrder(MediaTime previous, MediaTime current);
  // `timescale`: the length of one tick in seconds.
  static SessionBoundedRetimerError timescaleExceedsSession(double timescale, double sessionLength);
  static SessionBoundedRetimerError handlerNotSet();
  static SessionBoundedRetimerError finishedWithoutFrames();

  Case kind() const { return kind_; }
  const MediaTime& previous() const { return previous_; }
  const MediaTime& current() const { return current_; }
  double timescale() const { return timescale_; }
  double sessionLength() const { return sessionLength_; }
  // "SessionBoundedRetimerError.wrongOrder(previous: ..., current: ...)" and the like.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  explicit SessionBoundedRetimerError(Case kind) : kind_(kind) {}
  Case kind_;
  MediaTime previous_;
  MediaTime current_;
  double timescale_ = 0;
  double sessionLength_ = 0;
  // what() returns a pointer into this string, valid only while the exception object lives.
  std::string text_;
};

}  // namespace strovel
