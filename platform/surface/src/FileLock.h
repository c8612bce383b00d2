// File locks on one byte of a file: open-file-description record locks, released by the kernel
// when the last descriptor of the description closes (also when a process dies).
#pragma once

namespace platform::surface::detail {

enum class LockKind { kShared, kExclusive, kNone };

// Takes (or, with kNone, drops) the lock on byte `byte` of `fd`, waiting for it when `wait`.
// Returns false when `wait` is false and another description holds a conflicting lock.
// Throws SurfaceError for any other failure.
bool lockByte(int fd, long byte, LockKind kind, bool wait);

}  // namespace platform::surface::detail
