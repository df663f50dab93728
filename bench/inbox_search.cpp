// The inbox's search over a full history (50,000 texts, their search forms
// made): the time each keystroke of a typed query takes to bring the list's
// matches up to date from the history's index, set beside a plain
// case-sensitive scan of the same texts held in memory for the same words in
// the same run (wcsstr over the texts as shown, which knows neither case nor
// width).
#include "figures.h"

#include <wchar.h>

#include <string>
#include <vector>

#include "history_store.h"
#include "history_view.h"
#include "inbox_probe.h"
#include "stored_history.h"

namespace {

const size_t SEARCHED_TEXTS = 50000;
const wchar_t SEARCHED_HISTORY[] = L"scrivlet-bench-search-history.db";
// Texts are written this many to a transaction.
const size_t WRITE_BATCH = 1000;
const wchar_t TYPED_QUERY[] = L"address colleague";

// The vocabulary the texts are drawn from. Address is capitalised while the query types address,
// so the case-sensitive scan and the index can report different match counts.
const wchar_t* const WORDS[] = {
    L"the",     L"build",   L"is",      L"green",  L"please",   L"look",    L"at",       L"ticket",
    L"meeting", L"moved",   L"to",      L"room",   L"Gr\x00FC\x00DF" L"e", L"server",  L"restart", L"tonight",
    L"Address", L"deploy",  L"branch",  L"review", L"\x6771\x4EAC", L"lunch",  L"colleague", L"sent",
    L"link",    L"printer", L"paper",   L"\x043F\x0440\x0438\x0432\x0435\x0442", L"done", L"thanks", L"call", L"me",
};
// Derived from the array itself, 32 entries here.
const size_t WORD_COUNT = sizeof WORDS / sizeof WORDS[0];

// Texts of 8 to 47 words, the same in every run.
std::vector<InboxRecord> MakeTexts()
{
    std::vector<InboxRecord> texts;
    texts.reserve(SEARCHED_TEXTS);
    // A fixed seed and a linear congruential step give the same texts every run; the high bits
    // (state >> 16) pick each value.
    unsigned int state = 12345;
    for (size_t k = 0; k < SEARCHED_TEXTS; ++k) {
        state = state * 1103515245u + 12345u;
        // 8 plus 0 to 39 gives 8 to 47 words.
        const unsigned int words = 8 + (state >> 16) % 40;
        std::wstring text;
        for (unsigned int w = 0; w < words; ++w) {
            state = state * 1103515245u + 12345u;
            text += WORDS[(state >> 16) % WORD_COUNT];
            // A newline follows every ninth word (w = 8, 17, 26, ...), so a 20-word text spans
            // three lines; each text also ends with a separator.
            text += w % 9 == 8 ? L"\n" : L" ";
        }
        InboxRecord record = {};
        // Every record gets the local time at generation, so only the texts repeat across runs.
        GetLocalTime(&record.arrival);
        record.readable = true;
        record.text = text;
        // size counts wchar_t units, not bytes.
        record.size = static_cast<DWORD>(text.size());
        texts.push_back(record);
    }
    return texts;
}

// The times of each keystroke as the window takes it (the first slice of
// the search), and until every match is found, in microseconds; how many
// matched at the end.
void TypeQuery(HistoryView* shown, std::vector<double>* keystrokes, std::vector<double>* complete, size_t* matches)
{
    const std::wstring query = TYPED_QUERY;
    // Clearing the query first makes every run type from nothing rather than continue the previous
    // run's search.
    shown->SetQuery(L"");
    // The 17 characters of the query give 17 keystrokes per run.
    for (size_t typed = 1; typed <= query.size(); ++typed) {
        const Stopwatch watch;
        shown->SetQuery(query.substr(0, typed));
        // One slice bounded by SEARCH_SLICE_MS is what a keystroke costs the window. The INFINITE
        // call then finishes the search, and both times come from the same stopwatch, so the
        // complete time includes the keystroke's.
        shown->ContinueSearch(SEARCH_SLICE_MS);
        keystrokes->push_back(watch.Microseconds());
        shown->ContinueSearch(INFINITE);
        complete->push_back(watch.Microseconds());
    }
    *matches = shown->Count();
}

// The same keystrokes as plain scans: each one looks through every text for
// every word typed so far.
std::vector<double> ScanPlainly(const std::vector<std::wstring>& shownTexts, size_t* matches)
{
    std::vector<double> times;
    const std::wstring query = TYPED_QUERY;
    for (size_t typed = 1; typed <= query.size(); ++typed) {
        const std::wstring prefix = query.substr(0, typed);
        std::vector<std::wstring> words;
        // Splits on spaces and skips empty pieces: at 8 characters, "address " yields just
        // "address"; at 9, "address c" yields "address" and "c".
        for (size_t start = 0; start < prefix.size();) {
            size_t end = prefix.find(L' ', start);
            if (end == std::wstring::npos)
                end = prefix.size();
            if (end > start)
                words.push_back(prefix.substr(start, end - start));
            start = end + 1;
        }
        // Only the scan is timed, not the splitting of the prefix.
        const Stopwatch watch;
        size_t found = 0;
        for (const std::wstring& text : shownTexts) {
            bool all = true;
            for (const std::wstring& word : words)
                all = all && wcsstr(text.c_str(), word.c_str()) != NULL;
            found += all ? 1 : 0;
        }
        times.push_back(watch.Microseconds());
        *matches = found;
    }
    return times;
}

// The history with every text and its search form, as the keeper leaves it.
DWORD WriteSearchedHistory(const std::wstring& path, const std::vector<InboxRecord>& texts)
{
    RemoveStoredHistory(path);
    HistoryStore store;
    HistoryOpening opening = {};
    DWORD error = store.Open(path, &opening);
    std::vector<KeptRecord> kept;
    // Stops at the first batch whose write error is set; 50,000 texts make 50 batches of 1000.
    for (size_t start = 0; error == ERROR_SUCCESS && start < texts.size(); start += WRITE_BATCH) {
        // Clamps the last batch to the end when the count is not a multiple of WRITE_BATCH.
        const size_t end = start + WRITE_BATCH < texts.size() ? start + WRITE_BATCH : texts.size();
        store.Add(std::vector<InboxRecord>(texts.begin() + static_cast<std::ptrdiff_t>(start),
                                           texts.begin() + static_cast<std::ptrdiff_t>(end)),
                  &kept);
        error = store.State().writeError;
    }
    // Search forms are made only when every batch was written.
    return error == ERROR_SUCCESS ? MakeAllSearchForms(&store) : error;
}

} // namespace

std::vector<Figure> MeasureInboxSearch(const BenchOptions& options)
{
    const std::vector<InboxRecord> texts = MakeTexts();
    const std::wstring path = TempFolder() + SEARCHED_HISTORY;
    const DWORD written = WriteSearchedHistory(path, texts);
    HistoryView shown;
    // Started just before Open, so openUs covers only opening the view; when writing failed, Open
    // is skipped and the time means nothing.
    const Stopwatch opening;
    const DWORD opened = written == ERROR_SUCCESS ? shown.Open(path) : written;
    const double openUs = opening.Microseconds();
    std::vector<std::wstring> shownTexts;
    shownTexts.reserve(texts.size());
    for (const InboxRecord& record : texts)
        shownTexts.push_back(FullText(record));

    std::vector<double> searchTimes, completeTimes, plainTimes;
    size_t matches = 0;
    size_t plainMatches = 0;
    // A failed open skips every run; each run appends 17 times to each of the three lists.
    for (int run = 0; opened == ERROR_SUCCESS && run < options.repeats; ++run) {
        TypeQuery(&shown, &searchTimes, &completeTimes, &matches);
        const std::vector<double> plain = ScanPlainly(shownTexts, &plainMatches);
        plainTimes.insert(plainTimes.end(), plain.begin(), plain.end());
    }
    // The file is removed before the failure check, so neither outcome leaves it behind.
    RemoveStoredHistory(path);
    // A view whose Total differs from the texts written counts as unread even when Open succeeded.
    if (opened != ERROR_SUCCESS || shown.Total() != texts.size()) {
        return std::vector<Figure>(1, FailedFigure("inbox search, 50000 texts: per keystroke", "< 50 ms",
                                                   "the history was not written or not read (error "
                                                       + std::to_string(opened) + ")"));
    }

    const std::string name = "inbox search, 50000 texts: per keystroke";
    std::vector<Figure> figures;
    Figure median;
    median.name = name + ", median";
    median.value = Fixed(Median(searchTimes) / 1000, 3) + " ms";
    median.baseline = Fixed(Median(plainTimes) / 1000, 3) + " ms plain case-sensitive wcsstr scan";
    median.ratio = Ratio(Median(searchTimes), Median(plainTimes));
    median.goal = "< 50 ms";
    // Times are in microseconds, so 50000 is the 50 ms goal.
    median.verdict = Median(searchTimes) < 50000 ? "met" : "MISSED";
    median.note = "typing \"address colleague\", " + std::to_string(matches) + " texts match (the plain scan, which "
        "tells case: " + std::to_string(plainMatches) + ")";
    figures.push_back(median);

    Figure longest;
    longest.name = "  longest keystroke";
    longest.value = Fixed(Maximum(searchTimes) / 1000, 3) + " ms";
    longest.baseline = Fixed(Maximum(plainTimes) / 1000, 3) + " ms plain scan, longest";
    longest.ratio = Ratio(Maximum(searchTimes), Maximum(plainTimes));
    longest.goal = "< 50 ms";
    longest.verdict = Maximum(searchTimes) < 50000 ? "met" : "MISSED";
    longest.note = "a keystroke shows the newest matches, found in a slice of about " + std::to_string(SEARCH_SLICE_MS)
        + " ms; the rest follow a slice at a time between keystrokes (next rows)";
    figures.push_back(longest);

    Figure complete;
    complete.name = "  until every match is found, median";
    complete.value = Fixed(Median(completeTimes) / 1000, 3) + " ms";
    complete.baseline = Fixed(Median(plainTimes) / 1000, 3) + " ms plain scan";
    complete.ratio = Ratio(Median(completeTimes), Median(plainTimes));
    complete.note = "words of three characters or more are looked up in the history's index; shorter ones in the "
        "search forms of its candidates, or of every text; longest " + Fixed(Maximum(completeTimes) / 1000, 3) + " ms";
    figures.push_back(complete);

    Figure fill;
    fill.name = "  opening the list of the 50000 texts";
    // A single measurement rather than a median, since the view is opened once.
    fill.value = Fixed(openUs / 1000, 1) + " ms";
    fill.note = "once, at start: the ids of the records, no text read";
    figures.push_back(fill);
    return figures;
}
