// Short forms of the benchmark's soak and fault runs (bench/soak.cpp): the
// real plug-in in the stand-in host, its dialog answered, its datagrams read
// back from the local mailslot. Each run must do its work every time and end
// with the counts of what the process holds flat after a warm-up.
//
// "Flat" means growth within ShortRunBounds() between the warm-up and the end:
// at most 10 handles, 0 threads, 5 GDI and 5 USER objects, 16 KiB of heap in
// use and 256 KiB of private bytes. Each run below measures at least 20
// repetitions of its work after 5 warm-up ones (which take what the system
// creates once, on first use), so one handle, GDI or USER object kept per
// repetition shows as 20 or more, and one thread as 20 instead of 0. Heap
// bytes in use stay within a few hundred bytes here: 16 KiB is passed by
// anything over about 800 bytes kept per repetition (the send soak's texts
// are about 1.7 KiB a run, over 180 runs). Private bytes are the resident
// memory under Wine and move by up to about 140 KiB; 256 KiB is passed by
// about 13 KiB kept per repetition (a thread's stack, or the 73 KiB pool that
// a C++ runtime linked into the DLL would keep on each unload). Under
// a user-mode emulator they also hold the emulator's translated code, which
// grows with every load of the DLL, and are not judged there.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>

#include "soak.h"

namespace {

void ExpectAllGoodAndFlat(const SoakResult& result)
{
    EXPECT_EQ("", result.problem) << result.name;
    EXPECT_EQ(result.expected, result.good) << result.name;
    std::string why;
    EXPECT_TRUE(IsFlat(result, ShortRunBounds(), &why))
        << result.name << ": " << why << " after " << result.warmRuns << " warm-up runs of " << result.runs;
}

TEST(Soak, SendsThroughTheCommandArriveByteForByte)
{
    ExpectAllGoodAndFlat(RunSendSoak(200, 20));
}

TEST(Soak, DialogRunsWithAFilledList)
{
    ExpectAllGoodAndFlat(RunDialogSoak(30, 5));
}

// A host that loads and unloads the plug-in again and again must not collect
// what a load makes (a runtime linked into a DLL makes handles and heap blocks
// for the thread that loads it, and keeps some on unload).
TEST(Soak, LoadAndUnloadKeepsNoHandles)
{
    const int warmRuns = 5;
    const int runs = 40;
    ProcessCounts warm = {};
    for (int run = 0; run < warmRuns + runs; ++run) {
        if (run == warmRuns)
            warm = SampleProcessCounts();
        HMODULE plugin = LoadLibraryW(L"Scrivlet.dll");
        ASSERT_TRUE(plugin != NULL) << "error " << GetLastError();
        ASSERT_TRUE(FreeLibrary(plugin));
        ASSERT_TRUE(GetModuleHandleW(L"Scrivlet.dll") == NULL);
    }
    const ProcessCounts end = SampleProcessCounts();
    EXPECT_LE(end.handles, warm.handles + 5) << "handles " << warm.handles << "->" << end.handles << " over "
                                             << runs << " loads";
    EXPECT_LE(end.heapBytes, warm.heapBytes + 16 * 1024) << "heap bytes " << warm.heapBytes << "->"
                                                         << end.heapBytes << " over " << runs << " loads";
}

struct FaultCase {
    const char* name;
    std::function<SoakResult(int, int)> run;
};

void PrintTo(const FaultCase& param, std::ostream* out)
{
    *out << param.name;
}

class FaultRun : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultRun, EndsAliveWithItsWorkDoneAndCountsFlat)
{
    ExpectAllGoodAndFlat(GetParam().run(25, 5));
}

const FaultCase kFaultCases[] = {
    {"UnloadDuringHeldEnumeration", RunUnloadDuringEnumeration},
    {"UnloadDuringOpenDialog", RunUnloadDuringDialog},
    {"UnloadDuringHeldSend", RunUnloadDuringSend},
    {"QuitAndReentryDuringHeldSend", RunQuitAndReentryDuringSend},
    {"ThreadCreationFails", RunThreadCreationFailure},
    {"RecipientNotServed", RunOpenFailure},
    {"EachAllocationFails", RunAllocationFailures},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultRun, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

} // namespace
