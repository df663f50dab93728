// What loading the plug-in costs a host (LoadLibrary, the start event and the
// first frame) against loading an empty DLL, and the DLL's size and imports
// as its file's import table lists them.
#include "figures.h"

#include <stddef.h>

#include <string>
#include <vector>

#include "standin_host.h"

namespace {

// Loaded by name through LoadLibraryW's search order, while its file is read from beside this
// program for the size row.
const wchar_t EMPTY_DLL[] = L"ScrivletBenchEmpty.dll";
const wchar_t PLUGIN_DLL[] = L"Scrivlet.dll";

// Goals, as ratios to the empty DLL: the file's size, and its load (with the
// start event and the first frame) where the editor has its common controls
// and network library loaded already.
const double SIZE_GOAL = 4;
// Judged only in the pass where the common controls and network DLLs are already loaded.
const double LOAD_GOAL = 1.1;

// ---- the import table of a DLL file ----------------------------------------

struct ImportedDll {
    // The imported DLL's name, read from the descriptor's Name RVA.
    std::string name;
    // The number of non-zero entries in this DLL's lookup (or address) table.
    int functions;
};

// A ModuleFile that could not be read keeps the zeroes it was value-initialised with, including ok
// false.
struct ModuleFile {
    DWORD size;
    std::string machine;
    std::vector<ImportedDll> imports;
    bool ok;
};

// Returns an empty vector when the file does not open or the read comes up short. GetFileSize
// gives only the low 32 bits of the size.
std::vector<BYTE> ReadWholeFile(const std::wstring& path)
{
    std::vector<BYTE> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    const DWORD size = GetFileSize(file, NULL);
    if (size != INVALID_FILE_SIZE) {
        bytes.resize(size);
        DWORD read = 0;
        if (!ReadFile(file, bytes.data(), size, &read, NULL) || read != size)
            bytes.clear();
    }
    CloseHandle(file);
    return bytes;
}

// The file offset of a relative virtual address, through the section table.
class PeFile {
public:
    // Holds a reference, so the vector must outlive the PeFile. The members are set by Open, and
    // the other methods rely on Open having returned true.
    explicit PeFile(const std::vector<BYTE>& bytes_) : bytes(bytes_), sections(NULL), sectionCount(0), nt(0) {}

    bool Open()
    {
        if (bytes.size() < sizeof(IMAGE_DOS_HEADER))
            return false;
        const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
        // e_lfanew locates the NT headers. The check leaves room for the 32-bit headers, whose
        // signature, file header and optional-header magic sit at the same offsets as in the
        // 64-bit layout.
        nt = static_cast<size_t>(dos->e_lfanew);
        if (dos->e_magic != IMAGE_DOS_SIGNATURE || !Fits(nt, sizeof(IMAGE_NT_HEADERS32)))
            return false;
        const IMAGE_NT_HEADERS32* headers = reinterpret_cast<const IMAGE_NT_HEADERS32*>(&bytes[nt]);
        if (headers->Signature != IMAGE_NT_SIGNATURE)
            return false;
        // The section table follows the optional header, at the size the file header gives for it
        // rather than a struct size, so the same sum works for PE32 and PE32+.
        const size_t sectionTable = nt + offsetof(IMAGE_NT_HEADERS32, OptionalHeader)
            + headers->FileHeader.SizeOfOptionalHeader;
        sectionCount = headers->FileHeader.NumberOfSections;
        // Each section header is 40 bytes, so 5 sections need 200 bytes past the table's start.
        if (!Fits(sectionTable, sectionCount * sizeof(IMAGE_SECTION_HEADER)))
            return false;
        sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(&bytes[sectionTable]);
        return true;
    }

    // Read through the 32-bit layout, which places FileHeader where the 64-bit one does.
    WORD Machine() const { return reinterpret_cast<const IMAGE_NT_HEADERS32*>(&bytes[nt])->FileHeader.Machine; }
    // Magic opens the optional header in both layouts, so the 32-bit view reads it correctly for
    // either.
    bool Is64() const
    {
        return reinterpret_cast<const IMAGE_NT_HEADERS32*>(&bytes[nt])->OptionalHeader.Magic
            == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    }

    // In PE32+ wider fields come before the data directories, which moves them, so the layout is
    // chosen by Is64.
    IMAGE_DATA_DIRECTORY ImportDirectory() const
    {
        if (Is64())
            return reinterpret_cast<const IMAGE_NT_HEADERS64*>(&bytes[nt])
                ->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        return reinterpret_cast<const IMAGE_NT_HEADERS32*>(&bytes[nt])
            ->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    }

    // The file offset of `rva`, or 0 when no section holds it.
    size_t Offset(DWORD rva) const
    {
        // Uses VirtualSize, falling back to the raw size when it is zero. A section at RVA 0x2000
        // with raw data at 0x600 maps RVA 0x2010 to offset 0x610. Zero serves as "not found",
        // since offset 0 holds the DOS header.
        for (WORD i = 0; i < sectionCount; ++i) {
            const IMAGE_SECTION_HEADER& section = sections[i];
            const DWORD extent = section.Misc.VirtualSize ? section.Misc.VirtualSize : section.SizeOfRawData;
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + extent) {
                const size_t offset = rva - section.VirtualAddress + section.PointerToRawData;
                return offset < bytes.size() ? offset : 0;
            }
        }
        return 0;
    }

    // Checks offset first, then compares length with the room left, so offset plus length is never
    // summed and cannot wrap.
    bool Fits(size_t offset, size_t length) const { return offset <= bytes.size() && length <= bytes.size() - offset; }

    // Copies bytes up to a NUL or the end of the file. An unmapped RVA gives an empty string.
    std::string StringAt(DWORD rva) const
    {
        const size_t offset = Offset(rva);
        std::string text;
        for (size_t i = offset; offset && i < bytes.size() && bytes[i]; ++i)
            text += static_cast<char>(bytes[i]);
        return text;
    }

    // Entries of a thunk array up to its terminator.
    int CountThunks(DWORD rva) const
    {
        // Lookup entries are 8 bytes wide in PE32+ and 4 in PE32. The table ends at an entry whose
        // bytes are all zero.
        const size_t width = Is64() ? 8 : 4;
        size_t offset = Offset(rva);
        int count = 0;
        // Also stops when a whole entry would run past the end of the file.
        while (offset && Fits(offset, width)) {
            bool zero = true;
            for (size_t i = 0; i < width; ++i)
                zero = zero && bytes[offset + i] == 0;
            if (zero)
                break;
            ++count;
            offset += width;
        }
        return count;
    }

    // Public, because ReadModuleFile reads import descriptors straight from it.
    const std::vector<BYTE>& bytes;

private:
    const IMAGE_SECTION_HEADER* sections;
    WORD sectionCount;
    size_t nt;
};

// Walks the import descriptors until one with a zero Name, which ends the table, or until the next
// would run off the file. size is the whole file's length.
ModuleFile ReadModuleFile(const std::wstring& path)
{
    ModuleFile module = {};
    const std::vector<BYTE> bytes = ReadWholeFile(path);
    PeFile pe(bytes);
    if (!pe.Open())
        return module;
    module.size = static_cast<DWORD>(bytes.size());
    module.machine = pe.Machine() == IMAGE_FILE_MACHINE_I386 ? "32-bit x86"
        : pe.Machine() == IMAGE_FILE_MACHINE_AMD64           ? "64-bit x64"
                                                             : "other";
    const IMAGE_DATA_DIRECTORY directory = pe.ImportDirectory();
    // A file with no import directory still comes out ok, with an empty import list.
    size_t offset = directory.VirtualAddress ? pe.Offset(directory.VirtualAddress) : 0;
    while (offset && pe.Fits(offset, sizeof(IMAGE_IMPORT_DESCRIPTOR))) {
        const IMAGE_IMPORT_DESCRIPTOR* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(&bytes[offset]);
        if (import->Name == 0)
            break;
        ImportedDll dll;
        dll.name = pe.StringAt(import->Name);
        // The lookup table is preferred. When OriginalFirstThunk is zero, the address table, which
        // lists the same entries in the file, is counted instead.
        dll.functions = pe.CountThunks(import->OriginalFirstThunk ? import->OriginalFirstThunk : import->FirstThunk);
        module.imports.push_back(dll);
        offset += sizeof(IMAGE_IMPORT_DESCRIPTOR);
    }
    module.ok = true;
    return module;
}

// Cuts the executable's path after its last slash, so an empty name gives the folder with its
// trailing separator.
std::wstring BesideThisProgram(const wchar_t* name)
{
    wchar_t exe[MAX_PATH] = L"";
    GetModuleFileNameW(NULL, exe, MAX_PATH);
    std::wstring folder(exe);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder + name;
}

// Each wide character is truncated to one byte, which keeps ASCII paths as they are.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// An unreadable plug-in gives a row with no goal or verdict. Otherwise the verdict compares raw
// byte counts: against a 10 KiB empty DLL it is met up to 40 KiB. Imports are listed as "name
// count" pairs.
Figure FileFigure(const std::wstring& folder, const ModuleFile& plugin, const ModuleFile& empty)
{
    Figure figure;
    figure.name = "Scrivlet.dll size (" + plugin.machine + ")";
    if (!plugin.ok) {
        figure.value = "unreadable";
        figure.note = "in " + Narrow(folder);
        return figure;
    }
    figure.value = Fixed(plugin.size / 1024.0, 1) + " KiB";
    figure.baseline = Fixed(empty.size / 1024.0, 1) + " KiB empty DLL";
    figure.ratio = Ratio(plugin.size, empty.size);
    figure.goal = "<= " + Fixed(SIZE_GOAL, 0) + "x";
    figure.verdict = plugin.size <= SIZE_GOAL * empty.size ? "met" : "MISSED";
    std::string imports;
    for (size_t i = 0; i < plugin.imports.size(); ++i)
        imports += (i ? ", " : "") + plugin.imports[i].name + " " + std::to_string(plugin.imports[i].functions);
    figure.note = "imports: " + imports;
    return figure;
}

// LoadLibrary, start event and first frame of the real plug-in, through the
// stand-in host; the host's own windows and resource module are made first.
bool TimePluginStart(double* microseconds)
{
    StandInHost host;
    if (!host.LoadResources())
        return false;
    HostFrame frame = host.CreateFrame();
    // Started only after the resources and frame exist, so the time covers just the load, the
    // start event and the frame-open event.
    Stopwatch watch;
    if (!host.LoadPlugin())
        return false;
    host.Start(frame);
    host.OpenFrameEvent(frame);
    *microseconds = watch.Microseconds();
    host.End(frame);
    return true;
}

// The time is recorded even when the load fails, but false is returned. FreeLibrary lets the next
// run load the DLL afresh instead of finding it loaded.
bool TimeEmptyLoad(double* microseconds)
{
    Stopwatch watch;
    HMODULE empty = LoadLibraryW(EMPTY_DLL);
    *microseconds = watch.Microseconds();
    if (!empty)
        return false;
    FreeLibrary(empty);
    return true;
}

} // namespace

// Produces two load rows, one without and one with the system DLLs preloaded, then the file size
// row.
std::vector<Figure> MeasureModuleLoad(const BenchOptions& options)
{
    std::vector<Figure> figures;
    // First as the only user of its system DLLs, which then load and unload
    // with it; then with them loaded already, as in an editor that shows
    // common controls.
    for (int preloaded = 0; preloaded < 2; ++preloaded) {
        // Loaded only in the second pass and freed after its runs, so the first pass sees neither
        // DLL held by this program.
        HMODULE commonControls = preloaded ? LoadLibraryW(L"comctl32.dll") : NULL;
        HMODULE network = preloaded ? LoadLibraryW(L"netapi32.dll") : NULL;
        std::vector<double> plugin, empty;
        // The pass fails at once if the plug-in is already in the process, since its load could
        // not be timed again.
        bool ok = GetModuleHandleW(PLUGIN_DLL) == NULL && (!preloaded || (commonControls && network));
        for (int run = 0; ok && run < options.repeats; ++run) {
            double value = 0;
            // A failed run still pushes its value, but ok stops the loop and the row then shows
            // "failed", so those values are never used.
            ok = TimePluginStart(&value);
            plugin.push_back(value);
            ok = ok && TimeEmptyLoad(&value);
            empty.push_back(value);
        }
        if (network)
            FreeLibrary(network);
        if (commonControls)
            FreeLibrary(commonControls);

        Figure load;
        load.name = preloaded ? "  with COMCTL32 and NETAPI32 already loaded"
                              : "module load + start event + first frame";
        // Only the preloaded pass gets a goal and, below, a verdict. The first pass carries a note
        // instead.
        if (preloaded)
            load.goal = "<= " + Fixed(LOAD_GOAL, 1) + "x";
        if (ok) {
            load.value = Fixed(Median(plugin), 1) + " us";
            load.baseline = Fixed(Median(empty), 1) + " us LoadLibrary of an empty DLL";
            load.ratio = Ratio(Median(plugin), Median(empty));
            if (preloaded)
                load.verdict = Median(plugin) <= LOAD_GOAL * Median(empty) ? "met" : "MISSED";
            else
                load.note = "COMCTL32 and NETAPI32 load and unload with it";
        } else {
            load.value = "failed";
            load.note = "a DLL did not load (or Scrivlet.dll was loaded already)";
            if (preloaded)
                load.verdict = "MISSED";
        }
        figures.push_back(load);
    }

    // Both files are read from the program's own folder, whatever folder the empty DLL was loaded
    // from above.
    const std::wstring here = BesideThisProgram(L"");
    figures.push_back(FileFigure(here, ReadModuleFile(here + PLUGIN_DLL), ReadModuleFile(here + EMPTY_DLL)));
    return figures;
}
