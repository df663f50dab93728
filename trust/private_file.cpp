/*
 * Supplies the file layer the trust files rest on: the per-user folder and paths within it,
 * whole-file reads through SmallFile, and writes through PublishPrivateFile. A write goes to a
 * temporary file named by process and thread, created new with the owner-only descriptor from
 * OwnerOnlySecurity and flushed, then moved over the target in one step. SmallFile keeps its
 * handle open with delete access so that MoveAside renames that very file by handle. Name clashes
 * are reported as ERROR_ALREADY_EXISTS and a missing folder as ERROR_FILE_NOT_FOUND, the two codes
 * callers branch on.
 */
#include "private_file.h"

#include <shlobj.h>
#include <strsafe.h>

namespace {

// The time comes from GetSystemTime and is therefore UTC; the second format appends the try
// number.
const wchar_t DAMAGED_FORMAT[] = L"%s.damaged-%04u%02u%02u-%02u%02u%02u";
const wchar_t DAMAGED_AGAIN_FORMAT[] = L"%s.damaged-%04u%02u%02u-%02u%02u%02u-%u";
const wchar_t TEMPORARY_FORMAT[] = L"%s.%lu-%lu.new";
// Tries of further names when a damaged file was already put aside this second.
const UINT MAX_ASIDE_TRIES = 100;

// Closes the handle on every return path of WriteNewFile. Copying is declared private and not
// defined, so two owners can never close the same handle.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle_) : handle(handle_) {}
    ~FileHandle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    HANDLE Get() const { return handle; }
    bool Valid() const { return handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle;
    FileHandle(const FileHandle&);
    FileHandle& operator=(const FileHandle&);
};

DWORD WriteNewFile(const wchar_t* path, const BYTE* bytes, DWORD size)
{
    OwnerOnlySecurity security;
    DWORD result = security.Make();
    if (result != ERROR_SUCCESS)
        return result;
    // CREATE_NEW fails rather than reuse an existing file, and share mode 0 keeps others out while
    // it is written. The owner-only descriptor is applied as the file is created.
    FileHandle file(CreateFileW(path, GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, NULL));
    if (!file.Valid())
        return GetLastError();
    DWORD written = 0;
    // The bytes are flushed to disk before the caller moves the file into place.
    if (!WriteFile(file.Get(), bytes, size, &written, NULL) || !FlushFileBuffers(file.Get()))
        result = GetLastError();
    else if (written != size)
        result = ERROR_WRITE_FAULT;
    return result;
}

} // namespace

DWORD JoinPath(const wchar_t* folder, const wchar_t* name, wchar_t (&path)[MAX_TRUST_PATH])
{
    return SUCCEEDED(StringCchPrintfW(path, MAX_TRUST_PATH, L"%s\\%s", folder, name)) ? ERROR_SUCCESS
                                                                                        : ERROR_FILENAME_EXCED_RANGE;
}

DWORD ScrivletUserFolder(wchar_t (&folder)[MAX_TRUST_PATH])
{
    const HRESULT found = SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, NULL,
                                           SHGFP_TYPE_CURRENT, folder);
    // A failure whose HRESULT carries no Win32 code still returns an error rather than
    // ERROR_SUCCESS.
    if (FAILED(found))
        return HRESULT_CODE(found) != 0 ? HRESULT_CODE(found) : ERROR_PATH_NOT_FOUND;
    if (FAILED(StringCchCatW(folder, MAX_TRUST_PATH, SCRIVLET_USER_FOLDER)))
        return ERROR_FILENAME_EXCED_RANGE;
    // An existing folder is accepted. The folder keeps inherited permissions, while each file
    // written in it gets its own list.
    if (!CreateDirectoryW(folder, NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
        return GetLastError();
    return ERROR_SUCCESS;
}

SmallFile::SmallFile() : handle(INVALID_HANDLE_VALUE), path() {}

SmallFile::~SmallFile()
{
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
}

DWORD SmallFile::Open(const wchar_t* path_)
{
    if (FAILED(StringCchCopyW(path, MAX_TRUST_PATH, path_)))
        return ERROR_FILENAME_EXCED_RANGE;
    // DELETE access is what MoveAside's rename by handle needs. FILE_SHARE_DELETE lets another
    // process move a new file over this path while the handle stays open.
    handle = CreateFileW(path, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle != INVALID_HANDLE_VALUE)
        return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    // A missing folder reads as no file, so callers treat it as a first start.
    return error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error;
}

DWORD SmallFile::Read(BYTE* out, DWORD capacity, DWORD* size)
{
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handle, &length))
        return GetLastError();
    // A file larger than capacity is reported as damaged, which the pin and key readers answer by
    // renaming it aside.
    if (length.QuadPart > capacity)
        return ERROR_FILE_CORRUPT;
    const DWORD expected = static_cast<DWORD>(length.QuadPart);
    DWORD read = 0;
    if (!ReadFile(handle, out, expected, &read, NULL))
        return GetLastError();
    if (read != expected)
        return ERROR_FILE_CORRUPT;
    *size = read;
    return ERROR_SUCCESS;
}

DWORD SmallFile::MoveAside(wchar_t (&aside)[MAX_TRUST_PATH])
{
    SYSTEMTIME now;
    // The time is taken once, so every try shares the same second and differs only in the number.
    // The first try has no number, the second appends -2, and so on up to -100.
    GetSystemTime(&now);
    BYTE buffer[sizeof(FILE_RENAME_INFO) + MAX_TRUST_PATH * sizeof(wchar_t)];
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
    DWORD result = ERROR_ALREADY_EXISTS;
    for (UINT attempt = 1; attempt <= MAX_ASIDE_TRIES && result == ERROR_ALREADY_EXISTS; ++attempt) {
        const HRESULT made =
            attempt == 1 ? StringCchPrintfW(aside, MAX_TRUST_PATH, DAMAGED_FORMAT, path, now.wYear, now.wMonth,
                                            now.wDay, now.wHour, now.wMinute, now.wSecond)
                         : StringCchPrintfW(aside, MAX_TRUST_PATH, DAMAGED_AGAIN_FORMAT, path, now.wYear,
                                            now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, attempt);
        if (FAILED(made))
            return ERROR_FILENAME_EXCED_RANGE;
        ZeroMemory(buffer, sizeof buffer);
        rename->ReplaceIfExists = FALSE;
        rename->RootDirectory = NULL;
        // The length is in bytes without the terminator, and the name is a full path, so
        // RootDirectory stays NULL. ReplaceIfExists FALSE makes a taken name fail, which the loop
        // turns into another try.
        rename->FileNameLength = lstrlenW(aside) * sizeof(wchar_t);
        CopyMemory(rename->FileName, aside, rename->FileNameLength);
        result = SetFileInformationByHandle(handle, FileRenameInfo, rename, sizeof buffer) ? ERROR_SUCCESS
                                                                                           : GetLastError();
        if (result == ERROR_FILE_EXISTS)
            result = ERROR_ALREADY_EXISTS;
    }
    // After 100 taken names the result is still ERROR_ALREADY_EXISTS.
    return result;
}

DWORD ReadSmallFile(const wchar_t* path, BYTE* out, DWORD capacity, DWORD* size)
{
    SmallFile file;
    const DWORD result = file.Open(path);
    return result == ERROR_SUCCESS ? file.Read(out, capacity, size) : result;
}

DWORD PublishPrivateFile(const wchar_t* path, const BYTE* bytes, DWORD size, bool replace)
{
    wchar_t temporary[MAX_TRUST_PATH];
    if (FAILED(StringCchPrintfW(temporary, MAX_TRUST_PATH, TEMPORARY_FORMAT, path, GetCurrentProcessId(),
                                GetCurrentThreadId())))
        return ERROR_FILENAME_EXCED_RANGE;
    DeleteFileW(temporary);  // left by a process of this id that ended midway
    DWORD result = WriteNewFile(temporary, bytes, size);
    // Without replace, the move fails when path exists, so of two processes publishing the same
    // file only the first keeps its content and the other gets ERROR_ALREADY_EXISTS.
    // MOVEFILE_WRITE_THROUGH returns only once the move is on disk.
    if (result == ERROR_SUCCESS
        && !MoveFileExW(temporary, path, MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0))) {
        result = GetLastError();
        if (result == ERROR_FILE_EXISTS)
            result = ERROR_ALREADY_EXISTS;
    }
    // The temporary file is removed after any failure, including a lost race.
    if (result != ERROR_SUCCESS)
        DeleteFileW(temporary);
    return result;
}

DWORD CurrentUserSid(BYTE (&sid)[SECURITY_MAX_SID_SIZE])
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return GetLastError();
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD needed = 0;
    DWORD result = ERROR_SUCCESS;
    // The buffer holds TOKEN_USER and the largest SID, so one call suffices. The token is closed
    // before the result is checked, on both paths.
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed))
        result = GetLastError();
    CloseHandle(token);
    if (result != ERROR_SUCCESS)
        return result;
    // The SID lies inside the local buffer, so it is copied out before the function returns.
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    return CopySid(SECURITY_MAX_SID_SIZE, sid, user) ? ERROR_SUCCESS : GetLastError();
}

OwnerOnlySecurity::OwnerOnlySecurity() : userSid(), acl(), descriptor(), attributes() {}

// The descriptor points at acl and userSid inside this object, so the object must outlive any use
// of Attributes(). The list holds one allow entry, full file access for the user, and
// SE_DACL_PROTECTED blocks entries inherited from the folder.
DWORD OwnerOnlySecurity::Make()
{
    DWORD result = CurrentUserSid(userSid);
    if (result != ERROR_SUCCESS)
        return result;
    ACL* list = reinterpret_cast<ACL*>(acl);
    if (!InitializeAcl(list, sizeof acl, ACL_REVISION)
        || !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, userSid)
        || !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)
        || !SetSecurityDescriptorOwner(&descriptor, userSid, FALSE)
        || !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE)
        || !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return GetLastError();
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;
    return ERROR_SUCCESS;
}
