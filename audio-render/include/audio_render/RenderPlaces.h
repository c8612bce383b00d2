// RenderPlaces: the places of blocking work that renders and the take analyses that run a chain
// wait for, fewer than the process's.
#pragma once

#include <platform/concurrency/BlockingWorkPlaces.h>

namespace audio_render {

// One place for each core the process may run on (at least 2): a render keeps one core busy
// with its chain and its encoder, so more at once would only share the cores, and every render
// in flight holds a take reader, its chain's buffers and, in the speech service, its share of a
// network's working set. The rest wait in line without a thread. The process's own places
// (BlockingWorkPlaces::shared()) stay free for the calls that are not renders.
platform::concurrency::BlockingWorkPlaces& renderPlaces();

}  // namespace audio_render
