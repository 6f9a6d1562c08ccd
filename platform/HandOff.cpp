#include "platform/HandOff.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "platform/HandOffReply.h"
#include "platform/SemaphoreWait.h"
#include "platform/UniqueFd.h"

namespace {

constexpr size_t kBlockUnits = kHandOffBlockSize / sizeof(char16_t);
// Tagged names to try when the usual ones are held: with 64 random bits a clash means someone
// made names nobody can guess, so a few tries only cover chance.
constexpr int kTagAttempts = 4;

// Closes a semaphore opened with sem_open.
class SemaphoreHandle {
public:
    explicit SemaphoreHandle(sem_t* sem) : sem_(sem) {}
    ~SemaphoreHandle() {
        if (sem_ != SEM_FAILED) {
            sem_close(sem_);
        }
    }
    SemaphoreHandle(const SemaphoreHandle&) = delete;
    SemaphoreHandle& operator=(const SemaphoreHandle&) = delete;
    bool Valid() const { return sem_ != SEM_FAILED; }
    sem_t* Get() const { return sem_; }

private:
    sem_t* sem_;
};

class Mapping {
public:
    Mapping(int fd, size_t size)
        : size_(size), view_(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) {}
    ~Mapping() {
        if (view_ != MAP_FAILED) {
            munmap(view_, size_);
        }
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    void* Get() const { return view_ == MAP_FAILED ? nullptr : view_; }

private:
    size_t size_;
    void* view_;
};

// Put after the command line's terminator by a sender that wants an answer, followed by the
// name of its reply channel and a terminator. A first instance that knows nothing of answers
// reads up to the first terminator and never sees it.
constexpr std::u16string_view kReplyMarker = u"reply=";

// The command line as it goes into the block: at most `room` - 1 units, so the terminator always
// fits, and never ending in half of a surrogate pair.
size_t UnitsToCopy(std::u16string_view commandLine, size_t room = kBlockUnits) {
    // A zero inside the text would end it for the reader anyway.
    size_t length = std::min(commandLine.find(u'\0'), commandLine.size());
    if (length <= room - 1) {
        return length;
    }
    length = room - 1;
    const char16_t last = commandLine[length - 1];
    if (last >= 0xD800 && last <= 0xDBFF) {
        --length;
    }
    return length;
}

// Creates a semaphore readable and writable by the user only, whatever the umask says: the
// mode of sem_open is filtered by the umask and there is no descriptor to fchmod afterwards.
sem_t* CreateSemaphore(const std::string& name, unsigned value) {
    const mode_t saved = umask(0077);
    sem_t* sem = sem_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600, value);
    umask(saved);
    return sem;
}

// Removes the objects of ours under the names. What isn't ours stays where it is - we have no
// business with another user's objects - and makes the result false.
bool RemoveOwnObjects(const HandOffNames& names) {
    bool allOurs = true;
    for (const std::string* name : {&names.token, &names.notify}) {
        const HandOffObject object = SemaphoreObject(*name);
        if (object == HandOffObject::Foreign) {
            allOurs = false;
        } else if (object != HandOffObject::Absent) {
            sem_unlink(name->c_str());
        }
    }
    const HandOffObject block = SharedMemoryObject(names.block);
    if (block == HandOffObject::Foreign) {
        allOurs = false;
    } else if (block != HandOffObject::Absent) {
        shm_unlink(names.block.c_str());
    }
    return allOurs;
}

}  // namespace

std::u16string HandOffErrorText(HandOffSendResult result) {
    switch (result) {
        case HandOffSendResult::TimedOut:
            return u"VelkDownloader is running but did not take the link over: it has not "
                   u"answered for a minute. Try again once its window responds.";
        case HandOffSendResult::NoAnswer:
            return u"VelkDownloader is running but did not confirm that it took the link over. "
                   u"Check its list, and try again if the game is not there.";
        case HandOffSendResult::NoToken:
            return u"Could not open interprocess handle.";
        case HandOffSendResult::NoMapping:
            return u"Could not create file mapping object.";
        case HandOffSendResult::NoView:
            return u"Could not map view of file.";
        case HandOffSendResult::Delivered:
            break;
    }
    return {};
}

namespace {

// Takes the token, writes the command line (and, when given, the reply channel's name after its
// terminator) into the block and tells the first instance.
HandOffSendResult Deliver(std::u16string_view commandLine, std::u16string_view replyName,
                          std::chrono::milliseconds wait, const HandOffNames& names) {
    const SemaphoreHandle token(sem_open(names.token.c_str(), 0));
    const SemaphoreHandle notify(sem_open(names.notify.c_str(), 0));
    if (!token.Valid() || !notify.Valid()) {
        return HandOffSendResult::NoToken;
    }
    // Only semaphores of our own that nobody else can post or take: another user's could hold us
    // waiting, or tell of a command line that isn't there. Looked at after opening: once a name
    // is ours, only we can remove or replace what stands under it (/dev/shm is sticky), so what
    // we opened is what we looked at.
    if (SemaphoreObject(names.token) != HandOffObject::Private ||
        SemaphoreObject(names.notify) != HandOffObject::Private) {
        return HandOffSendResult::NoToken;
    }
    if (!WaitOnSemaphore(token.Get(), wait)) {
        return HandOffSendResult::TimedOut;
    }
    // From here on we hold the token. Nobody else will post it while the block hasn't been
    // delivered, so every failure gives it back.
    const auto giveBack = [&](HandOffSendResult result) {
        sem_post(token.Get());
        return result;
    };
    const UniqueFd block(shm_open(names.block.c_str(), O_RDWR | O_CLOEXEC, 0));
    if (block.Get() < 0) {
        return giveBack(HandOffSendResult::NoMapping);
    }
    struct stat info {};
    if (DescriptorObject(block.Get()) != HandOffObject::Private || fstat(block.Get(), &info) != 0) {
        // Only ever write our command line into a block of our own that nobody else can read.
        return giveBack(HandOffSendResult::NoMapping);
    }
    if (info.st_size < static_cast<off_t>(kHandOffBlockSize)) {
        // Writing through a mapping past the object's end would raise SIGBUS.
        return giveBack(HandOffSendResult::NoView);
    }
    {
        const Mapping view(block.Get(), kHandOffBlockSize);
        if (!view.Get()) {
            return giveBack(HandOffSendResult::NoView);
        }
        std::u16string text(commandLine.substr(
            0,
            UnitsToCopy(commandLine,
                        kBlockUnits -
                            (replyName.empty() ? 0 : kReplyMarker.size() + replyName.size() + 1))));
        text.push_back(u'\0');
        if (!replyName.empty()) {
            text += kReplyMarker;
            text += replyName;
            text.push_back(u'\0');
        }
        std::memcpy(view.Get(), text.data(), text.size() * sizeof(char16_t));
    }
    sem_post(notify.Get());
    return HandOffSendResult::Delivered;
}

}  // namespace

HandOffSendResult SendHandOff(std::u16string_view commandLine, std::chrono::milliseconds wait,
                              const HandOffNames& names) {
    return Deliver(commandLine, {}, wait, names);
}

HandOffReply SendHandOffForAnswer(std::u16string_view commandLine,
                                  std::chrono::milliseconds tokenWait,
                                  std::chrono::milliseconds answerWait, const HandOffNames& names) {
    std::optional<HandOffReplyChannel> channel = HandOffReplyChannel::Make(names);
    if (!channel) {
        // Without a channel we could never say that the line was taken: nothing is sent.
        return {HandOffSendResult::NoMapping, 0};
    }
    const std::u16string name(channel->Name().begin(), channel->Name().end());
    HandOffReply reply;
    reply.result = Deliver(commandLine, name, tokenWait, names);
    if (reply.result != HandOffSendResult::Delivered) {
        return reply;
    }
    const std::optional<uint32_t> answer = channel->WaitForAnswer(answerWait);
    if (!answer) {
        reply.result = HandOffSendResult::NoAnswer;
        return reply;
    }
    reply.answer = *answer;
    return reply;
}

HandOffReceiver::HandOffReceiver(HandOffNames names) : names_(std::move(names)) {}

std::unique_ptr<HandOffReceiver> HandOffReceiver::Create() {
    // Tagged names recorded by a run that ended without cleaning up: ours, and no longer used.
    if (const std::optional<std::string> tag = RecordedHandOffTag()) {
        RemoveOwnObjects(HandOffNames::Usual().Tagged(*tag));
        ForgetHandOffTag();
    }
    const HandOffNames usual = HandOffNames::Usual();
    if (std::unique_ptr<HandOffReceiver> receiver = CreateNamed(usual)) {
        return receiver;
    }
    // Another local user may have made one of the usual names first. Names with a random tag
    // can't be made ahead of us; recorded in our private settings folder, our later starts find
    // them and nobody else can point them elsewhere.
    for (int attempt = 0; attempt < kTagAttempts; ++attempt) {
        const std::string tag = NewHandOffTag();
        if (tag.empty()) {
            return nullptr;
        }
        std::unique_ptr<HandOffReceiver> receiver = CreateNamed(usual.Tagged(tag));
        if (!receiver) {
            continue;
        }
        if (!RecordHandOffTag(tag)) {
            return nullptr;  // later starts could not find them: no better than none
        }
        receiver->recorded_ = true;
        return receiver;
    }
    return nullptr;
}

std::unique_ptr<HandOffReceiver> HandOffReceiver::CreateNamed(const HandOffNames& names) {
    // We hold the instance lock, so whatever of ours exists under these names was left by a run
    // that ended without cleaning up; its token may be taken for good. Start afresh.
    if (!RemoveOwnObjects(names)) {
        return nullptr;
    }
    std::unique_ptr<HandOffReceiver> receiver(new HandOffReceiver(names));
    receiver->token_ = CreateSemaphore(names.token, 1);
    receiver->notify_ = CreateSemaphore(names.notify, 0);
    if (receiver->token_ == SEM_FAILED || receiver->notify_ == SEM_FAILED) {
        return nullptr;  // the destructor removes whichever was made, and nothing else
    }
    const UniqueFd block(
        shm_open(names.block.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    if (block.Get() < 0) {
        return nullptr;
    }
    receiver->blockMade_ = true;
    if (fchmod(block.Get(), 0600) != 0 ||
        ftruncate(block.Get(), static_cast<off_t>(kHandOffBlockSize)) != 0) {
        return nullptr;
    }
    void* view =
        mmap(nullptr, kHandOffBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, block.Get(), 0);
    if (view == MAP_FAILED) {
        return nullptr;
    }
    receiver->view_ = view;
    return receiver;
}

HandOffReceiver::~HandOffReceiver() {
    Stop();
    if (view_) {
        munmap(view_, kHandOffBlockSize);
    }
    // With the names gone, a later second instance finds no first instance instead of waiting
    // for a token nobody will return. Only what we made goes: a name that failed may be someone
    // else's.
    if (token_ != SEM_FAILED) {
        sem_close(token_);
        sem_unlink(names_.token.c_str());
    }
    if (notify_ != SEM_FAILED) {
        sem_close(notify_);
        sem_unlink(names_.notify.c_str());
    }
    if (blockMade_) {
        shm_unlink(names_.block.c_str());
    }
    if (recorded_) {
        ForgetHandOffTag();
    }
}

void HandOffReceiver::Start(std::function<void()> onMessage) {
    if (listener_.joinable() || stopping_.load()) {
        return;
    }
    onMessage_ = std::move(onMessage);
    listener_ = std::thread([this] { Run(); });
}

void HandOffReceiver::Stop() {
    if (!listener_.joinable()) {
        return;
    }
    stopping_.store(true);
    sem_post(notify_);  // wakes the listener, which sees the flag before calling anyone
    listener_.join();
}

void HandOffReceiver::Run() {
    for (;;) {
        if (sem_wait(notify_) != 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (stopping_.load()) {
            return;
        }
        if (onMessage_) {
            onMessage_();
        }
    }
}

std::u16string HandOffBlockText(std::span<const uint8_t, kHandOffBlockSize> block) {
    // Copy out before looking: the block is written by another process, which may change it
    // meanwhile, and a sender that broke the rules must not make us read past the block for
    // want of a terminator.
    char16_t units[kBlockUnits];
    std::memcpy(units, block.data(), kHandOffBlockSize);
    size_t length = 0;
    while (length < kBlockUnits && units[length] != 0) {
        ++length;
    }
    return std::u16string(units, length);
}

std::u16string HandOffReceiver::ReadBlock() const {
    if (!view_) {
        return {};
    }
    return HandOffBlockText(std::span<const uint8_t, kHandOffBlockSize>(
        static_cast<const uint8_t*>(view_), kHandOffBlockSize));
}

HandOffRequest HandOffReceiver::TakeRequest() {
    HandOffRequest request;
    if (!view_) {
        return request;
    }
    char16_t units[kBlockUnits];
    std::memcpy(units, view_, kHandOffBlockSize);
    std::memset(view_, 0, kHandOffBlockSize);
    const std::u16string_view block(units, kBlockUnits);
    const size_t end = block.find(u'\0');
    request.commandLine = std::u16string(block.substr(0, end));
    if (end == std::u16string_view::npos || block.substr(end + 1).rfind(kReplyMarker, 0) != 0) {
        return request;
    }
    const std::u16string_view rest = block.substr(end + 1 + kReplyMarker.size());
    const size_t nameEnd = rest.find(u'\0');
    if (nameEnd == std::u16string_view::npos) {
        return request;
    }
    std::string name;
    for (const char16_t unit : rest.substr(0, nameEnd)) {
        if (unit > 0x7E) {
            return request;
        }
        name.push_back(static_cast<char>(unit));
    }
    // Only a channel a sender of ours would make is ever opened.
    if (IsHandOffReplyName(names_, name)) {
        request.replyName = std::move(name);
    }
    return request;
}

void HandOffReceiver::ReturnToken() {
    int value = 0;
    if (sem_getvalue(token_, &value) == 0 && value > 0) {
        return;
    }
    sem_post(token_);
}
