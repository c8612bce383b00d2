// Recorder: the interface through which the older build's conductor drives the recorder of one
// channel: three steps, and the recorder reports only at its end.
#pragma once

#include <memory>
#include <string>

#include <strovel/Conductor/RecorderKinds.h>
#include <strovel/Output/Metadata.h>
#include <strovel/Session/Session.h>

namespace strovel::compat {

// The conductor calls, on all recorders at once and each on a task of its own:
//   setup()            once, before any prepare();
//   prepare(session)   once per session; both bounds are in the far future then, and the
//                      conductor later starts and stops that same Session object; the
//                      recorder is not told when a session ends;
//   cleanup()          at most once, after the last session was stopped: finish every file
//                      and return the recorder's whole output.
// Every call may throw (cleanup() also IncompleteCleanup, when it lost only some sessions: its
// entry is then still listed); a call may be cancelled through its task when another recorder
// failed the same step.
class Recorder {
 public:
  virtual ~Recorder() = default;

  virtual const std::string& id() const = 0;
  virtual void setup() = 0;
  virtual void prepare(std::shared_ptr<Session> session) = 0;
  virtual Metadata::RecorderOutput cleanup() = 0;
};

// The older build's recorder table: the same kinds, ids and refusals as strovel's.
using RecorderKinds = RecorderTable<Recorder>;

}  // namespace strovel::compat
