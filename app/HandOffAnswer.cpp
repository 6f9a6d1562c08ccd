#include "app/HandOffAnswer.h"

#include "core/WideFormat.h"

std::u16string HandOffRefusalText(HandOffAnswer answer, const std::u16string& game) {
    switch (answer) {
        case HandOffAnswer::ListFull:
            return FormatWide(
                u"The list is full: %s was not added. Remove a game from the list first.", game);
        case HandOffAnswer::NotAGame:
            return FormatWide(u"%s is not a game of the store; nothing was added.", game);
        case HandOffAnswer::Quitting:
            return FormatWide(
                u"VelkDownloader is quitting and did not take %s; try again once it has ended.",
                game);
        case HandOffAnswer::Taken:
        case HandOffAnswer::NothingToAdd:
            break;
    }
    return {};
}
