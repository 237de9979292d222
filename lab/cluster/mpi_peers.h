// The processes of a run spread over many, through MPI.
#pragma once

#include <mpi.h>

#include <list>
#include <string>
#include <vector>

#include "peers.h"

class mpi_peers final : public run_peers {
public:
    // Starts MPI for the process: only the thread that makes it calls MPI.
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
    std::unique_ptr<tour_stream> tours(int square, uint64_t count, int workers, const stop_request& stop) override;
    void trade_looks(std::vector<std::unique_ptr<count_window>>& windows, bool last, const stop_request& stop) override;
    bool join_repeated(uint64_t* sets, size_t words, const stop_request& stop) override;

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
    // A stop asked here goes to the first process, and from there to every
    // other; one asked elsewhere is asked here.
    void pass_stop(const stop_request& stop);
    void drain();

    int rank_ = 0, ranks_ = 1;
    std::vector<size_t> sent_;  // looks sent of each part, by its number in the run
    std::list<sending> sending_;
    int finished_ = 0;  // processes whose last looks have come
    std::vector<bool> finished_from_;
    bool stop_passed_ = false;
    int stop_signal_ = 0;  // passed on
    bool traded_ = false;  // whether the counts have begun
};
