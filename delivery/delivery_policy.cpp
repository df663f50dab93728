/*
 * Fills a DeliveryPolicy from the machine-wide policy key. Every field starts at its default, and
 * a stored value replaces it only when it has the expected registry type, size and range.
 * ReadDword and ReadAddress each check one value; ReadDeliveryPolicy opens the key once, reads
 * every value through them and closes it.
 */
#include "delivery_policy.h"

#include "direct_datagram.h"

namespace {

bool ReadDword(HKEY key, const WCHAR* name, DWORD* value)
{
    DWORD type = 0;
    // Exactly four bytes are accepted; a REG_DWORD reported with any other size counts as not set.
    DWORD size = sizeof(*value);
    return RegQueryValueExW(key, name, NULL, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS
           && type == REG_DWORD && size == sizeof(*value);
}

// A REG_SZ that fits with its terminator; anything else leaves `text` empty.
void ReadAddress(HKEY key, WCHAR (&text)[MAX_LISTEN_ADDRESS])
{
    text[0] = L'\0';
    WCHAR value[MAX_LISTEN_ADDRESS + 1];
    DWORD type = 0;
    // One unit is held back, so a string that fills the whole request can still be terminated at
    // value[units].
    DWORD size = sizeof(value) - sizeof(WCHAR);
    if (RegQueryValueExW(key, LISTEN_ADDRESS_VALUE, NULL, &type, reinterpret_cast<BYTE*>(value), &size)
            != ERROR_SUCCESS
        || type != REG_SZ)
        return;
    // The stored string need not be terminated.
    DWORD units = size / sizeof(WCHAR);
    value[units] = L'\0';
    while (units > 0 && value[units - 1] == L'\0')
        --units;
    // Example: L"::1" stored with its terminator is 8 bytes, so 4 units, then 3 after stripping; 4
    // units, terminator included, are copied. An empty string, or one of 65 units or more, leaves
    // the address empty.
    if (units == 0 || units >= MAX_LISTEN_ADDRESS)
        return;
    for (DWORD i = 0; i <= units; ++i)
        text[i] = value[i];
}

} // namespace

void ReadDeliveryPolicy(DeliveryPolicy* policy)
{
    policy->mode = DELIVER_DIRECT_WHEN_NEEDED;
    policy->port = DIRECT_PORT;
    policy->listenAddress[0] = L'\0';
    policy->answerProbes = true;
    policy->encrypt = ENCRYPT_WHEN_KNOWN;
    policy->requireSigned = false;

    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return;
    DWORD value = 0;
    if (ReadDword(key, DIRECT_DELIVERY_VALUE, &value) && value <= DELIVER_DIRECT_ONLY)
        policy->mode = static_cast<DirectDeliveryMode>(value);
    if (ReadDword(key, DIRECT_PORT_VALUE, &value) && value >= 1 && value <= 0xFFFF)
        policy->port = static_cast<WORD>(value);
    if (ReadDword(key, ANSWER_VALUE, &value))
        policy->answerProbes = value != 0;
    if (ReadDword(key, ENCRYPT_VALUE, &value) && value <= ENCRYPT_ALWAYS)
        policy->encrypt = static_cast<EncryptMode>(value);
    // Only exactly 1 turns this on; any other nonzero value still keeps unsigned texts.
    if (ReadDword(key, REQUIRE_SIGNED_VALUE, &value))
        policy->requireSigned = value == 1;
    ReadAddress(key, policy->listenAddress);
    RegCloseKey(key);
}
