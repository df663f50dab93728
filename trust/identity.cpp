#include "identity.h"

#include <wincrypt.h>

namespace {

const BYTE KEY_FILE_MAGIC[4] = {'S', 'C', 'R', 'K'};
const BYTE PUBLIC_FILE_MAGIC[4] = {'S', 'C', 'R', 'I'};
const BYTE FILE_VERSION = 1;
const DWORD FILE_HEADER_SIZE = 5;  // magic, version
// A DPAPI blob of a 64-byte secret takes a few hundred bytes; no key file of ours is larger.
const DWORD MAX_KEY_FILE = 2048;
const DWORD PUBLIC_FILE_SIZE = FILE_HEADER_SIZE + PUBLIC_KEY_SIZE;
// Binds the protected secret to its use, so another program's blob is not taken for ours.
const BYTE PROTECTION_ENTROPY[] = "Scrivlet identity key";
// A damaged file renamed aside, then another process's new key to read: a few rounds settle it.
const int MAX_LOAD_ROUNDS = 4;

bool HasHeader(const BYTE* bytes, DWORD size, const BYTE (&magic)[4])
{
    return size >= FILE_HEADER_SIZE && SameBytes(bytes, magic, sizeof magic) && bytes[4] == FILE_VERSION;
}

DATA_BLOB Blob(const BYTE* bytes, DWORD size)
{
    DATA_BLOB blob;
    blob.cbData = size;
    blob.pbData = const_cast<BYTE*>(bytes);
    return blob;
}

// The key file's bytes: header, then the secret key as DPAPI protected it.
DWORD ProtectKey(const KeyPair& keys, BYTE (&file)[MAX_KEY_FILE], DWORD* size)
{
    DATA_BLOB plain = Blob(keys.secretKey, SECRET_KEY_SIZE);
    DATA_BLOB entropy = Blob(PROTECTION_ENTROPY, sizeof PROTECTION_ENTROPY);
    DATA_BLOB protectedKey = {};
    if (!CryptProtectData(&plain, L"Scrivlet", &entropy, NULL, NULL, CRYPTPROTECT_UI_FORBIDDEN, &protectedKey))
        return GetLastError();
    DWORD result = ERROR_SUCCESS;
    if (protectedKey.cbData > MAX_KEY_FILE - FILE_HEADER_SIZE) {
        result = ERROR_INSUFFICIENT_BUFFER;
    } else {
        CopyMemory(file, KEY_FILE_MAGIC, sizeof KEY_FILE_MAGIC);
        file[4] = FILE_VERSION;
        CopyMemory(file + FILE_HEADER_SIZE, protectedKey.pbData, protectedKey.cbData);
        *size = FILE_HEADER_SIZE + protectedKey.cbData;
    }
    LocalFree(protectedKey.pbData);
    return result;
}

// ERROR_FILE_CORRUPT for anything that does not give back a whole key pair.
DWORD UnprotectKey(const BYTE* file, DWORD size, KeyPair* keys)
{
    if (!HasHeader(file, size, KEY_FILE_MAGIC))
        return ERROR_FILE_CORRUPT;
    DATA_BLOB protectedKey = Blob(file + FILE_HEADER_SIZE, size - FILE_HEADER_SIZE);
    DATA_BLOB entropy = Blob(PROTECTION_ENTROPY, sizeof PROTECTION_ENTROPY);
    DATA_BLOB plain = {};
    if (!CryptUnprotectData(&protectedKey, NULL, &entropy, NULL, NULL, CRYPTPROTECT_UI_FORBIDDEN, &plain))
        return ERROR_FILE_CORRUPT;
    DWORD result = ERROR_FILE_CORRUPT;
    if (plain.cbData == SECRET_KEY_SIZE) {
        CopyMemory(keys->secretKey, plain.pbData, SECRET_KEY_SIZE);
        CopyMemory(keys->publicKey.bytes, plain.pbData + KEY_SEED_SIZE, PUBLIC_KEY_SIZE);
        if (KeyPairIsWhole(*keys))
            result = ERROR_SUCCESS;
    }
    WipeBytes(plain.pbData, plain.cbData);
    LocalFree(plain.pbData);
    return result;
}

// Reads the key file; a damaged one is renamed aside (and ERROR_FILE_CORRUPT answered).
DWORD ReadKeyFile(const wchar_t* path, Identity* identity)
{
    SmallFile file;
    DWORD result = file.Open(path);
    if (result != ERROR_SUCCESS)
        return result;
    BYTE bytes[MAX_KEY_FILE];
    DWORD size = 0;
    result = file.Read(bytes, sizeof bytes, &size);
    if (result == ERROR_SUCCESS)
        result = UnprotectKey(bytes, size, &identity->keys);
    if (result != ERROR_FILE_CORRUPT)
        return result;
    const DWORD moved = file.MoveAside(identity->aside);
    return moved == ERROR_SUCCESS ? ERROR_FILE_CORRUPT : moved;
}

bool PublicRecordExists(const wchar_t* path)
{
    BYTE bytes[PUBLIC_FILE_SIZE];
    DWORD size = 0;
    return ReadSmallFile(path, bytes, sizeof bytes, &size) != ERROR_FILE_NOT_FOUND;
}

// Keeps the public key beside the secret one when it is not there already.
DWORD RecordPublicKey(const wchar_t* path, const PublicKey& key)
{
    BYTE bytes[PUBLIC_FILE_SIZE];
    DWORD size = 0;
    if (ReadSmallFile(path, bytes, sizeof bytes, &size) == ERROR_SUCCESS && size == PUBLIC_FILE_SIZE
        && HasHeader(bytes, size, PUBLIC_FILE_MAGIC) && SameBytes(bytes + FILE_HEADER_SIZE, key.bytes, PUBLIC_KEY_SIZE))
        return ERROR_SUCCESS;
    CopyMemory(bytes, PUBLIC_FILE_MAGIC, sizeof PUBLIC_FILE_MAGIC);
    bytes[4] = FILE_VERSION;
    CopyMemory(bytes + FILE_HEADER_SIZE, key.bytes, PUBLIC_KEY_SIZE);
    return PublishPrivateFile(path, bytes, PUBLIC_FILE_SIZE, true);
}

// Makes a key and puts it in place unless another process's came first
// (ERROR_ALREADY_EXISTS: read that one).
DWORD CreateKeyFile(const wchar_t* path, Identity* identity)
{
    MakeKeyPair(&identity->keys);
    BYTE file[MAX_KEY_FILE];
    DWORD size = 0;
    DWORD result = ProtectKey(identity->keys, file, &size);
    if (result == ERROR_SUCCESS)
        result = PublishPrivateFile(path, file, size, false);
    if (result != ERROR_SUCCESS)
        WipeBytes(&identity->keys, sizeof identity->keys);
    return result;
}

} // namespace

DWORD LoadIdentityFrom(const wchar_t* folder, Identity* identity)
{
    ZeroMemory(identity, sizeof *identity);
    wchar_t keyPath[MAX_TRUST_PATH];
    wchar_t publicPath[MAX_TRUST_PATH];
    DWORD result = JoinPath(folder, IDENTITY_KEY_FILE, keyPath);
    if (result == ERROR_SUCCESS)
        result = JoinPath(folder, IDENTITY_PUBLIC_FILE, publicPath);
    if (result != ERROR_SUCCESS)
        return result;
    bool made = false;
    for (int round = 0; round < MAX_LOAD_ROUNDS; ++round) {
        result = ReadKeyFile(keyPath, identity);
        if (result == ERROR_FILE_CORRUPT) {
            identity->origin = IDENTITY_DAMAGED;
            made = true;
            continue;
        }
        if (result == ERROR_FILE_NOT_FOUND) {
            if (!made)
                identity->origin = PublicRecordExists(publicPath) ? IDENTITY_LOST : IDENTITY_FIRST;
            made = true;
            result = CreateKeyFile(keyPath, identity);
            if (result == ERROR_ALREADY_EXISTS)
                continue;
        }
        if (result != ERROR_SUCCESS)
            return result;
        // A public record that cannot be written only costs the telling of a lost key from a first one.
        RecordPublicKey(publicPath, identity->keys.publicKey);
        return ERROR_SUCCESS;
    }
    return ERROR_RETRY;
}

DWORD LoadIdentity(Identity* identity)
{
    wchar_t folder[MAX_TRUST_PATH];
    const DWORD result = ScrivletUserFolder(folder);
    return result == ERROR_SUCCESS ? LoadIdentityFrom(folder, identity) : result;
}

void ForgetIdentity(Identity* identity)
{
    WipeBytes(&identity->keys, sizeof identity->keys);
}
