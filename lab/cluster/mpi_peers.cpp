/*
 * Joins the processes of an MPI run. Looks go point to point: the other ranks pack theirs in
 * send_looks and rank 0 unpacks them in take_looks into its own copies of the parts, until each
 * sender's LAST_LOOKS has come. Costs, part numbers, host names, sets and counts go through
 * collective calls, which every process must make in the same order. agree_on has to come before
 * tours, and the destructor finishes pending messages before it shuts MPI down.
 */
#include "mpi_peers.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "count_window.h"
#include "look_bytes.h"
#include "spread_tours.h"

namespace {

// The tag tells rank 0 how to read a message: LAST_LOOKS is a sender's final one and carries the
// deepest low counts behind its looks.
enum tag : int { LOOKS = 1, LAST_LOOKS = 2 };

// The pause between two looks for messages while nothing else is to be done.
constexpr auto POLL = std::chrono::milliseconds(1);

// Words of the sets, or counts, in one message.
constexpr size_t WORDS_A_MESSAGE = size_t{1} << 24;

void check(int status, const char* what)
{
    if (status != MPI_SUCCESS) throw std::runtime_error(std::string("MPI failed to ") + what);
}

// Appends the value's bytes as they lie in memory. They travel as MPI_BYTE, which converts
// nothing, so sender and reader must agree on byte order and on T.
template <class T>
void put(std::vector<uint8_t>& out, T v)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), b, b + sizeof v);
}

// Reads what put wrote and moves p past it. The bytes left are counted first, so 3 left for a
// uint32_t throws; memcpy is used because p need not be aligned.
template <class T>
T take(const uint8_t*& p, const uint8_t* end)
{
    if (static_cast<size_t>(end - p) < sizeof(T)) throw std::runtime_error("a message of looks cut short");
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

// Every part of the run, numbered as counts_here numbers them.
std::vector<count_part*> every_part(std::vector<std::unique_ptr<count_window>>& windows)
{
    std::vector<count_part*> parts;
    // The position in this list is the part number sent in messages, so every process must hold
    // the same windows and parts in the same order.
    for (auto& w : windows)
        for (auto& p : w->parts) parts.push_back(p.get());
    return parts;
}

}  // namespace

mpi_peers::mpi_peers(int& argc, char**& argv)
{
    int provided = 0;
    // The merged tours are exchanged on a thread of their own while the
    // looks go on the run's.
    check(MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided), "start");
    // MPI may grant a lower level than asked for and still report success, so the level itself is
    // tested.
    if (provided < MPI_THREAD_MULTIPLE) throw std::runtime_error("MPI cannot be called from the run's threads");
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks_);
}

mpi_peers::~mpi_peers()
{
    // Rank 0 receives first, because the other ranks' waits in settle(true) may not end until
    // their messages are taken. Finalizing comes last, when no request is pending.
    if (rank_ == 0 && traded_) drain();
    settle(true);
    MPI_Finalize();
}

void mpi_peers::drain()
{
    // A stop leaves the others' last looks unread: they are taken and let
    // go, so that every process can end, unless one is gone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<uint8_t> bytes;
    // Ends once every other rank has sent its last looks, or after ten seconds, so a lost process
    // cannot hold up the exit for good.
    while (finished_ < ranks_ - 1 && std::chrono::steady_clock::now() < until) {
        int there = 0;
        MPI_Status status;
        finished_from_.resize(static_cast<size_t>(ranks_), false);
        for (int r = 1; r < ranks_ && !there; ++r)
            if (!finished_from_[static_cast<size_t>(r)] &&
                MPI_Iprobe(r, MPI_ANY_TAG, MPI_COMM_WORLD, &there, &status) != MPI_SUCCESS)
                return;
        if (!there) {
            std::this_thread::sleep_for(POLL);
            continue;
        }
        int size = 0;
        MPI_Get_count(&status, MPI_BYTE, &size);
        bytes.resize(static_cast<size_t>(size));
        MPI_Recv(bytes.data(), size, MPI_BYTE, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        if (status.MPI_TAG == LAST_LOOKS) {
            ++finished_;
            finished_from_[static_cast<size_t>(status.MPI_SOURCE)] = true;
        }
    }
}

void mpi_peers::share_costs(std::vector<double>& hash_ns)
{
    // Rank 0's length goes first so that the others can make room; its values then replace theirs.
    auto n = static_cast<unsigned long long>(hash_ns.size());
    check(MPI_Bcast(&n, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD), "share the costs");
    hash_ns.resize(static_cast<size_t>(n));
    check(MPI_Bcast(hash_ns.data(), static_cast<int>(n), MPI_DOUBLE, 0, MPI_COMM_WORLD), "share the costs");
}

int mpi_peers::agree_parts(int planned)
{
    // Rank 0's plan overrides the others'. With 16 parts planned and 4 processes the result is 64;
    // with 300 and 8, the 2,400 is cut to 2,048.
    check(MPI_Bcast(&planned, 1, MPI_INT, 0, MPI_COMM_WORLD), "agree on the parts");
    // As many in each process as one process alone would count; a set's
    // parts hold whole blocks of 2^21 values, 2,048 at most.
    return std::min(2048, planned * ranks_);
}

std::string mpi_peers::host() const
{
    char name[MPI_MAX_PROCESSOR_NAME] = {};
    int length = 0;
    MPI_Get_processor_name(name, &length);
    return std::string(name, strnlen(name, MPI_MAX_PROCESSOR_NAME));
}

std::vector<std::string> mpi_peers::hosts()
{
    char name[MPI_MAX_PROCESSOR_NAME] = {};
    // Cut one short of the slot, so each fixed-width slot keeps a closing zero.
    const std::string mine = host().substr(0, MPI_MAX_PROCESSOR_NAME - 1);
    std::copy(mine.begin(), mine.end(), name);  // the rest stays 0
    std::vector<char> all(static_cast<size_t>(ranks_) * MPI_MAX_PROCESSOR_NAME);
    // Rank 0 alone receives the names; elsewhere the buffer stays zero and the result is ranks_
    // empty strings.
    check(MPI_Gather(name, MPI_MAX_PROCESSOR_NAME, MPI_CHAR, all.data(), MPI_MAX_PROCESSOR_NAME, MPI_CHAR, 0,
                     MPI_COMM_WORLD),
          "gather the hosts");
    std::vector<std::string> hosts;
    for (int r = 0; r < ranks_; ++r) {
        const char* h = all.data() + static_cast<size_t>(r) * MPI_MAX_PROCESSOR_NAME;
        hosts.emplace_back(h, strnlen(h, MPI_MAX_PROCESSOR_NAME));
    }
    return hosts;
}

const stop_request& mpi_peers::agree_on(const stop_request& signals)
{
    // Just the address is kept, so signals must outlive the later use in tours.
    signals_ = &signals;
    return agreed_;
}

std::unique_ptr<tour_stream> mpi_peers::tours(int square, uint64_t count, int workers)
{
    if (!signals_) throw std::logic_error("the processes' stop is agreed on before their tours");
    return spread_tours(MPI_COMM_WORLD, square, count, workers, *signals_, agreed_);
}

void mpi_peers::trade_looks(std::vector<std::unique_ptr<count_window>>& windows, bool last, const stop_request& stop)
{
    if (ranks_ == 1) return;
    // Tells rank 0's destructor that messages may still be on their way and need draining.
    traded_ = true;
    if (rank_ == 0) take_looks(windows, last, stop);
    else send_looks(windows, last);
}

void mpi_peers::send_looks(std::vector<std::unique_ptr<count_window>>& windows, bool last)
{
    const std::vector<count_part*> parts = every_part(windows);
    // sent_[g] counts the looks of part g already sent. It lasts between calls, so each call packs
    // the new ones alone.
    sent_.resize(parts.size(), 0);
    sending s;
    uint32_t entries = 0;
    // The number of looks is not known yet: a zero holds the first four bytes and is overwritten
    // after the loop.
    put(s.bytes, entries);
    for (size_t g = 0; g < parts.size(); ++g) {
        count_part& p = *parts[g];
        if (!p.here) continue;
        std::lock_guard lock(p.mutex);
        for (; sent_[g] < p.looks.size(); ++sent_[g], ++entries) {
            put(s.bytes, static_cast<uint32_t>(g));
            put_look(p.looks[sent_[g]], s.bytes);
        }
    }
    std::memcpy(s.bytes.data(), &entries, sizeof entries);
    // Each part counted here adds 16 bytes: its number, the deepest low value and that value's
    // count. No length is written, as the reader goes on to the end of the message.
    if (last)
        for (size_t g = 0; g < parts.size(); ++g)
            if (parts[g]->here) {
                const uint32_t at = parts[g]->counts.deepest_low();
                put(s.bytes, static_cast<uint32_t>(g));
                put(s.bytes, at);
                put(s.bytes, static_cast<uint64_t>(parts[g]->counts.low_count(at)));
            }
    // An empty message is skipped, except the last, which rank 0 waits for even when it holds no
    // looks.
    if (entries > 0 || last) {
        // Stored before the send starts, since MPI reads the buffer until the request completes,
        // which may be long after this call returns.
        sending_.push_back(std::move(s));
        sending& m = sending_.back();
        check(MPI_Isend(m.bytes.data(), static_cast<int>(m.bytes.size()), MPI_BYTE, 0, last ? LAST_LOOKS : LOOKS,
                        MPI_COMM_WORLD, &m.request),
              "send the looks");
    }
    settle(last);
}

// Drops the messages whose sends are complete. With wait it blocks for each one; without, it
// leaves the unfinished for a later call.
void mpi_peers::settle(bool wait)
{
    for (auto it = sending_.begin(); it != sending_.end();) {
        int done = 0;
        if (wait) MPI_Wait(&it->request, MPI_STATUS_IGNORE), done = 1;
        else MPI_Test(&it->request, &done, MPI_STATUS_IGNORE);
        it = done ? sending_.erase(it) : std::next(it);
    }
}

void mpi_peers::take_looks(std::vector<std::unique_ptr<count_window>>& windows, bool last, const stop_request& stop)
{
    const std::vector<count_part*> parts = every_part(windows);
    // Sized on the first call; later calls keep the marks already set.
    finished_from_.resize(static_cast<size_t>(ranks_), false);
    std::vector<uint8_t> bytes;
    for (;;) {
        // Only from those whose last looks have not come: what they send
        // after those is not looks.
        int there = 0;
        MPI_Status status;
        for (int r = 1; r < ranks_ && !there; ++r)
            if (!finished_from_[static_cast<size_t>(r)])
                check(MPI_Iprobe(r, MPI_ANY_TAG, MPI_COMM_WORLD, &there, &status), "look for looks");
        if (!there) {
            // Tested when no message is waiting, so whatever has arrived is read first, even after
            // a stop. Before the last trade an empty queue ends the call; in the last one it polls
            // until all have finished or a stop is asked.
            if (!last || finished_ == ranks_ - 1 || stop.asked()) return;
            std::this_thread::sleep_for(POLL);
            continue;
        }
        int size = 0;
        MPI_Get_count(&status, MPI_BYTE, &size);
        bytes.resize(static_cast<size_t>(size));
        check(MPI_Recv(bytes.data(), size, MPI_BYTE, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD,
                       MPI_STATUS_IGNORE),
              "take the looks");
        const uint8_t *p = bytes.data(), *end = p + bytes.size();
        const auto part = [&](uint32_t g) -> count_part& {
            // The number comes from a message, so it is checked before it serves as an index; a
            // part counted in this process must not receive looks from another.
            if (g >= parts.size() || parts[g]->here) throw std::runtime_error("looks of a part not another's");
            return *parts[g];
        };
        for (auto n = take<uint32_t>(p, end); n > 0; --n) {
            count_part& to = part(take<uint32_t>(p, end));
            look l;
            p = get_look(p, end, l);
            std::lock_guard lock(to.mutex);
            to.looks.push_back(std::move(l));
        }
        // MPI keeps one sender's messages in order, so by the time this tag is met all of its
        // earlier looks have been taken.
        if (status.MPI_TAG != LAST_LOOKS) continue;
        while (p != end) {
            count_part& to = part(take<uint32_t>(p, end));
            const auto at = take<uint32_t>(p, end);
            to.deepest_there = {at, take<uint64_t>(p, end)};
        }
        ++finished_;
        finished_from_[static_cast<size_t>(status.MPI_SOURCE)] = true;
    }
}

// bounds holds ranks_ + 1 offsets into set, and range k runs from bounds[k] up to bounds[k + 1].
// Each process gets the OR of all processes' words for its own range and leaves the rest of its
// set as it was. With bounds 0, 4, 10, rank 1 rewrites words 4 to 9.
void mpi_peers::join_ranges(uint64_t* set, const std::vector<size_t>& bounds)
{
    std::vector<int> counts(static_cast<size_t>(ranks_));
    for (size_t k = 0; k < counts.size(); ++k) counts[k] = static_cast<int>(bounds[k + 1] - bounds[k]);
    std::vector<uint64_t> mine(static_cast<size_t>(counts[static_cast<size_t>(rank_)]));
    check(MPI_Reduce_scatter(set + bounds.front(), mine.data(), counts.data(), MPI_UINT64_T, MPI_BOR, MPI_COMM_WORLD),
          "join the windows that repeated");
    std::copy(mine.begin(), mine.end(), set + bounds[static_cast<size_t>(rank_)]);
}

void mpi_peers::share_counts(std::vector<uint64_t>& values)
{
    auto n = static_cast<unsigned long long>(values.size());
    check(MPI_Bcast(&n, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD), "share counts");
    values.resize(static_cast<size_t>(n));
    // MPI counts are ints, so the values go in pieces of at most 2^24 words: 40,000,000 take two
    // full pieces and one of 6,445,568. The shared length gives every process the same number of
    // broadcasts.
    for (size_t at = 0; at < values.size(); at += WORDS_A_MESSAGE)
        check(MPI_Bcast(values.data() + at, static_cast<int>(std::min(WORDS_A_MESSAGE, values.size() - at)),
                        MPI_UINT64_T, 0, MPI_COMM_WORLD),
              "share counts");
}

// The sums land in rank 0's values; the others keep their own. No length is exchanged here, so all
// must pass vectors of equal size.
void mpi_peers::add_up(std::vector<uint64_t>& values)
{
    for (size_t at = 0; at < values.size(); at += WORDS_A_MESSAGE) {
        const auto n = static_cast<int>(std::min(WORDS_A_MESSAGE, values.size() - at));
        uint64_t* v = values.data() + at;
        check(rank_ == 0 ? MPI_Reduce(MPI_IN_PLACE, v, n, MPI_UINT64_T, MPI_SUM, 0, MPI_COMM_WORLD)
                         : MPI_Reduce(v, nullptr, n, MPI_UINT64_T, MPI_SUM, 0, MPI_COMM_WORLD),
              "add up counts");
    }
}

// Every process gets the smallest value given: 5, 3 and 9 yield 3 everywhere.
uint64_t mpi_peers::least(uint64_t v)
{
    check(MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_UINT64_T, MPI_MIN, MPI_COMM_WORLD), "agree");
    return v;
}

int mpi_peers::on_this_host()
{
    MPI_Comm host;
    // Groups the processes that can share memory; the group's size is the answer, and the
    // communicator made for it is freed again.
    check(MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &host), "find the host");
    int n = 1;
    MPI_Comm_size(host, &n);
    MPI_Comm_free(&host);
    return n;
}
