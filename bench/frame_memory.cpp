// What one frame object costs: its size, and the heap bytes in use that
// opening 1000 frames through the real DLL adds (the object and its registry
// entry). Heap bytes, not private bytes: the 32-bit Wine's private bytes do not
// move for allocations that its heaps have already committed room for.
#include "figures.h"

#include <vector>

#include "frame.h"
#include "plugin_session.h"
#include "process_counts.h"
#include "standin_host.h"

namespace {

const int FRAMES_PER_BATCH = 1000;
const int BATCHES = 5;

} // namespace

std::vector<Figure> MeasureFrameMemory(const BenchOptions&)
{
    std::vector<double> perFrame;
    bool ok = false;
    {
        StandInHost host;
        if (host.LoadResources() && host.LoadPlugin()) {
            HostFrame first = host.CreateFrame();
            host.Start(first);
            host.OpenFrameEvent(first);
            ok = true;
            // Each batch is closed again once measured: the 32-bit Wine runs
            // out of windows at a few thousand.
            for (int batch = 0; ok && batch < BATCHES; ++batch) {
                std::vector<HostFrame> frames;
                for (int i = 0; i < FRAMES_PER_BATCH; ++i)
                    frames.push_back(host.CreateFrame());
                DispatchPending();
                const SIZE_T before = HeapBytesInUse();
                for (const HostFrame& frame : frames)
                    host.OpenFrameEvent(frame);
                const SIZE_T after = HeapBytesInUse();
                perFrame.push_back((static_cast<double>(after) - static_cast<double>(before)) / FRAMES_PER_BATCH);
                for (const HostFrame& frame : frames) {
                    ok = ok && frame.view != NULL;
                    host.CloseFrameEvent(frame);
                    host.DestroyFrame(frame);
                }
            }
            host.End(first);
        }
    }

    std::vector<Figure> figures;
    Figure size;
    size.name = "frame object: sizeof(CMyFrame)";
    size.value = std::to_string(sizeof(CMyFrame)) + " bytes";
    size.note = "the 1000-unit names buffer is most of it";
    figures.push_back(size);

    Figure growth;
    growth.name = "  heap bytes in use per 1000 frames opened";
    if (ok) {
        const double median = Median(perFrame);
        growth.value = Fixed(median * FRAMES_PER_BATCH / 1024, 1) + " KiB";
        growth.baseline = Fixed(sizeof(CMyFrame) * FRAMES_PER_BATCH / 1024.0, 1) + " KiB of objects (sizeof)";
        growth.ratio = Ratio(median, sizeof(CMyFrame));
        growth.note = "the registry entry on top";
    } else {
        growth.value = "failed";
        growth.note = "the plug-in did not load, or a frame window could not be made";
    }
    figures.push_back(growth);
    return figures;
}
