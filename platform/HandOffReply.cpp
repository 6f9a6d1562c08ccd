#include "platform/HandOffReply.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#include "platform/SemaphoreWait.h"
#include "platform/UniqueFd.h"

struct HandOffReplyChannel::Slot {
    sem_t answered;
    std::atomic<uint32_t> answer;
};

namespace {

std::string ReplyPrefix(const HandOffNames& names) {
    return names.block + "-reply-";
}

}  // namespace

std::optional<HandOffReplyChannel> HandOffReplyChannel::Make(const HandOffNames& names) {
    const std::string tag = NewHandOffTag();
    if (tag.empty()) {
        return std::nullopt;
    }
    const std::string name = ReplyPrefix(names) + tag;
    const UniqueFd fd(shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    if (fd.Get() < 0) {
        return std::nullopt;
    }
    // Whatever the umask allowed: only we may read or answer.
    void* view = MAP_FAILED;
    if (fchmod(fd.Get(), 0600) == 0 && ftruncate(fd.Get(), sizeof(Slot)) == 0) {
        view = mmap(nullptr, sizeof(Slot), PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
    }
    if (view == MAP_FAILED) {
        shm_unlink(name.c_str());
        return std::nullopt;
    }
    auto* slot = new (view) Slot;
    slot->answer.store(0);
    if (sem_init(&slot->answered, 1, 0) != 0) {
        munmap(view, sizeof(Slot));
        shm_unlink(name.c_str());
        return std::nullopt;
    }
    return HandOffReplyChannel(name, slot);
}

HandOffReplyChannel::HandOffReplyChannel(HandOffReplyChannel&& other) noexcept
    : name_(std::move(other.name_)), slot_(other.slot_) {
    other.slot_ = nullptr;
}

HandOffReplyChannel::~HandOffReplyChannel() {
    if (slot_ == nullptr) {
        return;
    }
    // Gone already when the first instance answered; the semaphore is not destroyed, since an
    // answer may still be on its way through the first instance's own mapping.
    shm_unlink(name_.c_str());
    munmap(slot_, sizeof(Slot));
}

std::optional<uint32_t> HandOffReplyChannel::WaitForAnswer(std::chrono::milliseconds wait) const {
    if (!WaitOnSemaphore(&slot_->answered, wait)) {
        return std::nullopt;
    }
    return slot_->answer.load();
}

bool IsHandOffReplyName(const HandOffNames& names, const std::string& name) {
    const std::string prefix = ReplyPrefix(names);
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (size_t at = prefix.size(); at < name.size(); ++at) {
        const char c = name[at];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool AnswerHandOff(const std::string& replyName, uint32_t answer) {
    const UniqueFd fd(shm_open(replyName.c_str(), O_RDWR | O_CLOEXEC, 0));
    if (fd.Get() < 0) {
        return false;
    }
    struct stat info {};
    // Only a channel of our own that nobody else can read, and big enough to write into.
    if (DescriptorObject(fd.Get()) != HandOffObject::Private || fstat(fd.Get(), &info) != 0 ||
        info.st_size < static_cast<off_t>(sizeof(HandOffReplyChannel::Slot))) {
        return false;
    }
    void* view = mmap(nullptr, sizeof(HandOffReplyChannel::Slot), PROT_READ | PROT_WRITE,
                      MAP_SHARED, fd.Get(), 0);
    if (view == MAP_FAILED) {
        return false;
    }
    shm_unlink(replyName.c_str());
    auto* slot = static_cast<HandOffReplyChannel::Slot*>(view);
    slot->answer.store(answer);
    sem_post(&slot->answered);
    munmap(view, sizeof(HandOffReplyChannel::Slot));
    return true;
}
