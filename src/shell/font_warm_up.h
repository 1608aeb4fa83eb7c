#pragma once

// The first text a widget measures makes Qt read the system's font
// configuration and list every installed font, on the UI thread: about half
// of the booth's way to its first frame. The warm-up does both on a worker
// thread while the start-up goes on. Qt guards its font database with a lock
// of its own, so the UI thread only ever waits for what is left.
namespace FontWarmUp {

// Starts reading the font configuration; may come before the application
// object exists. Once per process; later calls do nothing.
void start();
// The application object exists: the worker goes on to fill Qt's font
// database, and the application's end waits for it.
void applicationReady();
// Waits until the worker has ended, the font database filled when the
// application was ready; at once when none was started. The application's
// end waits the same way, or only for the configuration when the worker
// had not begun on the database yet.
void wait();

}  // namespace FontWarmUp
