#pragma once
// What the running instance answers a later start that handed it a command line
// (platform/HandOffReply.h carries the number). Stateless; any thread.
#include <cstdint>
#include <string>

enum class HandOffAnswer : uint32_t {
    Taken = 1,         // the game is in the list (added now, or listed already)
    ListFull = 2,      // the list already holds its most: nothing was added
    NotAGame = 3,      // the name is not one a store game can have: nothing was added
    NothingToAdd = 4,  // no velkdownloader:// address in the line: the window came forward
    Quitting = 5,      // the running instance is quitting and took nothing
};

// Why the game was not taken, for the user of the later start; empty for Taken and NothingToAdd.
std::u16string HandOffRefusalText(HandOffAnswer answer, const std::u16string& game);
