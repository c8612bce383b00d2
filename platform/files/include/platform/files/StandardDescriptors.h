// openStandardDescriptors: standard input, output and error made sure to be open, on /dev/null
// where they were closed, before a program opens anything of its own.
#pragma once

namespace platform::files {

// A program started with one of the three closed gives its number to the first descriptor it
// opens (an X connection, a file of a recording), and what it then writes to standard output or
// error goes there. Call it first thing in main(). The descriptors it opens are inherited by
// programs this one runs. Where /dev/null cannot be opened, the descriptors that were closed stay
// closed.
void openStandardDescriptors();

}  // namespace platform::files
