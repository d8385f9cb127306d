#pragma once

#include "runtime/main_thread.h"

namespace lumarth::shell {

// Feeds runtime::post_to_main into the GTK main context: one queue drained by one idle source,
// so jobs run on the main thread in exactly the order they were posted.
void install_main_queue();

// True on the main thread when no job is queued or running: something answered now cannot then
// overtake anything posted before it. False on any other thread.
bool main_queue_idle();

// The event loop has ended and what the jobs would touch is about to go: the jobs still queued
// are dropped here, on the main thread, and so is every job posted later, from any thread.
void close_main_queue();

}  // namespace lumarth::shell
