#pragma once
// `velkdownloader-cli logout`: forgets the sign-in stored by an earlier run (the settings store's
// "token" and "secret", deleted in one write), as the window's Logout does, so that the next run
// or start asks for the password. It holds the instance lock while it writes, so no window or
// download run is signed in with the pair meanwhile; it refuses while another instance holds it.
// Main thread only.

// Returns the exit code.
int Logout();
