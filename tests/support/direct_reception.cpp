#include "direct_reception.h"

#include "direct_thread.h"
#include "history_keeper.h"
#include "history_store.h"
#include "receiver_thread.h"

namespace {

const DWORD READ_SLICE_MS = 250;
const DWORD STOP_BOUND_MS = 30000;

} // namespace

// Members are built in declaration order, and the initializer list relies on it: opening exists
// before history.Open fills it, and history exists before the keeper, receiver and direct thread
// take its address.
struct DirectReception::Parts {
    explicit Parts(const std::wstring& database)
        : opened(history.Open(database, &opening)), keeper(&history, NULL),
          receiver(READ_SLICE_MS, &history, &keeper, NULL), direct(&server, &receiver, &history, NULL)
    {
    }
    // Stops the direct thread, then the keeper, each within STOP_BOUND_MS, before any member is
    // destroyed.
    ~Parts()
    {
        direct.Stop(STOP_BOUND_MS);
        keeper.Stop(STOP_BOUND_MS);
    }

    HistoryStore history;
    HistoryOpening opening;
    DWORD opened;
    HistoryKeeper keeper;
    ReceiverThread receiver;
    DirectServer server;
    DirectThread direct;
};

DirectReception::DirectReception(const std::wstring& database, WORD port) : parts(new Parts(database)), started(false)
{
    DeliveryPolicy policy = {DELIVER_DIRECT_WHEN_NEEDED, port, L"127.0.0.1", false};
    started = parts->opened == ERROR_SUCCESS && parts->keeper.Start() == ERROR_SUCCESS
        && parts->server.Open(policy, L"BENCH") == ERROR_SUCCESS && parts->direct.Start() == ERROR_SUCCESS;
}

DirectReception::~DirectReception()
{
    delete parts;
}
