// nodeExports: a group registry as the exports of a Node module: {connect, schema}.
#pragma once

#include <memory>

#include <napi.h>

#include <native_bridge/GroupRegistry.h>

namespace native_bridge_node {

struct NodeExportsOptions {
  // Adds deliver(buffer) to every connection handle: hands the bytes to the connection's send
  // closure as if the connection had sent them (for tests of the queue onto the Node thread).
  bool testHooks = false;
};

// Fills `exports` with connect(receiver) -> {send, close} and schema() -> string over `registry`.
//
// Per connect(): one Connection, a thread of its own ("bridge-read", on a machine with four cores
// or more for the process; else the Node thread) that reads the lines given to send() and
// starts their calls in order, and one thread-safe function labelled
// "native-bridge" (no async resource, no queue limit) that calls `receiver` with each line on
// the Node thread, in the order the lines were queued. The function keeps the event loop alive
// until close(). On the larger machine also an unreferenced libuv prepare handle, with which the
// Node thread, about to sleep after it sent lines, looks for their answers for a short while
// first (see AnswerWait); it is closed by close(), by a handle's collection and at the
// environment's cleanup. close() lets the thread read every line sent before, then closes the
// connection, ends the thread and aborts the function; a second close() throws. A line that
// reaches the send closure after close() is dropped with
// "native-bridge: a line to JavaScript was lost: <why>" on standard error.
//
// Threads: every export runs on the Node thread; the send closure may run on any thread.
Napi::Object nodeExports(Napi::Env env, Napi::Object exports,
                         std::shared_ptr<const native_bridge::GroupRegistry> registry,
                         NodeExportsOptions options = {});

}  // namespace native_bridge_node
