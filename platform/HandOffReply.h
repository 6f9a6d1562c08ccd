#pragma once
// The answer channel of the single-instance hand-off: a sender that wants to know what became of
// its command line makes a small shared-memory object of its own (0600, a random name beside the
// hand-off's block), names it in the block after the command line, and waits on the
// process-shared semaphore inside it; the first instance writes its answer there and posts the
// semaphore. Each sender has a channel of its own, so no answer can reach the wrong sender, and
// the token that admits senders one at a time goes back as soon as the block was read.
// Sender side on the sender's start-up thread; Answer on the first instance's window thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/HandOffNames.h"

class HandOffReplyChannel {
public:
    // Makes a channel for a sender of the first instance named by `names`; nothing when the
    // object can't be made (the sender then can't learn the answer).
    static std::optional<HandOffReplyChannel> Make(const HandOffNames& names);
    ~HandOffReplyChannel();
    HandOffReplyChannel(HandOffReplyChannel&& other) noexcept;
    HandOffReplyChannel& operator=(HandOffReplyChannel&&) = delete;
    HandOffReplyChannel(const HandOffReplyChannel&) = delete;
    HandOffReplyChannel& operator=(const HandOffReplyChannel&) = delete;

    // The object's name, which goes into the block.
    const std::string& Name() const { return name_; }
    // The answer, or nothing when none came within `wait`.
    std::optional<uint32_t> WaitForAnswer(std::chrono::milliseconds wait) const;

private:
    friend bool AnswerHandOff(const std::string& replyName, uint32_t answer);
    struct Slot;
    HandOffReplyChannel(std::string name, Slot* slot) : name_(std::move(name)), slot_(slot) {}

    std::string name_;
    Slot* slot_ = nullptr;
};

// Whether `name` is one that a sender of the first instance named by `names` would make: the
// first instance opens no other object for an answer.
bool IsHandOffReplyName(const HandOffNames& names, const std::string& name);

// First instance: writes `answer` into the sender's channel and wakes the sender. The channel's
// name is removed, so a sender that died waiting leaves nothing behind. False when there is no
// such channel of ours (the sender gave up and removed it, or the name was not ours).
bool AnswerHandOff(const std::string& replyName, uint32_t answer);
