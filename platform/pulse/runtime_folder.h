#pragma once

namespace micwho::platform::pulse {

// libpulse looks for the user's server in its runtime folder. Without
// XDG_RUNTIME_DIR it takes the folder that the link
// <config home>/pulse/<machine id>-runtime leads to, and where there is no
// such link it makes the config folder, a folder in the temporary folder and
// the link: writes that a tool which only reports must not do. No server
// listens in a folder made just then, so naming the folder libpulse would
// find (PULSE_RUNTIME_PATH), or where there is none a path that cannot ever
// be made, reaches the same server without writing. Call before the first
// connection; changes nothing where XDG_RUNTIME_DIR or PULSE_RUNTIME_PATH is
// set.
void nameRuntimeFolderWithoutMakingIt();

}  // namespace micwho::platform::pulse
