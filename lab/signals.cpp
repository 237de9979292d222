/*
 * One handler passes each caught signal's number to a single shared stop request.
 */
#include "signals.h"

#include <csignal>

namespace {

stop_request signalled;

extern "C" void on_signal(int s) { signalled.ask(s); }

}  // namespace

const stop_request& stop_on_signals(bool spread)
{
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Restartable system calls that a signal interrupts resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (spread) sigaction(SIGUSR1, &sa, nullptr);
    return signalled;
}
