// Clearing the way for a listening Unix socket: a file left by a crashed run is removed.
#pragma once

#include <string>

namespace ostrel::server {

// Removes path when it is a Unix socket that nothing accepts connections on (a crashed run's
// leftover; binding over it would fail with "address already in use"). A live socket and any
// other kind of file are left alone, so listening then fails as it should. Returns whether a
// file was removed.
bool RemoveStaleSocket(const std::string& path);

} // namespace ostrel::server
