// Recorder: the interface through which the conductor drives the recorder of one channel.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <strovel/Output/Metadata.h>
#include <strovel/Session/Session.h>

namespace strovel {

// Takes the recorder's complete current output; it replaces the recorder's earlier entry in
// "metadata.json". Returns at once (the write happens later); callable from any thread.
using UpdateMetadata = std::function<void(const Metadata::RecorderOutput&)>;

// The conductor calls, on all recorders at once and each on a task of its own:
//   setup()                              once, before any prepare();
//   prepare(session, updateMetadata)     once per session; both bounds are in the far future
//                                        then, and the conductor later starts and stops that
//                                        same Session object;
//   sessionEndedInvokeMetadataUpdate()   at every pause: finish what belongs to the ended
//                                        session early and report it through updateMetadata;
//   cleanup()                            at most once, after the last session was stopped:
//                                        finish every file and return the final output.
// Every call may throw; failures are passed on as the conductor describes. A call may be
// cancelled through its task (platform::concurrency::isCurrentTaskCancelled()) when another
// recorder failed the same step. Calls may overlap (a pause's early completion while a
// prepare still runs), so implementations guard their own state.
//
// The id becomes part of file names: the configuration's checks keep ':', '/' and NUL out
// of it. Several recorders of one channel (cursor and input) may share an id.
class Recorder {
 public:
  virtual ~Recorder() = default;

  virtual const std::string& id() const = 0;
  // The implementation's name for log lines, e.g. "DisplayRecorder".
  virtual std::string_view typeName() const = 0;

  virtual void setup() = 0;
  virtual void prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) = 0;
  virtual void sessionEndedInvokeMetadataUpdate() = 0;
  virtual Metadata::RecorderOutput cleanup() = 0;
};

}  // namespace strovel
