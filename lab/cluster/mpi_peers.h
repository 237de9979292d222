// The processes of a run spread over many, through MPI.
#pragma once

#include <mpi.h>

#include <list>
#include <string>
#include <vector>

#include "peers.h"

class mpi_peers final : public run_peers {
public:
    // Starts MPI for the process, called from one thread at a time.
    mpi_peers(int& argc, char**& argv);
    ~mpi_peers() override;
    mpi_peers(const mpi_peers&) = delete;
    mpi_peers& operator=(const mpi_peers&) = delete;

    int rank() const override { return rank_; }
    // The host the process runs on, as MPI names it.
    std::string host() const;
    int ranks() const override { return ranks_; }
    void share_costs(std::vector<double>& hash_ns) override;
    int agree_parts(int planned) override;
    std::vector<std::string> hosts() override;
    const stop_request& agree_on(const stop_request& signals) override;
    std::unique_ptr<tour_stream> tours(int square, uint64_t count, int workers) override;
    void trade_looks(std::vector<std::unique_ptr<count_window>>& windows, bool last, const stop_request& stop) override;
    void join_ranges(uint64_t* set, const std::vector<size_t>& bounds) override;
    void share_counts(std::vector<uint64_t>& values) override;
    void add_up(std::vector<uint64_t>& values) override;
    uint64_t least(uint64_t v) override;
    int on_this_host() override;

private:
    // A message on its way, kept until it has gone.
    struct sending {
        std::vector<uint8_t> bytes;
        MPI_Request request = MPI_REQUEST_NULL;
    };
    void send_looks(std::vector<std::unique_ptr<count_window>>& windows, bool last);
    // Takes the messages that have come; with last, until every other
    // process's last looks have.
    void take_looks(std::vector<std::unique_ptr<count_window>>& windows, bool last, const stop_request& stop);
    void settle(bool wait);
    void drain();

    int rank_ = 0, ranks_ = 1;
    std::vector<size_t> sent_;  // looks sent of each part, by its number in the run
    std::list<sending> sending_;
    int finished_ = 0;  // processes whose last looks have come
    std::vector<bool> finished_from_;
    const stop_request* signals_ = nullptr;
    stop_request agreed_;
    bool traded_ = false;  // whether the counts have begun
};
