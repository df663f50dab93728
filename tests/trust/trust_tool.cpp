// scrivlet-test-trust: a second process for the trust tests.
//   identity FOLDER EVENTS   loads (or makes) the identity in FOLDER at the
//                            same moment as others: it releases the semaphore
//                            EVENTS.ready, waits for the event EVENTS.go, then
//                            prints "ORIGIN PUBLIC-KEY-HEX".
//   vectors                  prints the test vectors of docs/protocol.md,
//                            one "NAME HEX" line each.
//   open HEX NOW             decodes the text datagram HEX as the vectors'
//                            recipient inbox at NOW (seconds since 1970) and
//                            prints "FAULT KIND COMPUTER USER SENT-AT TEXT-HEX"
//                            (the names as hex).
// Exit code 0 when it did, else the error.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include <string>

#include "direct_datagram_v2.h"
#include "fingerprint.h"
#include "identity.h"
#include "v2_vectors.h"

namespace {

// How long a loader waits for the go event after it has signalled ready.
const DWORD GO_BOUND_MS = 30000;

void PrintHex(const BYTE* bytes, DWORD size)
{
    for (DWORD i = 0; i < size; ++i)
        printf("%02x", bytes[i]);
}

int LoadAtOnce(const wchar_t* folder, const std::wstring& events)
{
    // The test makes both objects; opening rather than creating them turns a missing one into an
    // exit with GetLastError's code.
    HANDLE ready = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, (events + L".ready").c_str());
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, (events + L".go").c_str());
    if (!ready || !go)
        return static_cast<int>(GetLastError());
    // Each loader adds one to the semaphore, so a count equal to the number of loaders means all
    // have reached this point.
    ReleaseSemaphore(ready, 1, NULL);
    if (WaitForSingleObject(go, GO_BOUND_MS) != WAIT_OBJECT_0)
        return static_cast<int>(ERROR_TIMEOUT);
    Identity identity;
    // On failure its result code becomes the exit code and nothing is printed.
    const DWORD result = LoadIdentityFrom(folder, &identity);
    if (result != ERROR_SUCCESS)
        return static_cast<int>(result);
    printf("%d ", identity.origin);
    PrintHex(identity.keys.publicKey.bytes, PUBLIC_KEY_SIZE);
    printf("\n");
    ForgetIdentity(&identity);
    return 0;
}

void PrintLine(const char* name, const BYTE* bytes, DWORD size)
{
    printf("%s ", name);
    PrintHex(bytes, size);
    printf("\n");
}

void PrintFingerprint(const char* name, const PublicKey& key)
{
    wchar_t text[FINGERPRINT_TEXT_SIZE];
    FingerprintText(FingerprintOf(key), text);
    printf("%s %ls\n", name, text);
}

int PrintVectors()
{
    // Crypto must be started before any key or seal call below; a failure exits with
    // ERROR_DLL_INIT_FAILED.
    if (StartTrustCrypto() != ERROR_SUCCESS)
        return ERROR_DLL_INIT_FAILED;
    const KeyPair sender = vectors::Sender();
    const KeyPair recipient = vectors::Recipient();
    PrintLine("sender-public-key", sender.publicKey.bytes, PUBLIC_KEY_SIZE);
    PrintLine("recipient-public-key", recipient.publicKey.bytes, PUBLIC_KEY_SIZE);
    PrintFingerprint("sender-fingerprint", sender.publicKey);
    PrintFingerprint("recipient-fingerprint", recipient.publicKey);
    // The nonce comes from the vectors rather than from a random source, so the sealed text is
    // repeatable byte for byte.
    BYTE nonce[SEAL_NONCE_SIZE];
    vectors::Nonce(nonce);
    BYTE sealed[MAX_V2_DATAGRAM];
    // Built first and kept in its own buffer because the receipt further down is made from these
    // bytes.
    const DWORD sealedSize = BuildV2SealedText(vectors::SEALED_ID, sender, vectors::RECIPIENT_COMPUTER,
                                               recipient.publicKey, nonce, vectors::Content(), sealed, sizeof sealed);
    BYTE datagram[MAX_V2_DATAGRAM];
    PrintLine("sealed-text", sealed, sealedSize);
    // datagram is reused for every later line, and each line is printed before the next build
    // overwrites it.
    PrintLine("text-to-all", datagram,
              BuildV2Text(vectors::TO_ALL_ID, sender, vectors::Content(), datagram, sizeof datagram));
    PrintLine("receipt", datagram,
              BuildV2Receipt(sealed, sealedSize, recipient, RECEIPT_KEPT_TEXT, vectors::RECIPIENT_COMPUTER, datagram,
                             sealedSize));
    PrintLine("probe", datagram, BuildV2Probe(vectors::PROBE_ID, vectors::SENDER_COMPUTER, datagram, sizeof datagram));
    PrintLine("answer", datagram,
              BuildV2Answer(vectors::PROBE_ID, recipient, vectors::RECIPIENT_COMPUTER, vectors::RECIPIENT_USER,
                            datagram, V2_PROBE_SIZE));
    return 0;
}

int OpenText(const wchar_t* hex, const wchar_t* now)
{
    if (StartTrustCrypto() != ERROR_SUCCESS)
        return ERROR_DLL_INIT_FAILED;
    BYTE datagram[MAX_V2_DATAGRAM];
    DWORD size = 0;
    // Reads two hex digits per byte until the string ends, one odd digit is left or the buffer is
    // full, so L"0aff" gives 0x0a and 0xff; a pair with no leading hex digit gives 0.
    for (; hex[0] && hex[1] && size < sizeof datagram; hex += 2) {
        const wchar_t pair[3] = {hex[0], hex[1], 0};
        datagram[size++] = static_cast<BYTE>(wcstoul(pair, NULL, 16));
    }
    const KeyPair keys = vectors::Recipient();
    // The computer name's length leaves out the literal's terminating zero, hence the minus one.
    const V2Recipient recipient = {&keys, {vectors::RECIPIENT_COMPUTER, sizeof vectors::RECIPIENT_COMPUTER - 1}};
    BYTE opened[MAX_V2_CONTENTS];
    V2Text text = {};
    // NOW is parsed as decimal seconds, and a value that is not a number gives 0.
    const V2Fault fault = DecodeV2Text(datagram, size, recipient, _wcstoui64(now, NULL, 10), opened, &text);
    // Fault and kind are printed for every input; the names, send time and text follow only on
    // V2_ACCEPTED, and the exit code is 0 either way.
    printf("%d %d ", fault, text.kind);
    if (fault == V2_ACCEPTED) {
        PrintHex(reinterpret_cast<const BYTE*>(text.computer.bytes), text.computer.length);
        printf(" ");
        PrintHex(reinterpret_cast<const BYTE*>(text.user.bytes), text.user.length);
        printf(" %llu ", text.sentAt);
        PrintHex(text.text, text.textLength);
    }
    printf("\n");
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // Argument counts include the program name, so identity and open take two arguments and
    // vectors none; anything else prints the usage and exits with ERROR_BAD_ARGUMENTS.
    if (argc == 4 && wcscmp(argv[1], L"identity") == 0)
        return LoadAtOnce(argv[2], argv[3]);
    if (argc == 2 && wcscmp(argv[1], L"vectors") == 0)
        return PrintVectors();
    if (argc == 4 && wcscmp(argv[1], L"open") == 0)
        return OpenText(argv[2], argv[3]);
    fprintf(stderr, "usage: scrivlet-test-trust identity FOLDER EVENTS | vectors | open HEX NOW\n");
    return ERROR_BAD_ARGUMENTS;
}
