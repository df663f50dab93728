/*
 * Sends replies one at a time on a worker thread, so that the window never waits for a receipt.
 * Send and SendAgain check the record and queue a Job; the first Queue starts the thread. Serve
 * takes each job under the lock, keeps a new reply through the receiver to get its id, sends it
 * with SendDirect and writes the outcome to the history. Tell gathers each ReplyDone in `finished`
 * and posts one WM_APP_REPLY_DONE until TakeDone swaps them out. Stop sets stopRequested under the
 * same lock that Queue checks it under, so no thread or job appears after Stop has read `thread`.
 */
#include "reply_sender.h"

#include <new>

#include "bounded_copy.h"
#include "delivery_policy.h"
#include "direct_sender.h"
#include "inbox_ids.h"
#include "receiver_thread.h"
#include "scoped_lock.h"
#include "text_message.h"
#include "utf8.h"

namespace {

// Only a delivered text and one that got no answer have outcomes of their own; every other result,
// a value not listed included, counts as not sent.
ReplyOutcome OutcomeOf(DirectOutcome outcome)
{
    switch (outcome) {
    case DIRECT_DELIVERED:
        return REPLY_RECEIVED;
    case DIRECT_NO_ANSWER:
        return REPLY_NO_ANSWER;
    case DIRECT_NOT_RESOLVED:
    case DIRECT_NOT_SENT:
    case DIRECT_KEY_CHANGED:
    case DIRECT_NO_KEY:
        break;
    }
    return REPLY_NOT_SENT;
}

// Why a reply was not sent, in the system's words: a reply goes only to the
// key this user has pinned for its recipient, never to another that answers
// in its place, and under Encrypt=2 only sealed.
DWORD NotSentError(const DirectResult& result)
{
    // A changed or missing pinned key gets the matching cryptography error, so that SystemMessage
    // can name it; other failures keep the send's own error.
    if (result.outcome == DIRECT_KEY_CHANGED)
        return static_cast<DWORD>(NTE_BAD_PUBLIC_KEY);
    if (result.outcome == DIRECT_NO_KEY)
        return static_cast<DWORD>(NTE_NO_KEY);
    return result.error;
}

// Sends `text` (UTF-8, within the limit) to `address` and waits for its
// receipt, on this thread, as the plug-in's worker does.
ReplyDone SendDirectTo(const std::wstring& address, const std::string& text)
{
    // It starts as not sent with no error, so a policy refusal returns with only `error` set;
    // SendOne fills in the id.
    ReplyDone done = {0, REPLY_NOT_SENT, ERROR_SUCCESS};
    DeliveryPolicy policy;
    ReadDeliveryPolicy(&policy);
    // An administrator who allows mailslots only allows no reply over UDP either.
    if (policy.mode == DELIVER_MAILSLOTS_ONLY) {
        done.error = ERROR_ACCESS_DISABLED_BY_POLICY;
        return done;
    }
    DirectSend send;
    CopyBounded(send.recipient, address.c_str());
    CopyBounded(send.text, text.c_str());
    send.port = policy.port;
    SendDirect(&send);
    done.outcome = OutcomeOf(send.result.outcome);
    // Only a reply that was not sent carries an error; one that got no answer reports
    // ERROR_SUCCESS.
    done.error = done.outcome == REPLY_NOT_SENT ? NotSentError(send.result) : ERROR_SUCCESS;
    return done;
}

} // namespace

InboxRecord ReplyRecord(const InboxRecord& to, const std::wstring& text)
{
    InboxRecord reply;
    GetLocalTime(&reply.arrival);
    // The header plus the UTF-8 bytes of the text: a reply of five ASCII characters has a size of
    // TEXT_MESSAGE_HEADER + 5.
    reply.size = TEXT_MESSAGE_HEADER + static_cast<DWORD>(ReplyBytes(text));
    reply.readable = true;
    reply.text = text;
    reply.origin = ORIGIN_DIRECT;
    // The sender fields are copied from the text being answered, so the reply is listed under that
    // computer and goes back to its address.
    reply.senderComputer = to.senderComputer;
    reply.senderUser = to.senderUser;
    reply.senderAddress = to.senderAddress;
    reply.outgoing = true;
    // REPLY_SENDING stays until SendOne writes the real outcome.
    reply.outcome = REPLY_SENDING;
    return reply;
}

bool CanReplyTo(const InboxRecord& record)
{
    return record.origin == ORIGIN_DIRECT && !record.outgoing && !record.senderAddress.empty();
}

bool CanSendAgain(const InboxRecord& record)
{
    return record.outgoing && (record.outcome == REPLY_NO_ANSWER || record.outcome == REPLY_NOT_SENT);
}

size_t ReplyBytes(const std::wstring& text)
{
    return EncodeUtf8(text).size();
}

bool ReplyFits(size_t bytes)
{
    // An empty text gives 0 bytes and is refused, as is one over MAX_COMMAND_TEXT.
    return bytes > 0 && bytes <= MAX_COMMAND_TEXT;
}

// `wake` resets itself: each SetEvent releases one wait in Serve. When the event cannot be made,
// every Queue fails with ERROR_INVALID_HANDLE.
ReplySender::ReplySender(HistoryStore* history_, ReceiverThread* receiver_, HWND window_)
    : history(history_), receiver(receiver_), window(window_), thread(NULL),
      wake(CreateEventW(NULL, FALSE, FALSE, NULL)), stopRequested(0), announced(false)
{
    InitializeCriticalSection(&lock);
}

ReplySender::~ReplySender()
{
    // Stop waits without a bound, so the thread cannot outlive the object it reads.
    Stop(INFINITE);
    if (wake)
        CloseHandle(wake);
    DeleteCriticalSection(&lock);
}

DWORD ReplySender::Send(const InboxRecord& to, const std::wstring& text)
{
    if (!CanReplyTo(to) || !ReplyFits(ReplyBytes(text)))
        return ERROR_INVALID_DATA;
    // Id 0 tells Serve to keep the record first and take the id it is given.
    return Queue(Job{0, ReplyRecord(to, text)});
}

DWORD ReplySender::SendAgain(const KeptRecord& reply)
{
    if (!CanSendAgain(reply.record))
        return ERROR_INVALID_DATA;
    // The record keeps its own id, so the outcome lands on the existing row rather than on a new
    // one.
    return Queue(Job{reply.id, reply.record});
}

DWORD ReplySender::Queue(const Job& job)
{
    if (!wake)
        return ERROR_INVALID_HANDLE;
    {
        ScopedLock hold(&lock);
        if (InterlockedCompareExchange(&stopRequested, 0, 0) != 0)
            return ERROR_SHUTDOWN_IN_PROGRESS;
        try {
            jobs.push_back(job);
        } catch (const std::bad_alloc&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        if (!thread)
            thread = CreateThread(NULL, 0, Run, this, 0, NULL);
        if (!thread) {
            // A job with no thread to run it is taken back, so the queue never holds work that no
            // thread will send.
            jobs.pop_back();
            return GetLastError();
        }
    }
    // Signalled outside the lock; a signal given before the thread waits stays set, so the job is
    // not missed.
    SetEvent(wake);
    return ERROR_SUCCESS;
}

bool ReplySender::Stop(DWORD boundMs)
{
    HANDLE running = NULL;
    {
        ScopedLock hold(&lock);
        InterlockedExchange(&stopRequested, 1);
        running = thread;
    }
    if (!running)
        return true;
    SetEvent(wake);
    // On a timeout the handle stays in `thread` and the thread keeps running; a later Stop can
    // wait for it again.
    if (WaitForSingleObject(running, boundMs) != WAIT_OBJECT_0)
        return false;
    ScopedLock hold(&lock);
    CloseHandle(thread);
    thread = NULL;
    return true;
}

DWORD WINAPI ReplySender::Run(LPVOID self)
{
    static_cast<ReplySender*>(self)->Serve();
    return 0;
}

void ReplySender::Serve()
{
    // The flag is read only between jobs: a send under way finishes, and the jobs still queued are
    // left unsent.
    while (InterlockedCompareExchange(&stopRequested, 0, 0) == 0) {
        Job job;
        if (!Take(&job)) {
            WaitForSingleObject(wake, INFINITE);
            continue;
        }
        // A new reply that could not be kept has id 0 and is not sent; KeepNew has already told
        // the window.
        const RecordId id = job.id ? job.id : KeepNew(job.record);
        if (id)
            Tell(SendOne(id, job.record));
    }
}

bool ReplySender::Take(Job* job)
{
    ScopedLock hold(&lock);
    if (jobs.empty())
        return false;
    *job = jobs.front();
    jobs.pop_front();
    return true;
}

// The record is in the history (or waits for it) and on its way to the list
// before anything is sent; 0 when it could not be kept.
RecordId ReplySender::KeepNew(const InboxRecord& record)
{
    std::vector<RecordId> ids;
    try {
        std::vector<InboxRecord> batch(1, record);
        receiver->Keep(&batch, &ids);
    } catch (const std::bad_alloc&) {
        ids.clear();
    }
    if (!ids.empty())
        return ids.front();
    // Whatever left `ids` empty, the window hears of it with id 0 and a memory error.
    Tell(ReplyDone{0, REPLY_NOT_SENT, ERROR_NOT_ENOUGH_MEMORY});
    return 0;
}

ReplyDone ReplySender::SendOne(RecordId id, const InboxRecord& record)
{
    ReplyDone done = SendDirectTo(record.senderAddress, EncodeUtf8(record.text));
    done.id = id;
    // The history gets the outcome before the window is told of it.
    history->SetReplyOutcome(id, done.outcome);
    return done;
}

// One posted message however many are done, as the receiver tells of arrivals.
void ReplySender::Tell(const ReplyDone& done)
{
    bool announce = false;
    {
        ScopedLock hold(&lock);
        try {
            finished.push_back(done);
        } catch (const std::bad_alloc&) {
            // A result that finds no memory is dropped, and the window never hears of it.
            return;
        }
        // Only the first Tell since the last TakeDone posts; the later ones only add to
        // `finished`.
        announce = !announced;
        announced = true;
    }
    if (announce && !PostMessageW(window, WM_APP_REPLY_DONE, 0, 0)) {
        ScopedLock hold(&lock);
        // A failed post clears the flag, so that the next Tell posts again.
        announced = false;
    }
}

void ReplySender::TakeDone(std::vector<ReplyDone>* done)
{
    done->clear();
    ScopedLock hold(&lock);
    // The swap hands over every result at once and leaves `finished` empty; clearing `announced`
    // under the same lock lets the next Tell post.
    done->swap(finished);
    announced = false;
}
