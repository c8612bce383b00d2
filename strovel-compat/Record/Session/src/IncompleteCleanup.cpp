/*
 * Lets a clean-up hand over what it kept together with what it lost: cleanupResult returns the
 * output when there is no failure, else throws both in one exception.
 */
#include <strovel/compat/IncompleteCleanup.h>

#include <strovel/Utilities/Globals.h>

namespace strovel::compat {

// The description is built from the member, not from the parameter, which has already been moved
// from; failure_ must therefore be initialised before description_.
IncompleteCleanup::IncompleteCleanup(Metadata::RecorderOutput output, std::exception_ptr failure)
    : output_(std::move(output)),
      failure_(std::move(failure)),
      description_(Globals::describe(failure_)) {}

Metadata::RecorderOutput cleanupResult(Metadata::RecorderOutput output,
                                       std::exception_ptr failure) {
  if (failure) throw IncompleteCleanup(std::move(output), std::move(failure));
  return output;
}

}  // namespace strovel::compat
