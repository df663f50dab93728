// How each recipient's text travels: through the mailslots, as Scrivlet always
// did, or directly over UDP with a receipt, when the administrator's policy
// says so or this computer's mailslots cannot reach other computers.
#pragma once

#include <windows.h>

#include "delivery_policy.h"
#include "direct_sender.h"

struct DeliveryPlan {
    DirectDeliveryMode mode;
    bool remoteMailslots;   // whether a remote mailslot write can leave this computer
    WORD port;
    EncryptMode encrypt;
};

// The policy in force and, where it leaves the choice to this computer,
// whether its remote mailslots work.
void ReadDeliveryPlan(DeliveryPlan* plan);

// Sends `text` to the computer `name` as the plan says, on a worker thread
// while the calling thread keeps dispatching messages. Returns the mailslot's
// error, which ends the run, or ERROR_SUCCESS; when the text went direct,
// `*wentDirect` is set and `*direct` tells what became of it. `acceptedKey`,
// when not NULL, is the inbox's new key that the user chose to trust.
DWORD DeliverToComputer(const WCHAR* name, const char* text, const DeliveryPlan& plan, const PublicKey* acceptedKey,
                        bool* wentDirect, DirectResult* direct);

// Sends `text` to every computer ("*" on the mailslots, a broadcast directly);
// the error of the way it went.
DWORD DeliverToAll(const char* text, const DeliveryPlan& plan);
