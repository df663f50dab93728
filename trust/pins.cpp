/*
 * Keeps the trust-on-first-use pins in one file and answers each lookup under a named mutex that
 * the processes of this session share. Each public call allocates room for MAX_PINS records and a
 * whole file, then takes PinsLock. It loads the file and checks it with ParsePins, renaming a bad
 * one aside through SmallFile. When UpdatePins decides to write, it changes one record in memory,
 * serializes the whole set and publishes it before the lock is released. The file is the header,
 * then length-prefixed name records each with its key and little-endian time, then a hash of
 * everything before it.
 */
#include "pins.h"

#include "heap_buffer.h"

namespace {

const BYTE PINS_MAGIC[4] = {'S', 'C', 'R', 'P'};
const BYTE PINS_VERSION = 1;
const DWORD PINS_HEADER_SIZE = 7;  // magic, version, count (2 bytes)
const DWORD TIME_SIZE = 8;
// The largest record is two names of MAX_PIN_NAME bytes, each with its length byte, plus the key
// and the time. MAX_PINS_FILE multiplies it, so the file buffer holds any set SerializePins can
// write, and Read reports anything larger as damaged.
const DWORD MAX_RECORD_SIZE = 1 + MAX_PIN_NAME + 1 + MAX_PIN_NAME + PUBLIC_KEY_SIZE + TIME_SIZE;
const DWORD MAX_PINS_FILE = PINS_HEADER_SIZE + MAX_PINS * MAX_RECORD_SIZE + HASH_SIZE;
static_assert(MAX_PINS <= 0xFFFF, "the count is two bytes");
// The inbox and the plug-in of one user take turns at the file; neither holds it long.
const wchar_t PINS_LOCK[] = L"Local\\ScrivletPins";
// After ten seconds without the mutex the call gives up with ERROR_TIMEOUT rather than wait on.
const DWORD LOCK_BOUND_MS = 10000;

struct PinRecord {
    BYTE computerLength;
    char computer[MAX_PIN_NAME];
    BYTE userLength;
    char user[MAX_PIN_NAME];
    PublicKey key;
    ULONGLONG firstSeen;
};

struct Pins {
    HeapBuffer<PinRecord> records;
    DWORD count;
};

// Holds the named mutex for its lifetime. A failed CreateMutexW or a wait that times out leaves
// Held() false. An abandoned mutex counts as held: its owner ended, and because files are only
// moved into place whole, the file it left is one whole version.
class PinsLock {
public:
    PinsLock() : mutex(CreateMutexW(NULL, FALSE, PINS_LOCK)), held(false)
    {
        if (mutex) {
            const DWORD waited = WaitForSingleObject(mutex, LOCK_BOUND_MS);
            held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        }
    }
    ~PinsLock()
    {
        if (held)
            ReleaseMutex(mutex);
        if (mutex)
            CloseHandle(mutex);
    }
    bool Held() const { return held; }

private:
    HANDLE mutex;
    bool held;
    PinsLock(const PinsLock&);
    PinsLock& operator=(const PinsLock&);
};

// Upper-cases only ASCII a to z, so "pc-ana" and "PC-ANA" match, while bytes at 0x80 and above, as
// in UTF-8, must be equal.
BYTE FoldCase(char c)
{
    const BYTE b = static_cast<BYTE>(c);
    return b >= 'a' && b <= 'z' ? static_cast<BYTE>(b - 'a' + 'A') : b;
}

bool SameName(const char* pinned, DWORD pinnedLength, const PinnedName& name)
{
    if (pinnedLength != name.length)
        return false;
    for (DWORD i = 0; i < pinnedLength; ++i)
        if (FoldCase(pinned[i]) != FoldCase(name.bytes[i]))
            return false;
    return true;
}

PinRecord* FindPin(Pins& pins, const PinnedName& computer, const PinnedName& user)
{
    for (DWORD i = 0; i < pins.count; ++i) {
        PinRecord& record = pins.records.Get()[i];
        if (SameName(record.computer, record.computerLength, computer) && SameName(record.user, record.userLength, user))
            return &record;
    }
    return NULL;
}

// Little-endian, with bytes[7] the highest byte: bytes {0x01,0x02,0,0,0,0,0,0} give 0x0201, that
// is 513. PutTime writes the same order.
ULONGLONG TakeTime(const BYTE* bytes)
{
    ULONGLONG time = 0;
    for (DWORD i = TIME_SIZE; i-- > 0;)
        time = (time << 8) | bytes[i];
    return time;
}

void PutTime(ULONGLONG time, BYTE* out)
{
    for (DWORD i = 0; i < TIME_SIZE; ++i)
        out[i] = static_cast<BYTE>(time >> (8 * i));
}

// A length byte and the name behind it at `*offset`, within `end`.
bool TakeName(const BYTE* file, DWORD end, DWORD* offset, BYTE* length, char (&name)[MAX_PIN_NAME])
{
    // The second test keeps the length within the name array and the third keeps it within the
    // file. For example, at offset 18 with end 20 only one byte follows the length byte, so a
    // length of 2 fails. offset < end is tested first, so end - offset - 1 cannot wrap.
    if (*offset >= end || file[*offset] > MAX_PIN_NAME || file[*offset] > end - *offset - 1)
        return false;
    *length = file[*offset];
    CopyMemory(name, file + *offset + 1, *length);
    *offset += 1 + *length;
    return true;
}

// False for anything but a whole file of ours.
bool ParsePins(const BYTE* file, DWORD size, Pins* pins)
{
    if (size < PINS_HEADER_SIZE + HASH_SIZE || !SameBytes(file, PINS_MAGIC, sizeof PINS_MAGIC)
        || file[4] != PINS_VERSION)
        return false;
    // The hash covers all bytes before it and is checked before the count or any record is read,
    // so only a file written whole by SerializePins gets parsed.
    const DWORD end = size - HASH_SIZE;
    BYTE hash[HASH_SIZE];
    HashBytes(file, end, hash);
    if (!SameBytes(hash, file + end, HASH_SIZE))
        return false;
    const DWORD count = file[5] | (file[6] << 8);
    // The records buffer is allocated for MAX_PINS, so a larger count would write past it.
    if (count > MAX_PINS)
        return false;
    DWORD offset = PINS_HEADER_SIZE;
    for (DWORD i = 0; i < count; ++i) {
        PinRecord& record = pins->records.Get()[i];
        if (!TakeName(file, end, &offset, &record.computerLength, record.computer)
            || !TakeName(file, end, &offset, &record.userLength, record.user)
            || end - offset < PUBLIC_KEY_SIZE + TIME_SIZE)
            return false;
        CopyMemory(record.key.bytes, file + offset, PUBLIC_KEY_SIZE);
        record.firstSeen = TakeTime(file + offset + PUBLIC_KEY_SIZE);
        offset += PUBLIC_KEY_SIZE + TIME_SIZE;
    }
    // Bytes left over between the last record and the hash make the file not ours.
    if (offset != end)
        return false;
    pins->count = count;
    return true;
}

// file must hold MAX_PINS_FILE bytes. The hash goes right after the last record, and the return
// value is the total length.
DWORD SerializePins(const Pins& pins, BYTE* file)
{
    CopyMemory(file, PINS_MAGIC, sizeof PINS_MAGIC);
    file[4] = PINS_VERSION;
    file[5] = static_cast<BYTE>(pins.count);
    file[6] = static_cast<BYTE>(pins.count >> 8);
    DWORD offset = PINS_HEADER_SIZE;
    for (DWORD i = 0; i < pins.count; ++i) {
        const PinRecord& record = pins.records.Get()[i];
        file[offset++] = record.computerLength;
        CopyMemory(file + offset, record.computer, record.computerLength);
        offset += record.computerLength;
        file[offset++] = record.userLength;
        CopyMemory(file + offset, record.user, record.userLength);
        offset += record.userLength;
        CopyMemory(file + offset, record.key.bytes, PUBLIC_KEY_SIZE);
        PutTime(record.firstSeen, file + offset + PUBLIC_KEY_SIZE);
        offset += PUBLIC_KEY_SIZE + TIME_SIZE;
    }
    HashBytes(file, offset, file + offset);
    return offset + HASH_SIZE;
}

// The pins in the file, none when there is none; a damaged file is renamed aside.
DWORD LoadPins(const wchar_t* path, Pins* pins, BYTE* file, PinCheck* check)
{
    pins->count = 0;
    SmallFile opened;
    DWORD result = opened.Open(path);
    if (result == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    DWORD size = 0;
    if (result == ERROR_SUCCESS)
        result = opened.Read(file, MAX_PINS_FILE, &size);
    // A file that reads but does not parse falls through with result still ERROR_SUCCESS and is
    // moved aside, as is one that Read called ERROR_FILE_CORRUPT. Any other failure is returned
    // with the file left where it is.
    if (result == ERROR_SUCCESS && ParsePins(file, size, pins))
        return ERROR_SUCCESS;
    if (result != ERROR_SUCCESS && result != ERROR_FILE_CORRUPT)
        return result;
    // A partial parse may have filled records; restarting at zero means the next write replaces
    // the damaged set with only the new pin. A failed rename is returned as the error.
    pins->count = 0;
    check->pinsWereDamaged = true;
    return opened.MoveAside(check->aside);
}

void PutPin(PinRecord* record, const PinnedName& computer, const PinnedName& user, const PublicKey& key,
            ULONGLONG now)
{
    // The casts to BYTE hold because UpdatePins rejected names longer than MAX_PIN_NAME.
    record->computerLength = static_cast<BYTE>(computer.length);
    CopyMemory(record->computer, computer.bytes, computer.length);
    record->userLength = static_cast<BYTE>(user.length);
    CopyMemory(record->user, user.bytes, user.length);
    record->key = key;
    record->firstSeen = now;
}

// Room for one more pin: the next free place, or the place of the pin first seen longest ago.
PinRecord* PlaceForNewPin(Pins& pins)
{
    // When the set is full, the record with the smallest firstSeen is overwritten; among equal
    // times the first in file order is taken.
    if (pins.count < MAX_PINS)
        return &pins.records.Get()[pins.count++];
    PinRecord* oldest = pins.records.Get();
    for (DWORD i = 1; i < pins.count; ++i)
        if (pins.records.Get()[i].firstSeen < oldest->firstSeen)
            oldest = &pins.records.Get()[i];
    return oldest;
}

enum PinChange { PIN_ONLY_NEW, PIN_REPLACING, PIN_NOTHING };

// Under the lock: loads the pins, answers what they say of `key`, and pins it
// where there was no pin (or, PIN_REPLACING, another one).
DWORD UpdatePins(const wchar_t* folder, const PinnedName& computer, const PinnedName& user, const PublicKey& key,
                 ULONGLONG now, PinChange change, PinCheck* check)
{
    if (computer.length > MAX_PIN_NAME || user.length > MAX_PIN_NAME)
        return ERROR_INVALID_PARAMETER;
    wchar_t path[MAX_TRUST_PATH];
    DWORD result = JoinPath(folder, PINS_FILE, path);
    if (result != ERROR_SUCCESS)
        return result;
    Pins pins;
    HeapBuffer<BYTE> file;
    // Buffers are allocated before the lock is taken, so a failed allocation never keeps the other
    // process waiting.
    if (!pins.records.Allocate(MAX_PINS) || !file.Allocate(MAX_PINS_FILE))
        return ERROR_NOT_ENOUGH_MEMORY;
    PinsLock lock;
    if (!lock.Held())
        return ERROR_TIMEOUT;
    if ((result = LoadPins(path, &pins, file.Get(), check)) != ERROR_SUCCESS)
        return result;
    PinRecord* pin = FindPin(pins, computer, user);
    if (pin) {
        check->pinned = pin->key;
        check->firstSeen = pin->firstSeen;
        check->verdict = SameBytes(pin->key.bytes, key.bytes, PUBLIC_KEY_SIZE) ? PIN_VERIFIED : PIN_KEY_CHANGED;
        // PIN_VERIFIED returns without writing, so the firstSeen of a matching pin never moves. A
        // different key replaces the pin only for PIN_REPLACING; otherwise the old pin stays and
        // the caller gets PIN_KEY_CHANGED.
        if (check->verdict == PIN_VERIFIED || change != PIN_REPLACING)
            return ERROR_SUCCESS;
    } else {
        check->verdict = PIN_NEW_SENDER;
        // LookUpPin stops here; CheckPin and TrustNewKey go on to pin the key.
        if (change == PIN_NOTHING)
            return ERROR_SUCCESS;
        pin = PlaceForNewPin(pins);
    }
    PutPin(pin, computer, user, key, now);
    // The lock is released only when it is destroyed at return, so both the write and the move
    // happen while it is held.
    const DWORD size = SerializePins(pins, file.Get());
    return PublishPrivateFile(path, file.Get(), size, true);
}

} // namespace

DWORD CheckPin(const wchar_t* folder, const PinnedName& computer, const PinnedName& user, const PublicKey& key,
               ULONGLONG now, PinCheck* check)
{
    // Zeroing leaves pinned and firstSeen zero for PIN_NEW_SENDER, and pinsWereDamaged false
    // unless LoadPins sets it.
    ZeroMemory(check, sizeof *check);
    return UpdatePins(folder, computer, user, key, now, PIN_ONLY_NEW, check);
}

DWORD LookUpPin(const wchar_t* folder, const PinnedName& computer, const PinnedName& user, const PublicKey& key,
                PinCheck* check)
{
    ZeroMemory(check, sizeof *check);
    // now is 0 because PIN_NOTHING never writes a record; a damaged file is still renamed aside.
    return UpdatePins(folder, computer, user, key, 0, PIN_NOTHING, check);
}

DWORD TrustNewKey(const wchar_t* folder, const PinnedName& computer, const PinnedName& user, const PublicKey& key,
                  ULONGLONG now)
{
    PinCheck check = {};
    // The check exists only for UpdatePins to fill; its verdict and any report of damage are
    // dropped.
    return UpdatePins(folder, computer, user, key, now, PIN_REPLACING, &check);
}

DWORD VisitPins(const wchar_t* folder, PinVisitor visit, void* context)
{
    wchar_t path[MAX_TRUST_PATH];
    DWORD result = JoinPath(folder, PINS_FILE, path);
    if (result != ERROR_SUCCESS)
        return result;
    Pins pins;
    HeapBuffer<BYTE> file;
    if (!pins.records.Allocate(MAX_PINS) || !file.Allocate(MAX_PINS_FILE))
        return ERROR_NOT_ENOUGH_MEMORY;
    PinCheck check = {};
    {
        // The lock is released at the end of this block, so visit runs on the records in memory
        // without keeping the other process waiting. The names it gets are not terminated.
        PinsLock lock;
        if (!lock.Held())
            return ERROR_TIMEOUT;
        if ((result = LoadPins(path, &pins, file.Get(), &check)) != ERROR_SUCCESS)
            return result;
    }
    for (DWORD i = 0; i < pins.count; ++i) {
        const PinRecord& record = pins.records.Get()[i];
        visit(PinnedName{record.computer, record.computerLength}, PinnedName{record.user, record.userLength},
              record.key, record.firstSeen, context);
    }
    return ERROR_SUCCESS;
}
