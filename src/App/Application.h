#pragma once

namespace murmelode {

// The whole program: one instance per user, the controller over the real
// backends, the tray menu and the quit rules. Returns the exit status of a
// launch that hands over to the running instance; a running program leaves
// through its quit handling and does not return.
int runApplication(int argc, char** argv);

}  // namespace murmelode
