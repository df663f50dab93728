// Small files of this user's own in %LOCALAPPDATA%\Scrivlet: written whole to
// a new file and moved into place (so a reader sees the old file or the new
// one, never half of one), readable by this user alone, and a damaged one
// renamed aside rather than deleted.
#pragma once

#include <windows.h>

// The folder's name under the user's local application data.
#define SCRIVLET_USER_FOLDER L"\\Scrivlet"

// A file name made of a folder, a name and what may be added to it (a
// temporary or damaged suffix).
const DWORD MAX_TRUST_PATH = MAX_PATH;

// %LOCALAPPDATA%\Scrivlet, made when missing.
DWORD ScrivletUserFolder(wchar_t (&folder)[MAX_TRUST_PATH]);
// folder\name; ERROR_FILENAME_EXCED_RANGE when it does not fit.
DWORD JoinPath(const wchar_t* folder, const wchar_t* name, wchar_t (&path)[MAX_TRUST_PATH]);

// One small file opened for reading, which can be renamed aside while open:
// what is renamed is then the very file that was read, even when another
// process has put a new one in its place meanwhile.
class SmallFile {
public:
    SmallFile();
    ~SmallFile();
    // ERROR_FILE_NOT_FOUND when there is none.
    DWORD Open(const wchar_t* path);
    // The whole file into `out`; ERROR_FILE_CORRUPT when it holds more than
    // `capacity` bytes (no file of ours is that large).
    DWORD Read(BYTE* out, DWORD capacity, DWORD* size);
    // Renames it to path.damaged-YYYYMMDD-HHMMSS (UTC, a number added when
    // that is taken); the new name in `aside`.
    DWORD MoveAside(wchar_t (&aside)[MAX_TRUST_PATH]);

private:
    HANDLE handle;
    wchar_t path[MAX_TRUST_PATH];
    SmallFile(const SmallFile&);
    SmallFile& operator=(const SmallFile&);
};

// Reads a whole file as SmallFile does.
DWORD ReadSmallFile(const wchar_t* path, BYTE* out, DWORD capacity, DWORD* size);

// Writes `size` bytes to a new file beside `path`, readable by this user
// alone, and moves it to `path`: over an existing file when `replace`, else
// ERROR_ALREADY_EXISTS when another got there first (the new file removed).
DWORD PublishPrivateFile(const wchar_t* path, const BYTE* bytes, DWORD size, bool replace);

// A security descriptor whose list admits this process's user alone, with
// nothing inherited from the folder.
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity();
    // ERROR_SUCCESS once made; the error of the first call that failed otherwise.
    DWORD Make();
    SECURITY_ATTRIBUTES* Attributes() { return &attributes; }
    const SID* User() const { return reinterpret_cast<const SID*>(userSid); }

private:
    BYTE userSid[SECURITY_MAX_SID_SIZE];
    BYTE acl[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
};

// This process's user's SID into `sid` (SECURITY_MAX_SID_SIZE bytes).
DWORD CurrentUserSid(BYTE (&sid)[SECURITY_MAX_SID_SIZE]);
