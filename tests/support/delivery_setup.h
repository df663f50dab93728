// The machine's settings that decide how the plug-in delivers a text, set as
// an administrator would before a test runs the command. Under Wine no SMB 1
// client exists, so with the default policy every remote text would go
// direct: the tests of the mailslot path say that it is to be used.
#pragma once

#include <windows.h>

// DirectDelivery = 0: the mailslots only, as before direct delivery existed.
void UseMailslotsOnly();

// No Scrivlet policy, no mailslot policy, no SMB 1 client service key.
void ClearDeliverySettings();
