#include "delivery_choice.h"

#include <strsafe.h>

#include "bounded_copy.h"
#include "buffer_limits.h"
#include "mailslot_client.h"
#include "mailslot_sender.h"
#include "text_message.h"
#include "worker_thread.h"

namespace {

const WCHAR THIS_COMPUTER[] = L".";
const WCHAR EVERY_COMPUTER[] = L"*";

// A name with a path separator would leave the mailslot namespace.
bool IsPlainComputerName(const WCHAR* name)
{
    for (; *name; ++name)
        if (*name == L'\\' || *name == L'/')
            return false;
    return true;
}

DWORD SendToComputerMailslot(const WCHAR* name, const char* text)
{
    WCHAR path[MAX_MAILSLOT_PATH];
    StringCchPrintfW(path, MAX_MAILSLOT_PATH, MAILSLOT_PATH_FORMAT, name);
    return SendToMailslot(path, text);
}

// Whether the mailslot is tried first; with the default policy a refusal of
// remote mailslots (3025) still sends the text direct.
bool TriesMailslot(const WCHAR* name, const DeliveryPlan& plan)
{
    if (lstrcmpW(name, THIS_COMPUTER) == 0 || plan.mode == DELIVER_MAILSLOTS_ONLY)
        return true;
    return plan.mode == DELIVER_DIRECT_WHEN_NEEDED && plan.remoteMailslots;
}

bool FallsBackToDirect(const WCHAR* name, const DeliveryPlan& plan, DWORD mailslotResult)
{
    return mailslotResult == ERROR_REMOTE_MAILSLOTS_OFF && plan.mode == DELIVER_DIRECT_WHEN_NEEDED
           && lstrcmpW(name, THIS_COMPUTER) != 0;
}

// Sends through the mailslot where the plan says so. True when that settles
// the recipient, its result in `*result`; false when the text is to go direct.
bool SettledByMailslot(const WCHAR* name, const char* text, const DeliveryPlan& plan, DWORD* result)
{
    if (!TriesMailslot(name, plan))
        return false;
    *result = SendToComputerMailslot(name, text);
    return !FallsBackToDirect(name, plan, *result);
}

void PrepareDirectSend(const WCHAR* name, const char* text, const DeliveryPlan& plan, DirectSend* send)
{
    CopyBounded(send->recipient, name);
    CopyBounded(send->text, text);
    send->port = plan.port;
    send->encrypt = plan.encrypt;
    send->keyAccepted = false;
    // What stands when no worker could be started.
    send->result.outcome = DIRECT_NOT_SENT;
    send->result.error = ERROR_UNIDENTIFIED_ERROR;
    send->result.status = RECEIPT_KEPT_TEXT;
}

} // namespace

void ReadDeliveryPlan(DeliveryPlan* plan)
{
    DeliveryPolicy policy;
    ReadDeliveryPolicy(&policy);
    plan->mode = policy.mode;
    plan->port = policy.port;
    plan->encrypt = policy.encrypt;
    plan->remoteMailslots = policy.mode != DELIVER_DIRECT_WHEN_NEEDED || RemoteMailslotsAvailable();
}

DWORD DeliverToComputer(const WCHAR* name, const char* text, const DeliveryPlan& plan, const PublicKey* acceptedKey,
                        bool* wentDirect, DirectResult* direct)
{
    *wentDirect = false;
    if (!IsPlainComputerName(name))
        return ERROR_INVALID_NAME;
    DWORD result = ERROR_SUCCESS;
    if (SettledByMailslot(name, text, plan, &result))
        return result;
    DirectSend send;
    PrepareDirectSend(name, text, plan, &send);
    if (acceptedKey) {
        send.keyAccepted = true;
        send.acceptedKey = *acceptedKey;
    }
    RunOnWorker(DirectSendThread, &send);
    *wentDirect = true;
    *direct = send.result;
    return ERROR_SUCCESS;
}

DWORD DeliverToAll(const char* text, const DeliveryPlan& plan)
{
    DWORD result = ERROR_SUCCESS;
    if (SettledByMailslot(EVERY_COMPUTER, text, plan, &result))
        return result;
    DirectSend send;
    PrepareDirectSend(EVERY_COMPUTER, text, plan, &send);
    return RunOnWorker(DirectBroadcastThread, &send);
}
