// openStandardDescriptors: standard input, output and error made sure to be open, on /dev/null
// where they were closed, before a program opens anything of its own; which of them were
// closed, remembered for the process.
#pragma once

namespace platform::files {

// A program started with one of the three closed gives its number to the first descriptor it
// opens (an X connection, a file of a recording), and what it then writes to standard output or
// error goes there. Call it first thing in main(). The descriptors it opens are inherited by
// programs this one runs. Where /dev/null cannot be opened, the descriptors that were closed stay
// closed.
void openStandardDescriptors();

// Whether `fd` (0, 1 or 2) was closed when openStandardDescriptors() ran: standard input that
// is /dev/null only for that reason is no empty input but none at all.
bool wasStandardDescriptorClosed(int fd);

// Closes again the standard descriptors that openStandardDescriptors() opened on /dev/null, so
// that a program this process becomes by exec() starts with the descriptors this one was
// started with (and tells a closed one just the same). Call it right before the exec, and
// openStandardDescriptors() again if the exec fails.
void closeOpenedStandardDescriptors();

}  // namespace platform::files
