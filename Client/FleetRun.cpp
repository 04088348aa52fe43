#include "Client/FleetRun.h"

#include <algorithm>
#include <atomic>

#include "Client/platform/ClientPlatform.h"

namespace {

// A worker needs little stack: the messages live on the heap.
constexpr SIZE_T WORKER_STACK = SIZE_T{256} * 1024;

struct FleetWork {
    const std::vector<std::wstring>* machines;
    const RequestOptions* options;
    std::vector<MachineResult>* results;
    std::atomic<std::size_t> next;
};

// Takes the next machine not yet asked until none is left.
DWORD WINAPI AskInTurn(LPVOID parameter)
{
    auto* work = static_cast<FleetWork*>(parameter);
    std::vector<unsigned char> bytes;
    for (std::size_t i = work->next++; i < work->machines->size(); i = work->next++) {
        (*work->results)[i] = AskMachine((*work->machines)[i], *work->options, bytes);
    }
    return 0;
}

}  // namespace

std::vector<MachineResult> AskMachines(const std::vector<std::wstring>& machines,
                                       const RequestOptions& options)
{
    std::vector<MachineResult> results(machines.size());
    FleetWork work = {&machines, &options, &results, {0}};
    const std::size_t wanted = std::min(machines.size(), MAX_CONCURRENT);
    std::vector<HANDLE> workers;
    for (std::size_t i = 0; i < wanted; ++i) {
        HANDLE worker = clientProcessCalls.CreateThread(nullptr, WORKER_STACK, AskInTurn, &work,
                                                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (worker == nullptr) {
            break;  // fewer at a time; the ones there are ask the rest
        }
        workers.push_back(worker);
    }
    if (workers.empty()) {
        AskInTurn(&work);
    } else {
        clientProcessCalls.WaitForMultipleObjects(static_cast<DWORD>(workers.size()),
                                                  workers.data(), TRUE, INFINITE);
    }
    for (HANDLE worker : workers) {
        clientFileCalls.CloseHandle(worker);
    }
    return results;
}
