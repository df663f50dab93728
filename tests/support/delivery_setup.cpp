/*
 * Sets and clears the machine-wide delivery and sending policy that tests rely on.
 */
#include "delivery_setup.h"

#include "delivery_policy.h"
#include "mailslot_client.h"
#include "registry_value.h"

void UseMailslotsOnly()
{
    WriteRegistryDword(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, DIRECT_DELIVERY_VALUE, DELIVER_MAILSLOTS_ONLY);
}

// Removes only the listed values and the key named by SMB1_CLIENT_SERVICE_KEY; anything else under
// those keys stays.
void ClearDeliverySettings()
{
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, DIRECT_DELIVERY_VALUE);
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, DIRECT_PORT_VALUE);
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, ENCRYPT_VALUE);
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, REQUIRE_SIGNED_VALUE);
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, SENDING_POLICY_KEY, MAILSLOT_POLICY_VALUE);
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, SMB1_CLIENT_SERVICE_KEY);
}
