// This user's identity: made once, read back, made again (and said so) when its
// file is lost or damaged, one key when processes race to make it, and a key
// file that admits this user alone.
#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "file_bytes.h"
#include "identity.h"
#include "scratch_folder.h"

namespace {

// Number of children in the race test, and also the ready semaphore's maximum count, which the
// parent waits on once per child before setting go.
const int RACING_PROCESSES = 3;
// Bound on each wait for one child's ready signal, so a child that never signals fails the test
// instead of hanging it.
const DWORD READY_BOUND_MS = 30000;

// Lower-case hexadecimal, high nibble first: {0x0a, 0xff} gives "0aff". It must match the form the
// racing children print, because their keys are compared with it.
std::string Hex(const BYTE* bytes, DWORD size)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (DWORD i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

class IdentityTest : public ::testing::Test {
protected:
    IdentityTest() : folder(L"scrivlet-identity-test") {}

    // A failed load is recorded with EXPECT, not ASSERT, so the test goes on with whatever
    // LoadIdentityFrom left in the identity.
    Identity Load()
    {
        Identity identity;
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), LoadIdentityFrom(folder.Path().c_str(), &identity));
        return identity;
    }

    std::wstring KeyFile() const { return folder.File(IDENTITY_KEY_FILE); }

    ScratchFolder folder;
};

TEST_F(IdentityTest, IsMadeOnceAndReadBack)
{
    // The first load of an empty folder makes the identity and the second reads the same key pair
    // back, leaving the key file and the public file and nothing else.
    Identity first = Load();
    EXPECT_EQ(IDENTITY_FIRST, first.origin);
    EXPECT_TRUE(KeyPairIsWhole(first.keys));
    Identity again = Load();
    EXPECT_EQ(IDENTITY_KEPT, again.origin);
    EXPECT_EQ(Hex(first.keys.publicKey.bytes, PUBLIC_KEY_SIZE), Hex(again.keys.publicKey.bytes, PUBLIC_KEY_SIZE));
    EXPECT_EQ(Hex(first.keys.secretKey, SECRET_KEY_SIZE), Hex(again.keys.secretKey, SECRET_KEY_SIZE));
    EXPECT_EQ((std::vector<std::wstring>{IDENTITY_KEY_FILE, IDENTITY_PUBLIC_FILE}), folder.Files());
}

TEST_F(IdentityTest, KeepsTheSecretOutOfTheFileInClear)
{
    Identity identity = Load();
    const std::string file = ReadWholeFile(KeyFile());
    ASSERT_FALSE(file.empty());
    // The secret key's first KEY_SEED_SIZE bytes must not appear anywhere in the key file as one
    // plain run.
    const std::string seed(reinterpret_cast<const char*>(identity.keys.secretKey), KEY_SEED_SIZE);
    EXPECT_EQ(std::string::npos, file.find(seed));
}

TEST_F(IdentityTest, ALostKeyFileGivesANewIdentityAndSaysSo)
{
    Identity first = Load();
    // With the key file gone, the next load says IDENTITY_LOST and has a different key, and the
    // load after that keeps that new key.
    ASSERT_TRUE(DeleteFileW(KeyFile().c_str()));
    Identity renewed = Load();
    EXPECT_EQ(IDENTITY_LOST, renewed.origin);
    EXPECT_NE(Hex(first.keys.publicKey.bytes, PUBLIC_KEY_SIZE), Hex(renewed.keys.publicKey.bytes, PUBLIC_KEY_SIZE));
    EXPECT_EQ(IDENTITY_KEPT, Load().origin);
}

// Each way a key file can be damaged: renamed aside (never deleted), a new identity made and said so.
TEST_F(IdentityTest, ADamagedKeyFileIsSetAsideAndANewIdentityMade)
{
    struct Damage {
        const char* what;
        std::string (*spoil)(std::string);
    };
    // The offsets are those the cases assume for the file: byte 0 for the magic, byte 4 for the
    // version, and byte size-40 for the protected-key case; each case is applied to a freshly kept
    // file.
    const Damage damages[] = {
        {"empty", [](std::string) { return std::string(); }},
        {"cut short", [](std::string file) { return file.substr(0, file.size() / 2); }},
        {"a byte of the protected key flipped", [](std::string file) { file[file.size() - 40] ^= 1; return file; }},
        {"another magic", [](std::string file) { file[0] = 'X'; return file; }},
        {"another version", [](std::string file) { file[4] = 9; return file; }},
        {"larger than any key file", [](std::string file) { return file + std::string(4096, 'x'); }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        // Each round starts from a good file: the first round makes one, and later rounds load the
        // one renewed in the round before.
        Identity first = Load();
        const std::string damaged = damage.spoil(ReadWholeFile(KeyFile()));
        ASSERT_TRUE(WriteWholeFile(KeyFile(), damaged));
        Identity renewed = Load();
        EXPECT_EQ(IDENTITY_DAMAGED, renewed.origin);
        EXPECT_NE(Hex(first.keys.publicKey.bytes, PUBLIC_KEY_SIZE),
                  Hex(renewed.keys.publicKey.bytes, PUBLIC_KEY_SIZE));
        // The damaged bytes survive unchanged in the set-aside file. Deleting that file at the end
        // of each round keeps the rounds from seeing one another's files.
        EXPECT_EQ(damaged, ReadWholeFile(renewed.aside));
        EXPECT_NE(std::wstring::npos, std::wstring(renewed.aside).find(L"identity.key.damaged-"));
        EXPECT_EQ(IDENTITY_KEPT, Load().origin);
        ASSERT_TRUE(DeleteFileW(renewed.aside));
    }
}

// Its access list names this user alone, with full access. (Wine shows every file's access from its Unix
// mode, where the system's own account is always listed, and does not keep the list's protection flag.)
TEST_F(IdentityTest, TheKeyFileAdmitsThisUserAlone)
{
    Load();
    BYTE user[SECURITY_MAX_SID_SIZE];
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), CurrentUserSid(user));
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof system;
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, NULL, system, &systemSize));
    // GetNamedSecurityInfoW allocates the descriptor and dacl points into it, so the descriptor is
    // freed only after every entry has been read.
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetNamedSecurityInfoW(KeyFile().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL,
                                    &dacl, NULL, &descriptor));
    ASSERT_NE(nullptr, dacl);
    bool userAdmitted = false;
    // Every entry must be an allow entry. The user's entry must hold all of FILE_ALL_ACCESS, and
    // any other entry must name the local system account.
    for (WORD index = 0; index < dacl->AceCount; ++index) {
        void* ace = NULL;
        ASSERT_TRUE(GetAce(dacl, index, &ace));
        const ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        ASSERT_EQ(ACCESS_ALLOWED_ACE_TYPE, allowed->Header.AceType);
        // An allowed entry's SID begins at its SidStart field, inside the entry itself.
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (EqualSid(sid, user))
            userAdmitted = (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
        else
            EXPECT_TRUE(EqualSid(sid, system)) << "entry " << index << " admits another";
    }
    EXPECT_TRUE(userAdmitted);
    LocalFree(descriptor);
}

// Processes that load the identity at the same moment all end up with the one key that was kept.
TEST_F(IdentityTest, ProcessesMakingItAtOnceShareOneKey)
{
    // The names carry this process's id, so two test runs at once do not share the semaphore and
    // the event.
    const std::wstring events = L"scrivlet-identity-race-" + std::to_wstring(GetCurrentProcessId());
    HANDLE ready = CreateSemaphoreW(NULL, 0, RACING_PROCESSES, (events + L".ready").c_str());
    // go is a manual-reset event, so setting it once releases every waiting child together and the
    // loads race.
    HANDLE go = CreateEventW(NULL, TRUE, FALSE, (events + L".go").c_str());
    ASSERT_TRUE(ready && go);
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < RACING_PROCESSES; ++i) {
        children.emplace_back(new ChildProcess(L"scrivlet-test-trust.exe"));
        // Only the base name is passed; the ready and go objects are found from it.
        ASSERT_TRUE(children.back()->Start(L"identity \"" + folder.Path() + L"\" " + events));
    }
    for (int i = 0; i < RACING_PROCESSES; ++i)
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, READY_BOUND_MS));
    SetEvent(go);
    std::vector<std::string> keys;
    for (auto& child : children) {
        ASSERT_EQ(0u, child->WaitForExit()) << child->Output();
        const std::string output = child->Output();
        // Made first by one of them; the others made theirs too or came after and read it.
        EXPECT_TRUE(output[0] == '0' + IDENTITY_FIRST || output[0] == '0' + IDENTITY_KEPT) << output;
        keys.push_back(output.substr(2, 2 * PUBLIC_KEY_SIZE));
    }
    for (const std::string& key : keys)
        EXPECT_EQ(keys[0], key);
    Identity kept = Load();
    EXPECT_EQ(IDENTITY_KEPT, kept.origin);
    EXPECT_EQ(keys[0], Hex(kept.keys.publicKey.bytes, PUBLIC_KEY_SIZE));
    EXPECT_EQ((std::vector<std::wstring>{IDENTITY_KEY_FILE, IDENTITY_PUBLIC_FILE}), folder.Files());
    CloseHandle(go);
    CloseHandle(ready);
}

} // namespace
