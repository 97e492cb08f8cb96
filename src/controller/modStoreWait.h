#pragma once

#include <functional>

// Store work of the window (a load, a Save) waits up to 5 s for another program's lock. Done on
// the GUI thread, that wait froze the window: it stopped painting, and a resized window showed
// stale contents. This runs the work on a thread of its own while the GUI thread goes on
// painting, with user input held back as the busy pointer promises.
namespace modStoreWait {

// Runs work off the GUI thread and returns when it is done; what it throws is thrown here.
// Boxes and pointer changes it asks for are carried out by the GUI thread. Runs work directly
// when called off the GUI thread or without an application object. lockWait, when given, is
// told on the GUI thread when the work starts (true) and stops (false) waiting for another
// program's lock on the store, and false at the end if it was waiting then.
void RunKeepingPaint(const std::function<void()> &work,
                     const std::function<void(bool)> &lockWait = {});

// True while RunKeepingPaint waits: the window must not close, nor start another command.
bool Waiting();

} // namespace modStoreWait
