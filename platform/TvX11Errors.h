#pragma once
// Module-wide Xlib error handling: errors on our own connections (requests that
// hit a window the host already destroyed) are counted and swallowed; errors on
// every other connection go to the handler that was installed before ours.
typedef struct _XDisplay Display;

namespace tvui {

// Starts swallowing errors for a connection (installs the handler on first use). Any thread.
void registerOwnDisplay(Display* display);
// Stops swallowing errors for a connection (restores the previous handler when ours is the last one). Any thread.
void unregisterOwnDisplay(Display* display);
// Number of errors swallowed for a registered connection so far. Any thread.
unsigned long ownDisplayErrorCount(Display* display);

}  // namespace tvui
