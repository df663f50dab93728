// The mailslot sender: the datagram on the wire, failed opens, the bounded
// copies, the message pump while the writer runs, and the companion receiver.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "buffer_limits.h"
#include "child_process.h"
#include "datagrams.h"
#include "import_patch.h"
#include "mailslot_sender.h"
#include "message_window.h"
#include "text_message.h"

namespace {

// No wait in these tests lasts longer than this.
const DWORD WAIT_BOUND_MS = 15000;

// The error the held open of the pump tests ends with.
const DWORD HELD_OPEN_ERROR = ERROR_BAD_NETPATH;

// The longest path and text the sender keeps whole, one unit below the limits it is built with;
// the cases below expect anything longer to be cut to exactly these lengths, keeping its start.
const DWORD LONGEST_PATH = MAX_MAILSLOT_PATH - 1;
const DWORD LONGEST_TEXT = MAX_DATAGRAM_TEXT - 1;

// The sender's calls go through this module's import table, so patching it redirects the sender's
// own system calls.
HMODULE TestExe()
{
    return GetModuleHandleW(NULL);
}

// The process id and a counter keep each slot's name apart from other test processes and from
// slots made earlier in this run.
std::wstring UniqueMailslotPath()
{
    static unsigned serial = 0;
    return L"\\\\.\\mailslot\\scrivlet_test_" + std::to_wstring(GetCurrentProcessId()) + L"_"
        + std::to_wstring(++serial);
}

// `length` characters of a repeating pattern, so that a cut shows where it happened.
std::string PatternText(size_t length)
{
    // Letter i is 'a' + i % 26, so a text of 414 bytes ends in the letter for 413, 'x', and any
    // cut shows in a prefix comparison.
    std::string text;
    for (size_t index = 0; index < length; ++index)
        text += static_cast<char>('a' + index % 26);
    return text;
}

DWORD LittleEndian32(const std::vector<BYTE>& bytes, size_t offset)
{
    // Lowest byte first: bytes 01 02 00 00 give 0x0201, that is 513.
    return static_cast<DWORD>(bytes[offset]) | static_cast<DWORD>(bytes[offset + 1]) << 8
        | static_cast<DWORD>(bytes[offset + 2]) << 16 | static_cast<DWORD>(bytes[offset + 3]) << 24;
}

// True when `tick` was taken between `before` and `after`, across a wrap too.
bool TickBetween(DWORD tick, DWORD before, DWORD after)
{
    // Unsigned subtraction measures both distances from before, so a wrap does not matter: before
    // 0xFFFFFFF0, after 0x10 and tick 0x5 give 0x15 <= 0x20, true, while tick 0x20 gives 0x30,
    // false.
    return tick - before <= after - before;
}

// A mailslot served by the test itself, under a name of its own.
class ServedMailslot {
public:
    // path is declared before handle, so it is built first and CreateMailslotW gets a finished
    // name; a maximum message size of 0 accepts any size, and a read timeout of 0 makes ReadFile
    // return at once on an empty slot, which is how Read reports that none is waiting.
    ServedMailslot() : path(UniqueMailslotPath()), handle(CreateMailslotW(path.c_str(), 0, 0, NULL)) {}
    ~ServedMailslot()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }

    bool Served() const { return handle != INVALID_HANDLE_VALUE; }

    // Counts datagrams still queued; tests expect 0 after one read to show that exactly one was
    // written. A failed call leaves the count at 0.
    DWORD Pending() const
    {
        DWORD count = 0;
        GetMailslotInfo(handle, NULL, NULL, &count, NULL);
        return count;
    }

    // One whole datagram; false when none is waiting.
    bool Read(std::vector<BYTE>* datagram) const
    {
        // A mailslot read returns one whole datagram, and the vector is then cut to its size.
        datagram->assign(64 * 1024, 0);
        DWORD size = 0;
        if (!ReadFile(handle, datagram->data(), static_cast<DWORD>(datagram->size()), &size, NULL))
            return false;
        datagram->resize(size);
        return true;
    }

    const std::wstring path;
    const HANDLE handle;

private:
    // Declared and never defined, so a copy cannot close the same handle twice.
    ServedMailslot(const ServedMailslot&);
    ServedMailslot& operator=(const ServedMailslot&);
};

// ---------------------------------------------------------------------------
// Stand-ins for the system calls of the sender, swapped in the test exe's
// import table. They record their arguments; the worker thread calls most of
// them, and the test reads the records only after the send has returned.

typedef HANDLE(WINAPI* CreateFileWFunction)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
// Pointer types matching the patched functions, used to call the originals that ScopedImportPatch
// hands back through Original().
typedef BOOL(WINAPI* WriteFileFunction)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef LPVOID(WINAPI* HeapAllocFunction)(HANDLE, DWORD, SIZE_T);
typedef HANDLE(WINAPI* CreateThreadFunction)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                                             LPDWORD);
typedef DWORD(WINAPI* MsgWaitFunction)(DWORD, const HANDLE*, BOOL, DWORD, DWORD);
typedef DWORD(WINAPI* WaitForSingleObjectFunction)(HANDLE, DWORD);
typedef void(WINAPI* PostQuitMessageFunction)(int);

// The security attributes and template handle are kept only as whether they were given.
struct OpenCall {
    std::wstring path;
    DWORD access;
    DWORD share;
    bool security;
    DWORD disposition;
    DWORD attributes;
    bool templateFile;
};

std::vector<OpenCall> g_opens;
// The error RecordingOpen leaves for the sender; tests that check it set their own before sending.
DWORD g_openError = ERROR_FILE_NOT_FOUND;

HANDLE WINAPI RecordingOpen(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD attributes, HANDLE templateFile)
{
    // Nothing is opened: failing with g_openError drives the sender down its failed-open path, and
    // every call is kept for inspection.
    OpenCall call = {path, access, share, security != NULL, disposition, attributes, templateFile != NULL};
    g_opens.push_back(call);
    SetLastError(g_openError);
    return INVALID_HANDLE_VALUE;
}

// The held worker: its open waits until a window procedure (or the test)
// releases it, then fails with HELD_OPEN_ERROR.
HANDLE g_release = NULL;
// WAIT_FAILED until the held open's wait ends; WAIT_OBJECT_0 afterwards shows that a release ended
// it rather than the bound.
DWORD g_heldWaitResult = WAIT_FAILED;

HANDLE WINAPI HeldOpen(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    // The Ex form is a different import from WaitForSingleObject, so this wait is never routed to
    // ReleasingSingleWait when that is patched in.
    g_heldWaitResult = WaitForSingleObjectEx(g_release, WAIT_BOUND_MS, FALSE);
    // A timeout yields ERROR_TIMEOUT, so a pump that never released the worker ends with a result
    // other than HELD_OPEN_ERROR.
    SetLastError(g_heldWaitResult == WAIT_OBJECT_0 ? HELD_OPEN_ERROR : ERROR_TIMEOUT);
    return INVALID_HANDLE_VALUE;
}

WriteFileFunction g_realWriteFile = NULL;
std::vector<DWORD> g_writeSizes;

BOOL WINAPI CountingWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    g_writeSizes.push_back(size);
    // Forwarding lets the datagram reach the served slot, so the test can read it back.
    return g_realWriteFile(file, data, size, written, overlapped);
}

HeapAllocFunction g_realHeapAlloc = NULL;
std::vector<SIZE_T> g_allocations;
bool g_failAllocations = false;

LPVOID WINAPI CountingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size)
{
    g_allocations.push_back(size);
    // The size is recorded even when the allocation is refused, so the failure test can check what
    // was asked for.
    return g_failAllocations ? NULL : g_realHeapAlloc(heap, flags, size);
}

struct ThreadCall {
    SIZE_T stackSize;
    LPTHREAD_START_ROUTINE start;
    bool parameter;
    DWORD flags;
};

CreateThreadFunction g_realCreateThread = NULL;
std::vector<ThreadCall> g_threads;

HANDLE WINAPI RecordingCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                                   LPVOID parameter, DWORD flags, LPDWORD id)
{
    ThreadCall call = {stackSize, start, parameter != NULL, flags};
    g_threads.push_back(call);
    // The real thread is started, so the send goes on to its open as usual.
    return g_realCreateThread(security, stackSize, start, parameter, flags, id);
}

HANDLE WINAPI FailingCreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                                  LPVOID parameter, DWORD flags, LPDWORD)
{
    ThreadCall call = {stackSize, start, parameter != NULL, flags};
    g_threads.push_back(call);
    // This last error is not what the sender returns: ThatCannotStartGivesUnidentifiedError
    // expects ERROR_UNIDENTIFIED_ERROR instead.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
}

// ---------------------------------------------------------------------------
// The delivered datagram.

struct DeliveryCase {
    const char* name;
    std::string text;
    // How many leading bytes of the text the datagram must carry, fewer than the text's length
    // where it is cut.
    size_t deliveredTextBytes;
};

// Lets Google Test name a failing case by its name instead of printing the structure's bytes.
void PrintTo(const DeliveryCase& param, std::ostream* out)
{
    *out << param.name;
}

class Delivery : public ::testing::TestWithParam<DeliveryCase> {};

TEST(DeliveryBytes, TwoLettersMakeTenBytes)
{
    ServedMailslot slot;
    ASSERT_TRUE(slot.Served());

    // Taking the tick before and after the send bounds the one the sender writes.
    const DWORD before = GetTickCount();
    // Two text bytes after an eight-byte header of tick count and code page make ten bytes; no
    // terminator is sent.
    EXPECT_EQ(0u, SendToMailslot(slot.path.c_str(), "hi"));
    const DWORD after = GetTickCount();

    std::vector<BYTE> datagram;
    ASSERT_TRUE(slot.Read(&datagram));
    ASSERT_EQ(10u, datagram.size());
    EXPECT_TRUE(TickBetween(LittleEndian32(datagram, 0), before, after))
        << LittleEndian32(datagram, 0) << " not in " << before << ".." << after;
    const std::vector<BYTE> rest(datagram.begin() + 4, datagram.end());
    // Bytes 4 to 7 are the code-page field that Delivery compares with TEXT_CODE_PAGE, and the
    // last two are "hi".
    EXPECT_EQ((std::vector<BYTE>{0xE9, 0xFD, 0x00, 0x00, 0x68, 0x69}), rest);
    // Nothing else is queued, so exactly one datagram was written.
    EXPECT_EQ(0u, slot.Pending());
}

TEST_P(Delivery, ArrivesWholeInOneDatagram)
{
    const DeliveryCase& param = GetParam();
    ServedMailslot slot;
    ASSERT_TRUE(slot.Served());

    const DWORD before = GetTickCount();
    DWORD result;
    {
        // The patches last only for this block, and the records are cleared just before the send
        // so that they hold only its calls.
        ScopedImportPatch write(TestExe(), "KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(CountingWrite));
        ScopedImportPatch alloc(TestExe(), "KERNEL32.dll", "HeapAlloc", reinterpret_cast<void*>(CountingHeapAlloc));
        ASSERT_TRUE(write.Applied());
        ASSERT_TRUE(alloc.Applied());
        g_realWriteFile = reinterpret_cast<WriteFileFunction>(write.Original());
        g_realHeapAlloc = reinterpret_cast<HeapAllocFunction>(alloc.Original());
        g_writeSizes.clear();
        g_allocations.clear();
        g_failAllocations = false;
        result = SendToMailslot(slot.path.c_str(), param.text.c_str());
    }
    const DWORD after = GetTickCount();
    EXPECT_EQ(0u, result);

    // For "hi" this is 2 + 8 = 10 bytes, as in TwoLettersMakeTenBytes; for a cut text only
    // LONGEST_TEXT bytes of text count.
    const DWORD size = static_cast<DWORD>(param.deliveredTextBytes + TEXT_MESSAGE_HEADER);
    // A single write of the whole datagram and a single buffer of the same size, even for the
    // empty text.
    EXPECT_EQ(std::vector<DWORD>{size}, g_writeSizes) << "one WriteFile with the whole datagram";
    EXPECT_EQ(std::vector<SIZE_T>{size}, g_allocations) << "one buffer of text length + 8";

    std::vector<BYTE> datagram;
    ASSERT_TRUE(slot.Read(&datagram));
    ASSERT_EQ(size, datagram.size());
    EXPECT_TRUE(TickBetween(LittleEndian32(datagram, 0), before, after));
    EXPECT_EQ(TEXT_CODE_PAGE, LittleEndian32(datagram, 4));
    const std::string text(datagram.begin() + TEXT_MESSAGE_HEADER, datagram.end());
    // A cut keeps the start of the text and drops its end.
    EXPECT_EQ(param.text.substr(0, param.deliveredTextBytes), text);
    EXPECT_EQ(0u, slot.Pending());
}

// Bytes above 0x7F, which the sender must pass on byte for byte.
const std::string kNonAsciiText = "K\xC3\xB6ln \xE2\x80\x94 \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80";

// The sizes around LONGEST_TEXT check the exact edge: the longest text arrives whole, and one byte
// more is cut by one.
const DeliveryCase kDeliveryCases[] = {
    {"Empty", "", 0},
    {"NonAscii", kNonAsciiText, kNonAsciiText.size()},
    {"LongestCommandText", PatternText(414), 414},
    {"LongestText", PatternText(LONGEST_TEXT), LONGEST_TEXT},
    {"OneByteTooLongIsCut", PatternText(LONGEST_TEXT + 1), LONGEST_TEXT},
    {"FarTooLongIsCut", PatternText(2000), LONGEST_TEXT},
};

INSTANTIATE_TEST_SUITE_P(Texts, Delivery, ::testing::ValuesIn(kDeliveryCases),
                         [](const ::testing::TestParamInfo<DeliveryCase>& info) { return info.param.name; });

TEST(DeliveryBytes, FailedAllocationGivesOutOfMemoryAndWritesNothing)
{
    ServedMailslot slot;
    ASSERT_TRUE(slot.Served());
    DWORD result;
    {
        ScopedImportPatch alloc(TestExe(), "KERNEL32.dll", "HeapAlloc", reinterpret_cast<void*>(CountingHeapAlloc));
        ASSERT_TRUE(alloc.Applied());
        g_realHeapAlloc = reinterpret_cast<HeapAllocFunction>(alloc.Original());
        g_allocations.clear();
        // Every HeapAlloc through this module fails while the flag is set; it is cleared as soon
        // as the send returns.
        g_failAllocations = true;
        result = SendToMailslot(slot.path.c_str(), "hi");
        g_failAllocations = false;
    }
    // The one 10-byte request is refused, the sender returns ERROR_OUTOFMEMORY, and the slot
    // receives nothing.
    EXPECT_EQ(static_cast<DWORD>(ERROR_OUTOFMEMORY), result);
    EXPECT_EQ(std::vector<SIZE_T>{10}, g_allocations);
    EXPECT_EQ(0u, slot.Pending());
}

// ---------------------------------------------------------------------------
// Failed opens: the result is the open's own error and nothing is built or written.

struct OpenFailureCase {
    const char* name;
    bool remote;
};

void PrintTo(const OpenFailureCase& param, std::ostream* out)
{
    *out << param.name;
}

class OpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailure, GivesTheOpensOwnError)
{
    const std::wstring path = GetParam().remote ? L"\\\\SOMEHOST\\mailslot\\x" : UniqueMailslotPath();

    // Opening the path directly learns the error the system gives for it; for a remote computer
    // that error depends on the network, so only the local one is pinned to ERROR_FILE_NOT_FOUND.
    HANDLE direct = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    const DWORD directError = GetLastError();
    ASSERT_EQ(INVALID_HANDLE_VALUE, direct) << "nobody serves this path";
    if (!GetParam().remote) {
        EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), directError);
    }

    DWORD result;
    {
        ScopedImportPatch write(TestExe(), "KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(CountingWrite));
        ScopedImportPatch alloc(TestExe(), "KERNEL32.dll", "HeapAlloc", reinterpret_cast<void*>(CountingHeapAlloc));
        ASSERT_TRUE(write.Applied());
        ASSERT_TRUE(alloc.Applied());
        g_realWriteFile = reinterpret_cast<WriteFileFunction>(write.Original());
        g_realHeapAlloc = reinterpret_cast<HeapAllocFunction>(alloc.Original());
        g_writeSizes.clear();
        g_allocations.clear();
        result = SendToMailslot(path.c_str(), "hi");
    }
    // Non-zero first, so the equality below cannot pass with both results at zero.
    EXPECT_NE(0u, result);
    EXPECT_EQ(directError, result);
    // A failed open leaves nothing written and nothing allocated, so the buffer is built only
    // after the open succeeds.
    EXPECT_TRUE(g_writeSizes.empty()) << "no datagram is written";
    EXPECT_TRUE(g_allocations.empty()) << "no buffer is allocated";
}

const OpenFailureCase kOpenFailureCases[] = {
    {"LocalNameNobodyServes", false},
    {"RemoteComputer", true},
};

INSTANTIATE_TEST_SUITE_P(Paths, OpenFailure, ::testing::ValuesIn(kOpenFailureCases),
                         [](const ::testing::TestParamInfo<OpenFailureCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The path handed to the open: cut to the block's limit, opened for writing.

struct PathCase {
    const char* name;
    size_t length;
};

void PrintTo(const PathCase& param, std::ostream* out)
{
    *out << param.name;
}

class OpenedPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(OpenedPath, IsCutToTheLongestPath)
{
    std::wstring path = L"\\\\.\\mailslot\\";
    // Letters are added until the path reaches the case's length; the 13-character prefix leaves 7
    // letters, a to g, for the Short case of 20.
    for (size_t index = 0; path.size() < GetParam().length; ++index)
        path += static_cast<wchar_t>(L'a' + index % 26);

    DWORD result;
    {
        ScopedImportPatch open(TestExe(), "KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(RecordingOpen));
        ASSERT_TRUE(open.Applied());
        g_opens.clear();
        // A distinct error shows that the sender returns the open's own error.
        g_openError = ERROR_PATH_NOT_FOUND;
        result = SendToMailslot(path.c_str(), "hi");
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), result);
    ASSERT_EQ(1u, g_opens.size());
    const OpenCall& call = g_opens[0];
    // Paths up to LONGEST_PATH arrive unchanged; longer ones are cut to their first LONGEST_PATH
    // characters.
    EXPECT_EQ(path.substr(0, LONGEST_PATH), call.path);
    // The remaining checks pin the open: write access, shared reading and writing, no security
    // attributes, an existing slot only, normal attributes and no template.
    EXPECT_EQ(static_cast<DWORD>(GENERIC_WRITE), call.access);
    EXPECT_EQ(static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE), call.share);
    EXPECT_FALSE(call.security);
    EXPECT_EQ(static_cast<DWORD>(OPEN_EXISTING), call.disposition);
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), call.attributes);
    EXPECT_FALSE(call.templateFile);
}

const PathCase kPathCases[] = {
    {"Short", 20},
    {"Longest", LONGEST_PATH},
    {"OneUnitTooLong", LONGEST_PATH + 1},
    {"FarTooLong", 2000},
};

INSTANTIATE_TEST_SUITE_P(Lengths, OpenedPath, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The worker thread.

TEST(Worker, StartsWithASmallStackAndTheBlock)
{
    DWORD result;
    {
        ScopedImportPatch thread(TestExe(), "KERNEL32.dll", "CreateThread",
                                 reinterpret_cast<void*>(RecordingCreateThread));
        ScopedImportPatch open(TestExe(), "KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(RecordingOpen));
        ASSERT_TRUE(thread.Applied());
        ASSERT_TRUE(open.Applied());
        g_realCreateThread = reinterpret_cast<CreateThreadFunction>(thread.Original());
        g_threads.clear();
        g_opens.clear();
        g_openError = ERROR_BAD_NET_NAME;
        // The open fails with ERROR_BAD_NET_NAME inside the worker, and the send returns that
        // code.
        result = SendToMailslot(L"\\\\PC1\\mailslot\\scrivlet_text", "hi");
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_NET_NAME), result) << "the worker's exit code";
    ASSERT_EQ(1u, g_threads.size());
    // A 2048-byte stack, MailslotWriteThread as the start, a non-null argument and flags of 0, so
    // the thread runs at once.
    EXPECT_EQ(2048u, g_threads[0].stackSize);
    EXPECT_EQ(reinterpret_cast<void*>(MailslotWriteThread), reinterpret_cast<void*>(g_threads[0].start));
    EXPECT_TRUE(g_threads[0].parameter);
    EXPECT_EQ(0u, g_threads[0].flags);
    ASSERT_EQ(1u, g_opens.size());
    // The worker opens the path exactly as given.
    EXPECT_EQ(L"\\\\PC1\\mailslot\\scrivlet_text", g_opens[0].path);
}

TEST(Worker, ThatCannotStartGivesUnidentifiedError)
{
    DWORD result;
    {
        ScopedImportPatch thread(TestExe(), "KERNEL32.dll", "CreateThread",
                                 reinterpret_cast<void*>(FailingCreateThread));
        ScopedImportPatch open(TestExe(), "KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(RecordingOpen));
        ASSERT_TRUE(thread.Applied());
        ASSERT_TRUE(open.Applied());
        g_threads.clear();
        g_opens.clear();
        result = SendToMailslot(L"\\\\.\\mailslot\\x", "hi");
    }
    // The sender reports its own code, not the ERROR_NOT_ENOUGH_MEMORY left by the failing
    // CreateThread, and with no thread there is no open.
    EXPECT_EQ(static_cast<DWORD>(ERROR_UNIDENTIFIED_ERROR), result);
    EXPECT_EQ(1u, g_threads.size());
    EXPECT_TRUE(g_opens.empty());
}

// ---------------------------------------------------------------------------
// The message pump. A message-only window records what is dispatched to it,
// each message with the number of waits begun before it; its procedure can
// release the held worker or post a quit. Messages meant to arrive during a
// wait are posted by the stand-in for MsgWaitForMultipleObjects as each wait
// begins: they are then new input for that wait.

enum Action { NO_ACTION, RELEASE_WORKER, POST_QUIT };

struct Post {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Message M<n> (WM_APP + n) with what its procedure does.
Post Message(int number, Action action = NO_ACTION, int quitCode = 0)
{
    // The action rides in wParam and the quit code in lParam, for RecordingWindowProc to act on
    // when the message is dispatched.
    Post post = {static_cast<UINT>(WM_APP + number), static_cast<WPARAM>(action), quitCode};
    return post;
}

// A WM_QUIT posted to the window (as a host's code may do), in queue order.
Post Quit(int code)
{
    // The code rides in wParam, where QueuedQuitCode reads a quit's code.
    Post post = {WM_QUIT, static_cast<WPARAM>(code), 0};
    return post;
}

struct WaitCall {
    DWORD count;
    BOOL waitAll;
    DWORD timeout;
    DWORD wakeMask;
};

HWND g_window = NULL;
std::vector<std::string> g_dispatched;
std::vector<WaitCall> g_waits;
// g_script[i] is posted as wait i + 1 begins; g_reposted holds each code the pump passes to
// PostQuitMessage, and g_singleWaits each timeout the sending thread gives WaitForSingleObject.
std::vector<std::vector<Post>> g_script;
MsgWaitFunction g_realMsgWait = NULL;
DWORD g_forcedWaitResult = WAIT_FAILED;
PostQuitMessageFunction g_realPostQuit = NULL;
std::vector<int> g_reposted;
std::vector<DWORD> g_singleWaits;

void PostAll(const std::vector<Post>& posts)
{
    for (const Post& post : posts)
        PostMessageW(g_window, post.message, post.wParam, post.lParam);
}

LRESULT CALLBACK RecordingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The suffix counts the MsgWaitForMultipleObjects calls begun before this dispatch, so "M3@1"
    // means M3 was dispatched during the first wait.
    const std::string waits = "@" + std::to_string(g_waits.size());
    // No expected list has a WM_QUIT entry, so any quit dispatched to the window fails the
    // comparison.
    if (message == WM_QUIT) {
        g_dispatched.push_back("WM_QUIT" + waits);
        return 0;
    }
    // Messages the system sends a new window go to the default procedure and are not recorded.
    if (message < WM_APP)
        return DefWindowProcW(window, message, wParam, lParam);

    g_dispatched.push_back("M" + std::to_string(message - WM_APP) + waits);
    if (wParam == RELEASE_WORKER)
        SetEvent(g_release);
    else if (wParam == POST_QUIT)
        g_realPostQuit(static_cast<int>(lParam));
    return 0;
}

DWORD WINAPI ScriptedWait(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeout, DWORD wakeMask)
{
    const size_t step = g_waits.size();
    WaitCall call = {count, waitAll, timeout, wakeMask};
    g_waits.push_back(call);
    // Posting just before the real wait makes these messages new input for it, so the pump must
    // wake for them.
    if (step < g_script.size())
        PostAll(g_script[step]);
    // An INFINITE timeout is capped at WAIT_BOUND_MS so a pump that never wakes fails instead of
    // hanging, while the recorded call keeps INFINITE.
    return g_realMsgWait(count, handles, waitAll, timeout == INFINITE ? WAIT_BOUND_MS : timeout, wakeMask);
}

// Never waits: it returns the result a test forces, with ERROR_INVALID_HANDLE as the last error.
DWORD WINAPI FailingWait(DWORD count, const HANDLE*, BOOL waitAll, DWORD timeout, DWORD wakeMask)
{
    WaitCall call = {count, waitAll, timeout, wakeMask};
    g_waits.push_back(call);
    SetLastError(ERROR_INVALID_HANDLE);
    return g_forcedWaitResult;
}

void WINAPI RecordingPostQuit(int code)
{
    g_reposted.push_back(code);
    // Forwarding leaves the quit in the queue, where QueuedQuitCode finds it.
    g_realPostQuit(code);
}

// Waits for the worker as a failed pump leaves it, and only then lets it go.
// Waits of other threads (the runtime's own, as a thread ends) pass through.
DWORD g_sendingThread = 0;

DWORD WINAPI ReleasingSingleWait(HANDLE handle, DWORD timeout)
{
    if (GetCurrentThreadId() != g_sendingThread)
        return WaitForSingleObjectEx(handle, timeout, FALSE);
    g_singleWaits.push_back(timeout);
    // The held worker is released only when the sender waits for it, so it cannot have ended
    // earlier.
    SetEvent(g_release);
    return WaitForSingleObjectEx(handle, timeout == INFINITE ? WAIT_BOUND_MS : timeout, FALSE);
}

// Empties this thread's queue, including any WM_QUIT a previous case left, so each case starts
// from nothing.
void DiscardQueuedMessages()
{
    MSG message;
    while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
    }
}

class PumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_window = CreateMessageWindow(L"ScrivletPumpTest", RecordingWindowProc);
        ASSERT_TRUE(g_window != NULL);
        // The event is made once, with manual reset, and reset for each test; staying signalled,
        // it cannot be missed by an open whose wait begins after the release.
        if (!g_release)
            g_release = CreateEventW(NULL, TRUE, FALSE, NULL);
        ResetEvent(g_release);
        DiscardQueuedMessages();
        g_dispatched.clear();
        g_waits.clear();
        g_script.clear();
        g_reposted.clear();
        g_singleWaits.clear();
        g_heldWaitResult = WAIT_FAILED;
        // Tests that do not patch PostQuitMessage still need it for the POST_QUIT action; patched
        // tests overwrite this with the original.
        g_realPostQuit = PostQuitMessage;
    }

    void TearDown() override
    {
        // Discarding first keeps a quit or message posted by this test out of the next one.
        DiscardQueuedMessages();
        DestroyWindow(g_window);
        g_window = NULL;
    }

    // The WM_QUIT left in this thread's queue, -1 when there is none; two are a failure.
    int QueuedQuitCode()
    {
        MSG message;
        // Only WM_QUIT is looked for and removed, so a found quit is gone before the check for a
        // second one.
        if (!PeekMessageW(&message, NULL, WM_QUIT, WM_QUIT, PM_REMOVE))
            return -1;
        EXPECT_FALSE(PeekMessageW(&message, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) << "a second WM_QUIT";
        return static_cast<int>(message.wParam);
    }

    void ExpectEveryWaitForTheOneHandleAndAnyInput()
    {
        for (const WaitCall& call : g_waits) {
            EXPECT_EQ(1u, call.count);
            EXPECT_FALSE(call.waitAll);
            // Every wait is for the one handle with no timeout and wakes on any input, including
            // messages posted while it waits.
            EXPECT_EQ(INFINITE, call.timeout);
            EXPECT_EQ(static_cast<DWORD>(QS_ALLINPUT), call.wakeMask);
        }
    }
};

struct PumpCase {
    const char* name;
    std::vector<Post> before;              // queued before the send
    std::vector<std::vector<Post>> script; // posted as wait 1, 2... begins
    std::vector<std::string> dispatched;   // M<n>@<waits begun before it>
    std::vector<int> reposted;             // PostQuitMessage codes after the wait
};

void PrintTo(const PumpCase& param, std::ostream* out)
{
    *out << param.name;
}

class Pump : public PumpTest, public ::testing::WithParamInterface<PumpCase> {};

TEST_P(Pump, DispatchesWhileTheWorkerIsHeld)
{
    const PumpCase& param = GetParam();
    DWORD result;
    {
        // The worker blocks in its open until a window procedure sets g_release, so the send can
        // return only after the pump has dispatched the releasing message.
        ScopedImportPatch open(TestExe(), "KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(HeldOpen));
        ScopedImportPatch wait(TestExe(), "USER32.dll", "MsgWaitForMultipleObjects",
                               reinterpret_cast<void*>(ScriptedWait));
        ScopedImportPatch quit(TestExe(), "USER32.dll", "PostQuitMessage", reinterpret_cast<void*>(RecordingPostQuit));
        ASSERT_TRUE(open.Applied());
        ASSERT_TRUE(wait.Applied());
        ASSERT_TRUE(quit.Applied());
        g_realMsgWait = reinterpret_cast<MsgWaitFunction>(wait.Original());
        g_realPostQuit = reinterpret_cast<PostQuitMessageFunction>(quit.Original());
        g_script = param.script;
        // These posts are queued before SendToMailslot starts, so the pump meets them before its
        // first wait.
        PostAll(param.before);
        result = SendToMailslot(L"\\\\.\\mailslot\\held", "hi");
    }
    // The send returns the held open's error as the worker's exit code.
    EXPECT_EQ(HELD_OPEN_ERROR, result);
    EXPECT_EQ(WAIT_OBJECT_0, g_heldWaitResult) << "a window procedure released the worker";
    EXPECT_EQ(param.dispatched, g_dispatched);
    EXPECT_EQ(param.reposted, g_reposted);
    // The queue ends holding the last reposted code as its only quit, or no quit when nothing was
    // reposted.
    EXPECT_EQ(param.reposted.empty() ? -1 : param.reposted.back(), QueuedQuitCode());
    ExpectEveryWaitForTheOneHandleAndAnyInput();
}

// In TwoQuitsGiveOneWithTheLaterCode, M1, Quit(5) and M2 are drained before any wait (@0); wait 1
// posts Quit(7) and M3 (M3@1); wait 2 posts M4, which releases the worker (M4@2); the pump then
// calls PostQuitMessage once, with 7. In QuitTakenAfterTheRelease, M1 releases the worker before
// any wait, and the quit behind it is still taken and posted again.
const PumpCase kPumpCases[] = {
    {"QueuedAndArrivingMessagesAreDispatched",
     {Message(1), Message(2)},
     {{Message(3), Message(4, RELEASE_WORKER)}},
     {"M1@0", "M2@0", "M3@1", "M4@1"},
     {}},
    // What is queued behind a quit is dispatched at once, not after the next wake.
    {"QuitIsKeptAndWhatIsBehindItStillDispatchedThenPostedAgainAfterTheWait",
     {Message(1), Quit(42), Message(2)},
     {{Message(3, RELEASE_WORKER)}},
     {"M1@0", "M2@0", "M3@1"},
     {42}},
    {"TwoQuitsGiveOneWithTheLaterCode",
     {Message(1), Quit(5), Message(2)},
     {{Quit(7), Message(3)}, {Message(4, RELEASE_WORKER)}},
     {"M1@0", "M2@0", "M3@1", "M4@2"},
     {7}},
    {"QuitPostedByAWindowProcedure",
     {Message(1, POST_QUIT, 9), Message(2)},
     {{Message(3, RELEASE_WORKER)}},
     {"M1@0", "M2@0", "M3@1"},
     {9}},
    {"QuitTakenAfterTheRelease",
     {Message(1, RELEASE_WORKER), Quit(3)},
     {},
     {"M1@0"},
     {3}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Pump, ::testing::ValuesIn(kPumpCases),
                         [](const ::testing::TestParamInfo<PumpCase>& info) { return info.param.name; });

TEST_F(PumpTest, ReturnsObjectZeroWhenTheHandleIsSignalled)
{
    HANDLE done = CreateEventW(NULL, TRUE, TRUE, NULL);
    ASSERT_TRUE(done != NULL);
    PostAll({Message(1), Message(2)});
    // Both queued messages are dispatched even though the handle is already signalled, and the
    // result is WAIT_OBJECT_0.
    EXPECT_EQ(WAIT_OBJECT_0, WaitWithMessagePump(done));
    CloseHandle(done);
    EXPECT_EQ((std::vector<std::string>{"M1@0", "M2@0"}), g_dispatched) << "the queue is drained before the wait";
}

TEST_F(PumpTest, ReturnsAFailedWaitAsItIs)
{
    const DWORD results[] = {WAIT_FAILED, WAIT_TIMEOUT, WAIT_ABANDONED_0};
    for (DWORD forced : results) {
        SCOPED_TRACE(forced);
        // SetUp runs once for the whole loop, so the records are cleared for each forced result.
        g_waits.clear();
        g_reposted.clear();
        DWORD result;
        {
            ScopedImportPatch wait(TestExe(), "USER32.dll", "MsgWaitForMultipleObjects",
                                   reinterpret_cast<void*>(FailingWait));
            ScopedImportPatch quit(TestExe(), "USER32.dll", "PostQuitMessage",
                                   reinterpret_cast<void*>(RecordingPostQuit));
            ASSERT_TRUE(wait.Applied());
            ASSERT_TRUE(quit.Applied());
            g_realPostQuit = reinterpret_cast<PostQuitMessageFunction>(quit.Original());
            g_forcedWaitResult = forced;
            PostAll({Quit(4)});
            // FailingWait never touches the handle, so g_release here only fills the argument.
            result = WaitWithMessagePump(g_release);
        }
        // Each forced result comes back unchanged after a single wait, and the quit queued before
        // it is posted again once.
        EXPECT_EQ(forced, result);
        EXPECT_EQ(1u, g_waits.size());
        EXPECT_EQ(std::vector<int>{4}, g_reposted) << "the quit is handed back after a failed wait too";
        EXPECT_EQ(4, QueuedQuitCode());
        ExpectEveryWaitForTheOneHandleAndAnyInput();
    }
}

TEST_F(PumpTest, FailedWaitStillWaitsForTheWorkerBeforeReturning)
{
    DWORD result;
    {
        ScopedImportPatch open(TestExe(), "KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(HeldOpen));
        ScopedImportPatch wait(TestExe(), "USER32.dll", "MsgWaitForMultipleObjects",
                               reinterpret_cast<void*>(FailingWait));
        ScopedImportPatch single(TestExe(), "KERNEL32.dll", "WaitForSingleObject",
                                 reinterpret_cast<void*>(ReleasingSingleWait));
        ASSERT_TRUE(open.Applied());
        ASSERT_TRUE(wait.Applied());
        ASSERT_TRUE(single.Applied());
        g_forcedWaitResult = WAIT_FAILED;
        // Marks this thread, so only the sender's own WaitForSingleObject calls reach the
        // releasing path.
        g_sendingThread = GetCurrentThreadId();
        result = SendToMailslot(L"\\\\.\\mailslot\\held", "hi");
    }
    // The worker is let go only by that wait: its exit code shows it had ended.
    EXPECT_EQ(std::vector<DWORD>{INFINITE}, g_singleWaits);
    // HELD_OPEN_ERROR, the worker's exit code, comes back only because the sender waited for the
    // worker to end.
    EXPECT_EQ(HELD_OPEN_ERROR, result);
    EXPECT_EQ(WAIT_OBJECT_0, g_heldWaitResult);
}

// ---------------------------------------------------------------------------
// The companion receiver, scrivlet-listen.exe, started from the test's folder.

const wchar_t RECEIVER_MAILSLOT[] = L"\\\\.\\mailslot\\scrivlet_text";

// One run of the receiver, its output (stdout and stderr) going to a file.
class Receiver : public ChildProcess {
public:
    Receiver() : ChildProcess(L"scrivlet-listen.exe") {}
    bool WaitUntilServing() const { return WaitUntilMailslotServed(RECEIVER_MAILSLOT); }
};

// The number printed after `label`, or 0 when there is none.
DWORD NumberAfter(const std::string& output, const std::string& label)
{
    // strtoul stops at the first non-digit: in "tick count 1234, code page" the label "tick count
    // " gives 1234.
    size_t at = output.find(label);
    return at == std::string::npos ? 0 : strtoul(output.c_str() + at + label.size(), NULL, 10);
}

TEST(ListenTool, PrintsTheTextWithItsTickCountAndCodePage)
{
    Receiver receiver;
    // With --count 1 the receiver exits after one datagram, and --timeout 20 bounds a run in which
    // none comes.
    ASSERT_TRUE(receiver.Start(L"--count 1 --timeout 20")) << "scrivlet-listen.exe next to the test";
    // Waiting until the slot is served keeps the send from meeting a slot not yet created.
    ASSERT_TRUE(receiver.WaitUntilServing()) << receiver.Output();

    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x94 \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80";
    const DWORD before = GetTickCount();
    EXPECT_EQ(0u, SendToMailslot(RECEIVER_MAILSLOT, text.c_str()));
    const DWORD after = GetTickCount();

    EXPECT_EQ(0u, receiver.WaitForExit());
    const std::string output = receiver.Output();
    EXPECT_NE(std::string::npos, output.find(text)) << output;
    EXPECT_NE(std::string::npos, output.find("code page 65001")) << output;
    const DWORD tick = NumberAfter(output, "tick count ");
    // The printed tick count is the sender's, so it must fall between the two taken around the
    // send.
    EXPECT_TRUE(TickBetween(tick, before, after)) << tick << " not in " << before << ".." << after << "\n" << output;
}

TEST(ListenTool, SecondReceiverSaysOneIsAlreadyRunning)
{
    Receiver first;
    ASSERT_TRUE(first.Start(L"--count 1 --timeout 20"));
    ASSERT_TRUE(first.WaitUntilServing()) << first.Output();

    Receiver second;
    ASSERT_TRUE(second.Start(L"--count 1 --timeout 20"));
    // The second run must end on its own with a non-zero code; STILL_ACTIVE would be the code of a
    // process that had not ended.
    const DWORD secondExit = second.WaitForExit();
    EXPECT_NE(0u, secondExit);
    EXPECT_NE(STILL_ACTIVE, secondExit);
    EXPECT_NE(std::string::npos, second.Output().find("already running on this computer")) << second.Output();

    // The first one goes on serving.
    EXPECT_EQ(0u, SendToMailslot(RECEIVER_MAILSLOT, "still here"));
    // The first receiver counts the later text as its one datagram and exits with 0.
    EXPECT_EQ(0u, first.WaitForExit());
    EXPECT_NE(std::string::npos, first.Output().find("still here")) << first.Output();
}

TEST(ListenTool, ReportsBadDatagramsAndKeepsRunning)
{
    Receiver receiver;
    ASSERT_TRUE(receiver.Start(L"--count 3 --hex --timeout 20"));
    ASSERT_TRUE(receiver.WaitUntilServing()) << receiver.Output();

    // Three bytes, fewer than the header; then a text marked with code page 1252; then one marked
    // as UTF-8 whose last two of five text bytes are not valid UTF-8.
    ASSERT_TRUE(WriteDatagram(RECEIVER_MAILSLOT, {0x01, 0x02, 0x03}));
    ASSERT_TRUE(WriteDatagram(RECEIVER_MAILSLOT, TextDatagram(1234, 1252, "caf\xE9")));
    ASSERT_TRUE(WriteDatagram(RECEIVER_MAILSLOT, TextDatagram(5678, TEXT_CODE_PAGE, "ok \xFF\xFE")));

    EXPECT_EQ(0u, receiver.WaitForExit());
    const std::string output = receiver.Output();
    const size_t tooShort = output.find("3 bytes: too short");
    const size_t otherCodePage = output.find("tick count 1234, code page 1252: not UTF-8");
    const size_t invalid = output.find("tick count 5678, code page 65001 (UTF-8), 5 bytes of text: the text is not valid UTF-8");
    EXPECT_NE(std::string::npos, tooShort) << output;
    EXPECT_NE(std::string::npos, otherCodePage) << output;
    EXPECT_NE(std::string::npos, invalid) << output;
    // The reports come in the order the datagrams were written, and the receiver keeps running
    // through both bad ones until its count of 3.
    EXPECT_LT(tooShort, otherCodePage);
    EXPECT_LT(otherCodePage, invalid);
    // --hex prints the raw bytes in lowercase, including the four text bytes of the 1252 datagram.
    EXPECT_NE(std::string::npos, output.find(" 01 02 03 ")) << "--hex shows the raw bytes\n" << output;
    EXPECT_NE(std::string::npos, output.find(" 63 61 66 e9")) << output;
}

struct CommandLineCase {
    const char* name;
    const wchar_t* arguments;
    DWORD exitCode;
    const char* printed;
};

void PrintTo(const CommandLineCase& param, std::ostream* out)
{
    *out << param.name;
}

class ReceiverCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(ReceiverCommandLine, EndsWithItsExitCode)
{
    Receiver receiver;
    ASSERT_TRUE(receiver.Start(GetParam().arguments));
    EXPECT_EQ(GetParam().exitCode, receiver.WaitForExit());
    EXPECT_NE(std::string::npos, receiver.Output().find(GetParam().printed)) << receiver.Output();
}

// Exit codes: 0 for help, 2 for a bad command line, and 3 when the timeout passes before any
// datagram.
const CommandLineCase kCommandLineCases[] = {
    {"Help", L"--help", 0, "Usage: scrivlet-listen [--count N] [--timeout S] [--hex]"},
    {"CountOfZero", L"--count 0", 2, "--count needs a whole number of at least 1"},
    {"TimeoutWithoutNumber", L"--timeout", 2, "--timeout needs a number"},
    {"UnknownOption", L"--loud", 2, "Unknown option \"--loud\""},
    {"TimeoutBeforeAnyDatagram", L"--timeout 1", 3, "No datagram for 1 second(s); stopping after 0 datagram(s)."},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReceiverCommandLine, ::testing::ValuesIn(kCommandLineCases),
                         [](const ::testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

} // namespace
