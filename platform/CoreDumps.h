#pragma once
// Keeps the process's memory out of core dumps. The memory holds the sign-in token and its
// secret, the proxy's password and, for a moment, the user's password; a core file (or a crash
// reporter that collects one) would keep them on disk, readable by whoever gets the file.
// Called first thing in each program's main, before the settings are read.
#include <string>

// Unless the environment asks for core dumps (VELKDOWNLOADER_CORE_DUMPS=1, for debugging a
// crash), sets the core size limit to 0 and marks the process not dumpable, which also stops
// other processes of the user from attaching a debugger to it or reading its memory. Returns what
// was done, as a line for the log; empty when nothing needed saying.
std::string KeepSecretsOutOfCoreDumps();
