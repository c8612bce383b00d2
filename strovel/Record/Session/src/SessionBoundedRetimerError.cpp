/*
 * Creates the retimer's errors, one factory per case. Each factory sets the case, stores the
 * values that belong to it and composes the full text at once, so the description needs no later
 * formatting.
 */
#include <strovel/Session/SessionBoundedRetimerError.h>

#include <strovel/Session/MediaTimeText.h>

namespace strovel {

namespace {
// Shared by all factories, so each text starts with the type name followed by the case name.
const std::string kPrefix = "SessionBoundedRetimerError.";
}

SessionBoundedRetimerError SessionBoundedRetimerError::wrongOrder(MediaTime previous,
                                                                  MediaTime current) {
  SessionBoundedRetimerError e(Case::wrongOrder);
  e.previous_ = previous;
  e.current_ = current;
  e.text_ = kPrefix + "wrongOrder(previous: " + mediaTimeText(previous) +
            ", current: " + mediaTimeText(current) + ")";
  return e;
}

// Carries the same two times as wrongOrder(); the case and the name in the text tell them apart.
SessionBoundedRetimerError SessionBoundedRetimerError::emitBadOrder(MediaTime previous,
                                                                    MediaTime current) {
  SessionBoundedRetimerError e(Case::emitBadOrder);
  e.previous_ = previous;
  e.current_ = current;
  e.text_ = kPrefix + "emitBadOrder(previous: " + mediaTimeText(previous) +
            ", current: " + mediaTimeText(current) + ")";
  return e;
}

SessionBoundedRetimerError SessionBoundedRetimerError::timescaleExceedsSession(
    double timescale, double sessionLength) {
  SessionBoundedRetimerError e(Case::timescaleExceedsSession);
  e.timescale_ = timescale;
  e.sessionLength_ = sessionLength;
  // secondsText() prints the shortest form, so 2.0 and 1.5 read
  // "timescaleExceedsSession(timescale: 2, sessionLength: 1.5)" after the prefix.
  e.text_ = kPrefix + "timescaleExceedsSession(timescale: " + secondsText(timescale) +
            ", sessionLength: " + secondsText(sessionLength) + ")";
  return e;
}

// This case has no values, so the text is the bare case name without parentheses.
SessionBoundedRetimerError SessionBoundedRetimerError::handlerNotSet() {
  SessionBoundedRetimerError e(Case::handlerNotSet);
  e.text_ = kPrefix + "handlerNotSet";
  return e;
}

SessionBoundedRetimerError SessionBoundedRetimerError::finishedWithoutFrames() {
  SessionBoundedRetimerError e(Case::finishedWithoutFrames);
  e.text_ = kPrefix + "finishedWithoutFrames";
  return e;
}

}  // namespace strovel
