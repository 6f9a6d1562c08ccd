#pragma once
// Where the running program lives, for the desktop entries that start it again later (the URL
// handler, the autostart entry). /proc/self/exe names the file this process was started from;
// once a package upgrade has written the new program aside and renamed it over the old one, the
// kernel reports that name followed by " (deleted)" - a path no one can start. What the desktop
// must start is the program now at the old path. Stateless; any thread.
#include <filesystem>

// The running program's stable path; empty if /proc/self/exe can't be read.
std::filesystem::path CurrentProgramPath();

// The stable path for the text of /proc/self/exe's link: the text itself when a file of that
// name exists (even one whose name truly ends in " (deleted)"), else the text without the
// kernel's " (deleted)".
std::filesystem::path StableProgramPath(const std::filesystem::path& exeLinkText);

// Whether `program` names a program that can be started: a regular, executable file (the
// kernel's name for a replaced one names none).
bool ProgramStillThere(const std::filesystem::path& program);
