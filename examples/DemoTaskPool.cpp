#include "DemoTaskPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "zel.h"

namespace {

struct Task {
    TaskFunction fn;
    void* data;
    int32_t arg;
    int32_t id;
    int32_t group;
};

// How long a worker that finds the queue empty, and a caller waiting for its group, keep looking
// before they sleep on their condition. The engine starts its tasks in rounds (collision, contact
// pass, solve), and a look long enough to bridge the gap between rounds mostly ran out and slept
// anyway; a short look spends little processor time, and the wake-ups it leaves to runTask cost
// no measurable wall time (figures for 200, 50, 15 and 5 us in docs/step.md).
constexpr auto kLookBeforeSleeping = std::chrono::microseconds(15);

// Looks at `ready` until it returns true or kLookBeforeSleeping has passed: first with a processor
// pause, then giving the processor to any other ready thread between looks. True when it did.
template <class Ready>
bool lookFor(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
    for (uint32_t i = 1;; ++i) {
        if (ready()) return true;
        if (i < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            std::this_thread::yield();
        }
        if ((i & 15) == 0 && std::chrono::steady_clock::now() >= until) return false;
    }
}

// Everything below is guarded by lock; the two counters and the stop flag are changed under it
// and also read without it.
struct PoolState {
    std::mutex lock;
    std::condition_variable wake;     // workers: a task was queued or the pool stops
    std::condition_variable finished; // waiters: a task finished
    std::deque<Task> queue;
    std::vector<std::thread> threads;
    std::vector<uint8_t> done;          // per task id
    std::map<int32_t, int32_t> pending; // per group id: tasks not yet finished
    int32_t nextTask = 1;
    int32_t nextGroup = 1;
    int32_t currentGroup = 0;
    bool stopping = false;
    std::atomic<int32_t> queued{0};     // tasks in the queue; changed under lock
    std::atomic<int32_t> unfinished{0}; // tasks started and not finished; changed under lock
    std::atomic<bool> stopRequested{false};
};

PoolState* g_pool = nullptr;

// Waiters are woken after the lock is released: a waiter woken while it is still held would
// only block on it again.
void finish(const Task& t) {
    {
        std::lock_guard<std::mutex> guard(g_pool->lock);
        g_pool->done[t.id] = 1;
        if (--g_pool->pending[t.group] == 0) g_pool->pending.erase(t.group);
        g_pool->unfinished.fetch_sub(1);
    }
    g_pool->finished.notify_all();
}

void workerMain() {
    for (;;) {
        Task t;
        lookFor([] { return g_pool->queued.load() > 0 || g_pool->stopRequested.load(); });
        {
            std::unique_lock<std::mutex> guard(g_pool->lock);
            g_pool->wake.wait(guard, [] { return g_pool->stopping || !g_pool->queue.empty(); });
            if (g_pool->queue.empty()) return;
            t = g_pool->queue.front();
            g_pool->queue.pop_front();
            g_pool->queued.fetch_sub(1);
        }
        t.fn(t.data, t.arg);
        finish(t);
    }
}

int32_t runTask(TaskFunction fn, void* data, int32_t arg) {
    Task t{fn, data, arg, 0, 0};
    bool queued = false;
    {
        std::lock_guard<std::mutex> guard(g_pool->lock);
        t.id = g_pool->nextTask++;
        t.group = g_pool->currentGroup;
        g_pool->done.resize(size_t(t.id) + 1, 0);
        ++g_pool->pending[t.group];
        g_pool->unfinished.fetch_add(1);
        if (!g_pool->threads.empty()) {
            g_pool->queue.push_back(t);
            g_pool->queued.fetch_add(1);
            queued = true;
        }
    }
    if (queued) {
        g_pool->wake.notify_one(); // after the lock is released, as in finish()
        return t.id;
    }
    fn(data, arg); // no workers: run it here
    finish(t);
    return t.id;
}

bool isTaskDone(int32_t id) {
    std::lock_guard<std::mutex> guard(g_pool->lock);
    return id > 0 && size_t(id) < g_pool->done.size() && g_pool->done[id];
}

void waitTask(int32_t id) {
    std::unique_lock<std::mutex> guard(g_pool->lock);
    if (id <= 0 || size_t(id) >= g_pool->done.size()) return;
    g_pool->finished.wait(guard, [id] { return g_pool->done[id] != 0; });
}

int32_t newGroup() {
    std::lock_guard<std::mutex> guard(g_pool->lock);
    g_pool->currentGroup = g_pool->nextGroup++;
    return g_pool->currentGroup;
}

bool isGroupDone(int32_t group) {
    std::lock_guard<std::mutex> guard(g_pool->lock);
    return g_pool->pending.find(group) == g_pool->pending.end();
}

void waitGroup(int32_t group) {
    // With no task unfinished every group is done; the look saves the caller the wake-up when
    // the group's last tasks end shortly. (While tasks of another group run, the look runs out
    // and the wait below decides; the engine waits for each round before it starts the next.)
    lookFor([] { return g_pool->unfinished.load() == 0; });
    std::unique_lock<std::mutex> guard(g_pool->lock);
    g_pool->finished.wait(guard, [group] { return g_pool->pending.find(group) == g_pool->pending.end(); });
}

} // namespace

void DemoTaskPool::start(ZEL* zel, int32_t workers) {
    if (g_pool) return;
    g_pool = new PoolState;
    for (int32_t i = 0; i < workers; ++i) g_pool->threads.emplace_back(workerMain);
    zel->SetRunTaskCallback(runTask);
    zel->SetIsTaskDoneCallback(isTaskDone);
    zel->SetWaitTaskCallback(waitTask);
    zel->SetNewGroupCallback(newGroup);
    zel->SetIsGroupDoneCallback(isGroupDone);
    zel->SetWaitGroupCallback(waitGroup);
    zel->SetNumThreads(workers + 1);
}

void DemoTaskPool::stop() {
    if (!g_pool) return;
    {
        std::lock_guard<std::mutex> guard(g_pool->lock);
        g_pool->stopping = true;
        g_pool->stopRequested.store(true);
        g_pool->wake.notify_all();
    }
    for (std::thread& t : g_pool->threads) t.join();
    delete g_pool;
    g_pool = nullptr;
}
