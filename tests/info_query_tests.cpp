// The host's questions about how to present the command.
#include <string.h>

#include "modal_driver.h"
#include "plugin_fixture.h"
#include "resource.h"

namespace {

// Each test starts from a fresh PluginTest fixture, whose host object sends query codes to the
// plugin's entry point and holds the resources the plugin's strings are loaded from.
class InfoQueries : public PluginTest {
protected:
    // Reads a string from the host's resources. The buffer starts empty, so a missing resource
    // yields an empty string. Longer strings are cut to 255 characters plus a terminator.
    std::wstring LoadLang(UINT id)
    {
        wchar_t text[256] = L"";
        LoadStringW(host.resources, id, text, 256);
        return text;
    }
};

TEST_F(InfoQueries, FixedAnswers)
{
    // Zero is expected from both the menu-text and status-message queries, while the bitmap query
    // without flags gives 104.
    EXPECT_EQ(0u, host.getMenuTextId());
    EXPECT_EQ(0u, host.getStatusMessageId());
    EXPECT_EQ(104u, host.getBitmapId());
}

TEST_F(InfoQueries, BitmapChoiceByFlags)
{
    // From the table: without bit 0x20 the answer is 104, or 105 when bit 0x1 is set, whatever
    // 0x10, 0x100 or 0x200 hold. With 0x20 it is 107, 106 with 0x100 (0x100 wins over 0x200 in
    // 0x320), and 108 with 0x200. Adding 0x1 turns these into 110, 109 and 111.
    const struct {
        WPARAM flags;
        LRESULT id;
    } cases[] = {
        {0x0, 104},   {0x100, 104}, {0x200, 104}, {0x10, 104},  {0x20, 107},  {0x120, 106}, {0x220, 108},
        {0x320, 106}, {0x1, 105},   {0x101, 105}, {0x201, 105}, {0x21, 110},  {0x121, 109}, {0x221, 111},
        {0x321, 109}, {0x31, 110},
    };
    // Streaming the flags in hex makes a failure name the case that broke.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(cases[i].id, host.plugInProc(NULL, PQ_BITMAP_ID, cases[i].flags, 0)) << std::hex << cases[i].flags;
}

TEST_F(InfoQueries, MaskColorAndNumbers)
{
    // The mask colour is nonzero only when bit 0x10 or 0x20 is set; 0x1, 0x300 and no flags give
    // 0.
    const struct {
        WPARAM flags;
        LRESULT color;
    } masks[] = {{0x10, 0xFF00FF}, {0x20, 0xFF00FF}, {0x30, 0xFF00FF}, {0x1, 0}, {0x0, 0}, {0x300, 0}, {0x121, 0xFF00FF}};
    for (size_t i = 0; i < sizeof masks / sizeof masks[0]; ++i)
        EXPECT_EQ(masks[i].color, host.plugInProc(NULL, PQ_MASK_COLOR, masks[i].flags, 0)) << std::hex << masks[i].flags;

    // Each index from 0 to 8 is asked for in turn, and its answer must match the entry at that
    // position.
    const LRESULT numbers[] = {0, 1, 12900, 12000, 1, 0, 1, 0, 0};
    for (WPARAM which = 0; which < sizeof numbers / sizeof numbers[0]; ++which)
        EXPECT_EQ(numbers[which], host.plugInProc(NULL, PQ_NUMBER, which, 0)) << which;
    // An index far past the table must give 0, not read beyond it.
    EXPECT_EQ(0, host.plugInProc(NULL, PQ_NUMBER, 0xFFFFFFFF, 0));
}

// Before any frame exists the name is empty: the reply is 1 (just the terminator) and the "xx"
// already in each buffer is overwritten with an empty string.
TEST_F(InfoQueries, NamesAndInfoBeforeAnyFrameAreEmpty)
{
    wchar_t wide[16] = L"xx";
    char narrow[16] = "xx";
    EXPECT_EQ(1, host.plugInProc(NULL, PQ_NAME_W, 16, reinterpret_cast<LPARAM>(wide)));
    EXPECT_STREQ(L"", wide);
    EXPECT_EQ(1, host.plugInProc(NULL, PQ_NAME_A, 16, reinterpret_cast<LPARAM>(narrow)));
    EXPECT_STREQ("", narrow);
    // A null destination for the info string also reports size 1.
    EXPECT_EQ(1, host.plugInProc(NULL, PQ_INFO_W, 0, 0));
}

TEST_F(InfoQueries, NameAndInfoCopies)
{
    StartWithFrame();
    const std::wstring name = LoadLang(IDS_DISPLAY_NAME);
    const std::wstring info = LoadLang(IDS_INFO);
    // The name needs at least 4 characters so the capacity-4 copies below really cut it short.
    ASSERT_GE(name.size(), 4u);
    ASSERT_FALSE(info.empty());
    // Every name reply counts the terminator, so a 10-character name gives 11.
    const LRESULT nameSize = static_cast<LRESULT>(name.size() + 1);

    // A null destination only asks for the size.
    for (UINT code : {PQ_NAME_W, PQ_NAME_W2, PQ_NAME_W3, PQ_NAME_A})
        EXPECT_EQ(nameSize, host.plugInProc(NULL, code, 100, 0)) << std::hex << code;

    // All three wide name codes must copy the same full name and give the same reply.
    for (UINT code : {PQ_NAME_W, PQ_NAME_W2, PQ_NAME_W3}) {
        wchar_t full[128];
        EXPECT_EQ(nameSize, host.plugInProc(NULL, code, 128, reinterpret_cast<LPARAM>(full)));
        EXPECT_EQ(name, full);
    }

    // A short destination gets capacity - 1 characters and a terminator; the reply is unchanged.
    char shortA[8];
    // The '#' fill shows where writing stopped: with capacity 4, indices 0-2 hold the name, index
    // 3 the terminator, and index 4 must still be '#'.
    memset(shortA, '#', sizeof shortA);
    EXPECT_EQ(nameSize, host.plugInProc(NULL, PQ_NAME_A, 4, reinterpret_cast<LPARAM>(shortA)));
    EXPECT_EQ(std::string(name.begin(), name.begin() + 3), std::string(shortA));
    EXPECT_EQ('#', shortA[4]);
    wchar_t shortW[8];
    wmemset(shortW, L'#', 8);
    EXPECT_EQ(nameSize, host.plugInProc(NULL, PQ_NAME_W, 4, reinterpret_cast<LPARAM>(shortW)));
    EXPECT_EQ(name.substr(0, 3), std::wstring(shortW));
    EXPECT_EQ(L'#', shortW[4]);

    // Capacity 0 writes nothing; capacity 1 writes only the terminator.
    struct TinyCase {
        // Capacity passed as the query's size argument.
        WPARAM capacity;
        const char* expectedA;
        const wchar_t* expectedW;
    };
    // Capacity 0 must leave "####" untouched; capacity 1 must put a terminator at index 0.
    const TinyCase tiny[] = {{0, "####", L"####"}, {1, "", L""}};
    for (const TinyCase& c : tiny) {
        SCOPED_TRACE(c.capacity);
        char tinyA[5] = "####";
        wchar_t tinyW[5] = L"####";
        EXPECT_EQ(nameSize, host.plugInProc(NULL, PQ_NAME_A, c.capacity, reinterpret_cast<LPARAM>(tinyA)));
        EXPECT_EQ(nameSize, host.plugInProc(NULL, PQ_NAME_W, c.capacity, reinterpret_cast<LPARAM>(tinyW)));
        EXPECT_STREQ(c.expectedA, tinyA);
        EXPECT_STREQ(c.expectedW, tinyW);
        // Index 4 is the terminator of the "####" initialiser, which no write may reach.
        EXPECT_EQ('\0', tinyA[4]) << "nothing past the capacity";
    }

    // Strings longer than 79 characters are cut to 79.
    const LRESULT infoSize = static_cast<LRESULT>(info.size() < 79 ? info.size() + 1 : 80);
    wchar_t infoW[128];
    char infoA[128];
    EXPECT_EQ(infoSize, host.plugInProc(NULL, PQ_INFO_W, 128, reinterpret_cast<LPARAM>(infoW)));
    EXPECT_EQ(info.substr(0, infoSize - 1), infoW);
    EXPECT_EQ(infoSize, host.plugInProc(NULL, PQ_INFO_A, 128, reinterpret_cast<LPARAM>(infoA)));
    EXPECT_EQ(std::string(info.begin(), info.begin() + (infoSize - 1)), std::string(infoA));
}

TEST_F(InfoQueries, PromptNeedsAFrame)
{
    HostFrame frame = StartWithFrame();
    // This second frame is created without StartWithFrame, so the plugin knows nothing of it.
    HostFrame stranger = host.CreateFrame();
    // The started frame is recognised whether the query passes its view or its frame window.
    EXPECT_EQ(1, host.plugInProc(frame.view, PQ_HAS_PROMPT, 0, 0));
    EXPECT_EQ(1, host.plugInProc(frame.frame, PQ_HAS_PROMPT, 0, 0));
    EXPECT_EQ(0, host.plugInProc(stranger.view, PQ_HAS_PROMPT, 0, 0));
    EXPECT_EQ(0, host.plugInProc(stranger.view, PQ_PROMPT, 0, 0));
    // An unknown query code answers 0 even for a known frame.
    EXPECT_EQ(0, host.plugInProc(frame.view, 0x999, 0, 0));
}

TEST_F(InfoQueries, PromptAnswersYesAndNo)
{
    HostFrame frame = StartWithFrame();
    ModalDriver driver;
    // The driver records each message box the plugin shows and answers it with boxAnswer.
    driver.WatchMessageBoxStyles(host.plugin);

    driver.boxAnswer = IDYES;
    // Yes confirms the prompt (1) and No declines it (0).
    EXPECT_EQ(1, host.plugInProc(frame.view, PQ_PROMPT, 0, 0));
    driver.boxAnswer = IDNO;
    EXPECT_EQ(0, host.plugInProc(frame.view, PQ_PROMPT, 0, 0));

    // Exactly one box per prompt, each with the display name as caption, the prompt text, Yes/No
    // buttons with a warning icon, and the view as owner.
    ASSERT_EQ(2u, driver.boxes.size());
    for (size_t i = 0; i < driver.boxes.size(); ++i) {
        EXPECT_EQ(LoadLang(IDS_DISPLAY_NAME), driver.boxes[i].caption);
        EXPECT_EQ(LoadLang(IDS_PROMPT), driver.boxes[i].text);
        EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONWARNING), driver.boxes[i].type);
        EXPECT_EQ(frame.view, driver.boxes[i].owner);
    }
}

} // namespace
