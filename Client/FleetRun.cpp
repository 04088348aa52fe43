#include "Client/FleetRun.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "Client/ExitCodes.h"
#include "Client/Owned.h"
#include "Client/platform/ClientPlatform.h"

namespace {

// A worker needs little stack: the messages live on the heap.
constexpr SIZE_T WORKER_STACK = SIZE_T{256} * 1024;
constexpr std::size_t IDLE = SIZE_MAX;
// Workers are added as machines prove slow: one that has taken this long
// counts as slow. Machines that answer or fail at once are drained by a
// few workers, which costs less than 32 threads fighting over the heap.
constexpr ULONGLONG SLOW_MS = 5;

std::atomic<std::size_t> threadsAlive(0);

struct Fleet;

// One worker thread. Its fields other than stage are read and written under
// the fleet's lock.
struct Worker {
    Fleet* fleet;
    HANDLE thread;
    std::size_t machine;  // the index being asked, IDLE between machines
    ULONGLONG takenAt;
    ULONGLONG deadline;
    std::atomic<RequestStage> stage;
    bool abandoned;  // given up on: it ends as soon as its call returns
    bool ended;
};

// What the coordinator and its workers share. It lives on the heap until the
// last of them lets go, since a worker left behind may return after the run.
struct Fleet {
    SRWLOCK lock;
    HANDLE wake;  // auto-reset: a worker finished a machine or ended
    std::vector<std::wstring> machines;
    RequestOptions options;
    std::vector<MachineResult> results;
    std::vector<bool> recorded;
    std::size_t recordedCount;
    std::size_t answeredCount;
    std::size_t next;  // the first machine nobody has taken
    std::size_t alive;
    std::size_t holders;  // the coordinator and every live worker
    ULONGLONG wakeAt;     // when the coordinator wakes unless woken; ULLONG_MAX never
    bool finished;        // the coordinator has taken the results
    std::vector<std::unique_ptr<Worker>> workers;
};

// Drops one holder under the lock; the last one frees the fleet.
void LetGo(Fleet* fleet)
{
    bool last = false;
    {
        LockGuard lock(fleet->lock);
        last = --fleet->holders == 0;
    }
    if (last) {
        clientFileCalls.CloseHandle(fleet->wake);
        delete fleet;
    }
}

void Record(Fleet& fleet, std::size_t machine, MachineResult&& result)
{
    if (!fleet.finished && !fleet.recorded[machine]) {
        fleet.results[machine] = std::move(result);
        fleet.recorded[machine] = true;
        ++fleet.recordedCount;
        fleet.answeredCount += Answered(fleet.results[machine]) ? 1 : 0;
    }
}

// Takes the next machine under the lock; false when there is none or the
// worker was given up on.
bool TakeMachine(Worker& worker, std::wstring& machine, RequestOptions& options)
{
    Fleet& fleet = *worker.fleet;
    LockGuard lock(fleet.lock);
    if (worker.abandoned || fleet.finished || fleet.next >= fleet.machines.size()) {
        return false;
    }
    worker.machine = fleet.next++;

    worker.stage = fleet.options.start ? RequestStage::Starting : RequestStage::Opening;
    worker.takenAt = clientProcessCalls.GetTickCount64();
    worker.deadline = worker.takenAt + fleet.options.timeoutMs;
    machine = fleet.machines[worker.machine];
    options = fleet.options;
    // The coordinator learns of a deadline earlier than the one it waits for;
    // waking it for every machine would cost more than asking some.
    if (worker.deadline + DEADLINE_GRACE_MS < fleet.wakeAt) {
        clientProcessCalls.SetEvent(fleet.wake);
    }
    return true;
}

DWORD WINAPI AskInTurn(LPVOID parameter)
{
    auto* worker = static_cast<Worker*>(parameter);
    Fleet* fleet = worker->fleet;
    std::wstring machine;
    RequestOptions options = {};
    while (TakeMachine(*worker, machine, options)) {
        MachineResult result = AskMachine(machine, options, worker->deadline, worker->stage);
        LockGuard lock(fleet->lock);
        Record(*fleet, worker->machine, std::move(result));
        worker->machine = IDLE;
        if (fleet->recordedCount == fleet->machines.size()) {
            clientProcessCalls.SetEvent(fleet->wake);
        }
    }
    {
        LockGuard lock(fleet->lock);
        worker->ended = true;
        --fleet->alive;
        clientProcessCalls.SetEvent(fleet->wake);
    }
    LetGo(fleet);
    --threadsAlive;
    return 0;
}

// Starts one more worker under the lock; false when the platform refuses.
bool StartWorker(Fleet& fleet, std::vector<Worker*>& active)
{
    fleet.workers.push_back(std::make_unique<Worker>());
    Worker* worker = fleet.workers.back().get();
    worker->fleet = &fleet;
    worker->machine = IDLE;
    worker->stage = RequestStage::Opening;
    // Counted before it runs, so that its end never comes first.
    ++threadsAlive;
    worker->thread = clientProcessCalls.CreateThread(nullptr, WORKER_STACK, AskInTurn, worker,
                                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (worker->thread == nullptr) {
        --threadsAlive;
        fleet.workers.pop_back();
        return false;
    }
    ++fleet.alive;
    ++fleet.holders;
    active.push_back(worker);
    return true;
}

// Under the lock: records every machine past its deadline and its grace as
// not answered, asks its call to give up and leaves its worker behind; ended
// workers leave the active list. The milliseconds to the next deadline, and
// in slow the workers busy with one machine for SLOW_MS or more.
DWORD Oversee(Fleet& fleet, std::vector<Worker*>& active, std::vector<HANDLE>& toClose,
              std::size_t& slow)
{
    slow = 0;
    const ULONGLONG now = clientProcessCalls.GetTickCount64();
    ULONGLONG wait = INFINITE;
    std::vector<Worker*> still;
    for (Worker* worker : active) {
        if (worker->ended) {
            toClose.push_back(worker->thread);
            continue;
        }
        if (worker->machine != IDLE) {
            const ULONGLONG due = worker->deadline + DEADLINE_GRACE_MS;
            if (now >= due) {
                const double seconds = static_cast<double>(now - worker->takenAt) / 1000.0;
                Record(fleet, worker->machine,
                       TimedOutResult(fleet.machines[worker->machine], worker->stage,
                                      fleet.options.timeoutMs, seconds));
                worker->abandoned = true;

                clientProcessCalls.CancelSynchronousIo(worker->thread);
                toClose.push_back(worker->thread);
                continue;
            }
            wait = std::min(wait, due - now);
            slow += now - worker->takenAt >= SLOW_MS ? 1 : 0;
        }
        still.push_back(worker);
    }
    active.swap(still);
    return static_cast<DWORD>(wait);
}

// The run's progress, under the fleet's lock.
FleetProgress ProgressOf(const Fleet& fleet, const std::vector<Worker*>& active, ULONGLONG begun)
{
    const auto busy = static_cast<std::size_t>(std::count_if(
        active.begin(), active.end(), [](const Worker* w) { return w->machine != IDLE; }));
    return FleetProgress{fleet.machines.size(),
                         fleet.next,
                         fleet.answeredCount,
                         fleet.recordedCount - fleet.answeredCount,
                         busy,
                         static_cast<double>(clientProcessCalls.GetTickCount64() - begun) / 1000.0,
                         false};
}

}  // namespace

std::size_t WorkerThreadsAlive()
{
    return threadsAlive;
}

std::vector<MachineResult> AskMachines(const std::vector<std::wstring>& machines,
                                       const RequestOptions& options, ProgressReporter progress)
{
    const ULONGLONG begun = clientProcessCalls.GetTickCount64();
    ULONGLONG nextProgress = begun + PROGRESS_INTERVAL_MS;
    auto* fleet = new Fleet();
    InitializeSRWLock(&fleet->lock);
    fleet->wake = clientProcessCalls.CreateEventW(nullptr, FALSE, FALSE, nullptr);
    fleet->machines = machines;
    fleet->options = options;
    fleet->results.resize(machines.size());
    for (std::size_t i = 0; i < machines.size(); ++i) {
        // Never "answered" unless it was asked and answered.
        fleet->results[i].machine = machines[i];
        fleet->results[i].failure =
            Failure{EXIT_FAILED, ERROR_SUCCESS, "the machine was not asked"};
    }
    fleet->recorded.assign(machines.size(), false);
    fleet->holders = 1;
    fleet->wakeAt = ULLONG_MAX;

    std::vector<Worker*> active;
    bool threadsRefused = fleet->wake == nullptr;  // without it nobody could be overseen
    for (;;) {
        std::vector<HANDLE> toClose;
        std::wstring here;
        DWORD wait = INFINITE;
        bool done = false;
        bool report = false;
        FleetProgress shown = {};
        {
            LockGuard lock(fleet->lock);
            std::size_t slow = 0;
            wait = Oversee(*fleet, active, toClose, slow);
            // A coordinator that woke well after it meant to was kept from a
            // core itself: its workers may be as well, and look slow only for
            // that. Workers are added for machines that are slow, not for a
            // machine that is busy.
            const ULONGLONG now = clientProcessCalls.GetTickCount64();
            if (fleet->wakeAt != ULLONG_MAX && now > fleet->wakeAt + SLOW_MS) {
                slow = 0;
            }
            done = fleet->recordedCount == machines.size();
            // Twice as many workers as are slow, and one: enough for the
            // machines nobody has taken, counting those between machines, and
            // never more than MAX_CONCURRENT.
            const std::size_t untaken = machines.size() - fleet->next;
            const std::size_t wanted = std::min(MAX_CONCURRENT, 2 * slow + 1);
            std::size_t idle = static_cast<std::size_t>(std::count_if(
                active.begin(), active.end(), [](const Worker* w) { return w->machine == IDLE; }));
            while (!done && !threadsRefused && active.size() < wanted && idle < untaken &&
                   fleet->alive < MAX_THREADS) {
                threadsRefused = !StartWorker(*fleet, active);
                idle += threadsRefused ? 0 : 1;
            }
            if (!done && untaken > 0 && active.size() < MAX_CONCURRENT) {
                wait = std::min<DWORD>(wait, static_cast<DWORD>(SLOW_MS));  // to add workers
            }
            if (!done && active.empty() && fleet->next < machines.size() &&
                fleet->alive < MAX_THREADS) {
                // No thread to be had: this one asks, and nobody oversees it.
                here = machines[fleet->next];
            }
            if (progress != nullptr && !done) {
                report = now >= nextProgress;
                if (report) {
                    shown = ProgressOf(*fleet, active, begun);
                    nextProgress = now + PROGRESS_INTERVAL_MS;
                }
                wait = std::min<DWORD>(
                    wait, static_cast<DWORD>(nextProgress > now ? nextProgress - now : 0));
            }
            fleet->wakeAt =
                wait == INFINITE ? ULLONG_MAX : clientProcessCalls.GetTickCount64() + wait;
        }
        for (HANDLE thread : toClose) {
            clientFileCalls.CloseHandle(thread);
        }
        if (report) {
            progress(shown);
        }
        if (done) {
            break;
        }
        if (!here.empty()) {
            std::atomic<RequestStage> stage(RequestStage::Opening);
            MachineResult result = AskMachine(
                here, options, clientProcessCalls.GetTickCount64() + options.timeoutMs, stage);
            LockGuard lock(fleet->lock);
            Record(*fleet, fleet->next++, std::move(result));
            continue;
        }
        clientProcessCalls.WaitForSingleObject(fleet->wake, wait);
    }

    std::vector<MachineResult> results;
    FleetProgress last = {};
    {
        LockGuard lock(fleet->lock);
        last = ProgressOf(*fleet, {}, begun);
        fleet->finished = true;
        results.swap(fleet->results);
    }
    if (progress != nullptr) {
        last.done = true;
        progress(last);
    }
    // Workers that were not given up on are between machines and end now.
    std::vector<HANDLE> idle;
    idle.reserve(active.size());
    for (Worker* worker : active) {
        idle.push_back(worker->thread);
    }
    if (!idle.empty()) {
        clientProcessCalls.WaitForMultipleObjects(static_cast<DWORD>(idle.size()), idle.data(),
                                                  TRUE, INFINITE);
    }
    for (HANDLE thread : idle) {
        clientFileCalls.CloseHandle(thread);
    }
    LetGo(fleet);
    return results;
}
