#include "chunkpipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Enough chunks in flight that a stage that stalls for a moment does not hold
// up the other two, few enough that they stay in the processor's caches.
constexpr std::size_t kRingBytes = std::size_t(1) << 20;
constexpr qint64 kMinSlots = 3;
constexpr qint64 kMaxSlots = 16;

// The chunks travel through a ring of slots: the reader fills slot i, the
// calling thread transforms it, the writer writes it and so frees it for
// chunk i + slots. Item `count` stands for the end of the input. A step that
// fails puts its failure into the item in place of the chunk and ends its
// thread; the items behind it never come, so the writer meets the failure
// only after it has written every chunk before it, which is exactly where the
// serial loop would have met it.
class Pipeline
{
public:
    Pipeline(qint64 count, std::size_t bufferSize, const ChunkSteps& steps)
        : m_count(count), m_bufferSize(bufferSize), m_steps(steps),
          m_slots(static_cast<std::size_t>(std::min(
              count + 1, std::clamp(qint64(kRingBytes / std::max<std::size_t>(bufferSize, 1)), kMinSlots, kMaxSlots)))),
          m_batch(std::max<qint64>(1, qint64(m_slots.size()) / 4))
    {}
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // False when the threads could not be started; nothing has been read
    // or written then.
    bool run();

private:
    struct Slot
    {
        std::vector<char> buffer;
        std::size_t length = 0;
        std::exception_ptr failure;
    };

    // The items one stage has handed on, which one other thread waits for.
    struct Progress
    {
        static constexpr qint64 kNobody = std::numeric_limits<qint64>::max();
        qint64 done = 0;
        qint64 wakeAt = kNobody; // what the waiting thread waits for
        bool closed = false;     // no more comes that counts
        std::condition_variable wake;
    };

    Slot& slot(qint64 index) { return m_slots[static_cast<std::size_t>(index % qint64(m_slots.size()))]; }
    void waitFor(Progress& progress, qint64 needed, qint64 wakeAt);
    void advance(Progress& progress, qint64 done, bool close);
    void close(Progress& progress);
    bool nothingMoreCounts();
    bool waitForStart();
    void setStart(bool go);
    void readAll();
    void transformAll();
    void writeAll();

    const qint64 m_count;
    const std::size_t m_bufferSize;
    const ChunkSteps& m_steps;
    std::vector<Slot> m_slots;
    // A stage that has to wait sleeps until it can go on by this many items,
    // not by one: waking a thread costs more than the handing on itself.
    const qint64 m_batch;

    std::mutex m_mutex;
    // Neither thread touches the input or the output before both run.
    enum class Start { Pending, Go, GiveUp } m_start = Start::Pending;
    std::condition_variable m_startWake;
    Progress m_read;        // closed by the reader's last item, or by a failed writer
    Progress m_transformed; // closed by the transform's last item
    Progress m_written;     // closed when nothing more the reader or the transform brings counts
    // Set by the writer alone and read after it has ended.
    std::exception_ptr m_outcome;
};

void Pipeline::waitFor(Progress& progress, qint64 needed, qint64 wakeAt)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (progress.done >= needed || progress.closed) {
        return;
    }
    progress.wakeAt = wakeAt;
    progress.wake.wait(lock, [&] { return progress.done >= wakeAt || progress.closed; });
    progress.wakeAt = Progress::kNobody;
}

void Pipeline::advance(Progress& progress, qint64 done, bool close)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        progress.done = done;
        progress.closed = progress.closed || close;
        wake = progress.wakeAt != Progress::kNobody && (done >= progress.wakeAt || progress.closed);
    }
    if (wake) {
        progress.wake.notify_one();
    }
}

void Pipeline::close(Progress& progress)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        progress.closed = true;
    }
    progress.wake.notify_one();
}

bool Pipeline::nothingMoreCounts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written.closed;
}

bool Pipeline::waitForStart()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_startWake.wait(lock, [this] { return m_start != Start::Pending; });
    return m_start == Start::Go;
}

void Pipeline::setStart(bool go)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_start = go ? Start::Go : Start::GiveUp;
    }
    m_startWake.notify_all();
}

void Pipeline::readAll()
{
    const qint64 slots = qint64(m_slots.size());
    for (qint64 i = 0; i <= m_count; ++i) {
        // Slot i is free once item i - slots has been written.
        waitFor(m_written, i - slots + 1, i - slots + m_batch);
        if (nothingMoreCounts()) {
            return;
        }
        Slot& item = slot(i);
        bool failed = false;
        if (i < m_count) {
            try {
                item.buffer.resize(m_bufferSize);
                item.length = m_steps.read(i, item.buffer.data());
            } catch (...) {
                item.failure = std::current_exception();
                failed = true;
            }
        }
        advance(m_read, i + 1, failed || i == m_count);
        if (failed) {
            return;
        }
    }
}

void Pipeline::transformAll()
{
    for (qint64 i = 0; i <= m_count; ++i) {
        waitFor(m_read, i + 1, std::min(i + m_batch, m_count + 1));
        // While the transform runs, only a failed writer closes m_written.
        if (nothingMoreCounts()) {
            return;
        }
        Slot& item = slot(i);
        bool last = i == m_count || item.failure;
        if (!last) {
            try {
                item.length = m_steps.transform(i, item.buffer.data(), item.length);
            } catch (...) {
                item.failure = std::current_exception();
                last = true;
            }
        }
        advance(m_transformed, i + 1, last);
        if (last) {
            close(m_written);
            return;
        }
    }
}

void Pipeline::writeAll()
{
    for (qint64 i = 0;; ++i) {
        waitFor(m_transformed, i + 1, std::min(i + m_batch, m_count + 1));
        Slot& item = slot(i);
        if (item.failure) {
            m_outcome = item.failure;
            return;
        }
        if (i == m_count) {
            return;
        }
        try {
            m_steps.write(item.buffer.data(), item.length);
        } catch (...) {
            m_outcome = std::current_exception();
            // In this order: a transform that the closing of m_read wakes
            // must find m_written closed already.
            close(m_written);
            close(m_read);
            return;
        }
        advance(m_written, i + 1, false);
    }
}

bool Pipeline::run()
{
    std::thread reader;
    std::thread writer;
    try {
        reader = std::thread([this] {
            if (waitForStart()) {
                readAll();
            }
        });
        writer = std::thread([this] {
            if (waitForStart()) {
                writeAll();
            }
        });
    } catch (...) {
        // Out of threads (a process limit) or of memory for one: the thread
        // that did start ends without having touched anything.
        setStart(false);
        if (reader.joinable()) {
            reader.join();
        }
        return false;
    }
    setStart(true);
    transformAll();
    writer.join();
    reader.join();
    if (m_outcome) {
        std::rethrow_exception(m_outcome);
    }
    // Only here, not at the reader's end: the input may still grow while the
    // last chunks are written.
    m_steps.afterLastWrite();
    return true;
}

void runSerially(qint64 count, std::size_t bufferSize, const ChunkSteps& steps)
{
    std::vector<char> buffer(count > 0 ? bufferSize : 0);
    for (qint64 i = 0; i < count; ++i) {
        std::size_t length = steps.read(i, buffer.data());
        length = steps.transform(i, buffer.data(), length);
        steps.write(buffer.data(), length);
    }
    steps.afterLastWrite();
}

} // namespace

void runChunks(qint64 count, std::size_t bufferSize, const ChunkSteps& steps)
{
    if (count > 1 && Pipeline(count, bufferSize, steps).run()) {
        return;
    }
    runSerially(count, bufferSize, steps);
}
