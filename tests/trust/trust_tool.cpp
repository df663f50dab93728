// scrivlet-test-trust: a second process for the trust tests.
//   identity FOLDER EVENTS   loads (or makes) the identity in FOLDER at the
//                            same moment as others: it releases the semaphore
//                            EVENTS.ready, waits for the event EVENTS.go, then
//                            prints "ORIGIN PUBLIC-KEY-HEX".
// Exit code 0 when it did, else the error.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include <string>

#include "identity.h"

namespace {

const DWORD GO_BOUND_MS = 30000;

void PrintHex(const BYTE* bytes, DWORD size)
{
    for (DWORD i = 0; i < size; ++i)
        printf("%02x", bytes[i]);
}

int LoadAtOnce(const wchar_t* folder, const std::wstring& events)
{
    HANDLE ready = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, (events + L".ready").c_str());
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, (events + L".go").c_str());
    if (!ready || !go)
        return static_cast<int>(GetLastError());
    ReleaseSemaphore(ready, 1, NULL);
    if (WaitForSingleObject(go, GO_BOUND_MS) != WAIT_OBJECT_0)
        return static_cast<int>(ERROR_TIMEOUT);
    Identity identity;
    const DWORD result = LoadIdentityFrom(folder, &identity);
    if (result != ERROR_SUCCESS)
        return static_cast<int>(result);
    printf("%d ", identity.origin);
    PrintHex(identity.keys.publicKey.bytes, PUBLIC_KEY_SIZE);
    printf("\n");
    ForgetIdentity(&identity);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 4 && wcscmp(argv[1], L"identity") == 0)
        return LoadAtOnce(argv[2], argv[3]);
    fprintf(stderr, "usage: scrivlet-test-trust identity FOLDER EVENTS\n");
    return ERROR_BAD_ARGUMENTS;
}
