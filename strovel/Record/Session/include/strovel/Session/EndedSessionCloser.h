// EndedSessionCloser: closes a recorder's per-session files once their session has ended, a
// short grace after the end, so that what was stamped before the end still gets in.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <platform/concurrency/Task.h>
#include <strovel/Session/Session.h>

namespace strovel {

// A recording may pause and resume many times: a finished session's writers must not keep
// their files and threads until the recording ends. A recorder adds each session's close when
// it prepares the session and calls closeEnded() when the conductor reports that a session
// ended; each ended session's close then runs once, on a task of its own, kGraceSeconds after
// the session's end. The recorder's clean-up calls stop() and then finishes every session
// itself, so a close must be safe to run twice and beside the recorder's own use of the
// session.
//
// Threads: every member from any thread.
//
//   closer.add(session, [part] { part->finish(); });  // prepare()
//   closer.closeEnded();                               // sessionEndedInvokeMetadataUpdate()
//   closer.stop();                                     // cleanup(), before finishing them all
class EndedSessionCloser {
 public:
  static constexpr double kGraceSeconds = 0.25;

  EndedSessionCloser() = default;
  ~EndedSessionCloser();
  EndedSessionCloser(const EndedSessionCloser&) = delete;
  EndedSessionCloser& operator=(const EndedSessionCloser&) = delete;

  // `close` should not throw; what it throws is dropped (the clean-up's finish reports it).
  void add(std::shared_ptr<const Session> session, std::function<void()> close);
  // Starts the close of every session added that has ended (started and stopped) and was not
  // handed on before.
  void closeEnded();
  // Cancels the closes still waiting for their time and waits for those under way; nothing is
  // closed from here on.
  void stop();

 private:
  struct Pending {
    std::shared_ptr<const Session> session;
    std::function<void()> close;
  };
  std::mutex mutex_;
  std::vector<Pending> pending_;                          // guarded by mutex_
  std::vector<platform::concurrency::Task<void>> tasks_;  // guarded by mutex_
  bool stopped_ = false;                                  // guarded by mutex_
};

}  // namespace strovel
