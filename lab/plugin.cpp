// A user's hash from a shared object. It runs inside this process, so a
// fault or an exit in it would end the run without a word: each plugin is
// called through a guard that marks, on its thread, which plugin is running,
// and a fault or an exit while one runs leaves a line that names it.
//
// A descriptor's function writes its value through a pointer, and one that
// writes past it (a whole digest into a narrower value) would overwrite the
// caller's stack: every call gets room for more than any value, and the
// function is held to its width when it loads and on a sample of its calls.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "catalog.h"
#include "leaptrail/hash_plugin.h"
#include "shown_text.h"

namespace {

// More than any run can hold: each hash takes over 1 GiB of counts.
constexpr size_t MAX_PLUGINS = 64;

// The status of a run that a plugin's exit or quick_exit cut short
// (EX_SOFTWARE): whatever the plugin passed, the run did not end well.
constexpr int PLUGIN_EXITED = 70;

struct loaded_plugin {
    hash_fn fn = nullptr;
    leaptrail_hash_fn wide = nullptr;  // a descriptor's function
    size_t bytes = 0;                  // of its value: width / 8
    int width = 0;
    std::string said;  // "NAME (FILE)", shown
};

// The room a descriptor's function writes into: four times the widest value,
// so that a 32-byte digest, or a 64-byte one, written whole lands in it.
constexpr size_t ROOM = 64;
// The room's fill before a checked call, twice with different bytes so that
// a write of the fill itself shows on the other.
constexpr unsigned char FILLS[2] = {0xA5, 0x5A};
// One call in this many, on each thread, is checked in the run.
constexpr uint32_t CHECKED_EVERY = 256;

// Never destroyed: a fault or an exit may come while the process ends.
loaded_plugin* const plugins = new loaded_plugin[MAX_PLUGINS];
std::atomic<size_t> loaded{0};

// 1 + the index of the plugin this thread is in; 0 outside every plugin.
thread_local size_t running = 0;
thread_local bool alt_stack_ready = false;

// Written with write(2) alone: this runs in a signal handler.
void say(std::string_view s)
{
    while (!s.empty()) {
        const ssize_t n = write(STDERR_FILENO, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        s.remove_prefix(static_cast<size_t>(n));
    }
}

const char* signal_name(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "a signal";
    }
}

// One line, then the signal's own action (SA_RESETHAND has restored it): it
// is delivered again as the handler returns, and ends the process as it
// would have.
extern "C" void on_fault(int signal, siginfo_t*, void*)
{
    const int saved = errno;
    const size_t in = running;
    say("leaptrail-lab: ");
    say(signal_name(signal));
    if (in != 0) {
        say(" in plugin ");
        say(plugins[in - 1].said);
        say("; the run is cut short\n");
    } else {
        say(" outside the plugins' calls; plugins loaded: ");
        const size_t n = loaded.load();
        for (size_t i = 0; i < n; ++i) {
            if (i != 0) say(", ");
            say(plugins[i].said);
        }
        say(n == 0 ? "none\n" : "\n");
    }
    errno = saved;
    raise(signal);
}

[[noreturn]] void end_after_plugin_exit(size_t in, const std::string& how)
{
    say("leaptrail-lab: plugin " + plugins[in - 1].said + " called " + how +
        " before the run's end; the run ends with status " + std::to_string(PLUGIN_EXITED) + "\n");
    // What the run wrote so far is kept, as after a signal.
    std::fflush(stdout);
    _exit(PLUGIN_EXITED);
}

// An exit of the lab's own (a write error, the end of the run) is no
// plugin's: only one made while a plugin runs on this thread is named.
extern "C" void on_exit_call(int status, void*)
{
    if (running != 0) end_after_plugin_exit(running, "exit(" + std::to_string(status) + ")");
}

extern "C" void on_quick_exit_call()
{
    if (running != 0) end_after_plugin_exit(running, "quick_exit");
}

void guard_process()
{
    static const bool guarded = [] {
        struct sigaction sa {};
        sa.sa_sigaction = on_fault;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        for (const int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(s, &sa, nullptr);
        on_exit(on_exit_call, nullptr);
        at_quick_exit(on_quick_exit_call);
        return true;
    }();
    (void)guarded;
}

constexpr size_t ALT_STACK_BYTES = size_t{64} << 10;

// The stack a fault's line is written on, so that a plugin that overflows
// its thread's stack still leaves one; given back when the thread ends. A
// stack the thread has already (a sanitizer's) is kept.
struct alt_stack {
    void* memory = MAP_FAILED;

    alt_stack()
    {
        stack_t now{};
        if (sigaltstack(nullptr, &now) == 0 && (now.ss_flags & SS_DISABLE) == 0) return;
        memory = mmap(nullptr, ALT_STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        stack_t s{};
        s.ss_sp = memory;
        s.ss_size = ALT_STACK_BYTES;
        sigaltstack(&s, nullptr);
    }
    ~alt_stack()
    {
        if (memory == MAP_FAILED) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(memory, ALT_STACK_BYTES);
    }
    alt_stack(const alt_stack&) = delete;
    alt_stack& operator=(const alt_stack&) = delete;
};

void take_alt_stack()
{
    alt_stack_ready = true;
    static thread_local alt_stack stack;
}

// The plugin of index I, called with its thread marked.
template <size_t I>
uint32_t guarded(const void* key, size_t length)
{
    if (!alt_stack_ready) [[unlikely]]
        take_alt_stack();
    const size_t outer = std::exchange(running, I + 1);
    const uint32_t value = plugins[I].fn(key, length);
    running = outer;
    return value;
}

// How far a call wrote into a room filled with fill: 1 + the last byte
// that is not the fill, 0 if none.
size_t written_to(const unsigned char* room, unsigned char fill)
{
    size_t n = ROOM;
    while (n > 0 && room[n - 1] == fill) --n;
    return n;
}

// "writes N bytes; its value is W bits, B bytes": the room's end is as far
// as a write can be seen.
std::string wrote(size_t n, const loaded_plugin& s)
{
    return "writes " + std::to_string(n) + (n == ROOM ? " bytes or more" : " bytes") + "; its value is " +
           std::to_string(s.width) + " bits, " + std::to_string(s.bytes) + " bytes";
}

[[noreturn]] void end_after_overrun(size_t in, size_t n)
{
    // Threads that find it too wait for the first one's line and end.
    static std::atomic_flag said = ATOMIC_FLAG_INIT;
    if (said.test_and_set())
        for (;;) pause();
    say("leaptrail-lab: plugin " + plugins[in - 1].said + " " + wrote(n, plugins[in - 1]) +
        "; the run ends with status " + std::to_string(PLUGIN_EXITED) + "\n");
    std::fflush(stdout);
    _exit(PLUGIN_EXITED);
}

// Only the value's bytes are handed on, whatever the function wrote.
template <size_t I>
void guarded_wide(const void* key, size_t length, uint64_t seed, void* out)
{
    if (!alt_stack_ready) [[unlikely]]
        take_alt_stack();
    static thread_local uint32_t calls = 0;
    const loaded_plugin& s = plugins[I];
    alignas(16) unsigned char room[ROOM];
    // A value the function leaves short is the same on every call.
    std::memset(room, 0, 16);
    const bool checked = calls++ % CHECKED_EVERY == 0;
    const unsigned char fill = FILLS[calls / CHECKED_EVERY % 2];
    if (checked) [[unlikely]]
        std::memset(room + s.bytes, fill, ROOM - s.bytes);
    const size_t outer = std::exchange(running, I + 1);
    s.wide(key, length, seed, room);
    running = outer;
    if (checked) [[unlikely]]
        if (const size_t n = written_to(room, fill); n > s.bytes) end_after_overrun(I + 1, n);
    // Copies of a size the compiler sees are a move or two.
    switch (s.bytes) {
    case 4:
        std::memcpy(out, room, 4);
        break;
    case 8:
        std::memcpy(out, room, 8);
        break;
    default:
        std::memcpy(out, room, 16);
        break;
    }
}

template <size_t... I>
constexpr std::array<hash_fn, sizeof...(I)> guards_of(std::index_sequence<I...>)
{
    return {&guarded<I>...};
}
template <size_t... I>
constexpr std::array<wide_fn, sizeof...(I)> wide_guards_of(std::index_sequence<I...>)
{
    return {&guarded_wide<I>...};
}
constexpr std::array<hash_fn, MAX_PLUGINS> guards = guards_of(std::make_index_sequence<MAX_PLUGINS>{});
constexpr std::array<wide_fn, MAX_PLUGINS> wide_guards = wide_guards_of(std::make_index_sequence<MAX_PLUGINS>{});

// The symbol that names a descriptor by default, and the function looked
// for when a plugin has none.
constexpr const char* DESCRIPTOR = "leaptrail_hash_plugin";
constexpr const char* PLAIN = "hash";

struct segment_query {
    uintptr_t address;
    bool found = false, executable = false;
};

int find_segment(dl_phdr_info* info, size_t, void* data)
{
    auto* q = static_cast<segment_query*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (q->address >= start && q->address - start < ph.p_memsz) {
            q->found = true;
            q->executable = (ph.p_flags & PF_X) != 0;
            return 1;
        }
    }
    return 0;
}

// Whether the loader knows address as a data symbol of a descriptor's size.
bool is_descriptor(void* address)
{
    Dl_info info{};
    void* found = nullptr;
    if (dladdr1(address, &info, &found, RTLD_DL_SYMENT) == 0 || found == nullptr || info.dli_saddr != address)
        return false;
    const auto* sym = static_cast<const ElfW(Sym)*>(found);
    return ELF64_ST_TYPE(sym->st_info) == STT_OBJECT && sym->st_size == sizeof(leaptrail_hash_plugin);
}

// Why the symbol's address is no function to call, or "" when it is one:
// calling data would crash the run on its first key. The loader knows the
// type of a symbol it finds at that address; else where it points decides.
std::string not_code(void* address, const std::string& symbol)
{
    Dl_info info{};
    void* found = nullptr;
    if (dladdr1(address, &info, &found, RTLD_DL_SYMENT) != 0 && found != nullptr && info.dli_saddr == address) {
        // The same bits in a 32-bit symbol's st_info.
        switch (ELF64_ST_TYPE(static_cast<const ElfW(Sym)*>(found)->st_info)) {
        case STT_FUNC:
        case STT_GNU_IFUNC:
            return "";
        case STT_OBJECT:
        case STT_COMMON:
            return symbol + " is data, not a function";
        case STT_TLS:
            return symbol + " is thread-local data, not a function";
        default:
            break;
        }
    }
    segment_query q{reinterpret_cast<uintptr_t>(address)};
    dl_iterate_phdr(find_segment, &q);
    if (!q.executable) return symbol + " is not in any loaded code";
    return "";
}

}  // namespace

namespace {

// The string at p, false where its bytes cannot be read: the kernel reads
// a byte for a write to a pipe, and says EFAULT where a read would fault.
// Memory is readable by the page, so the rest of a page one byte of which
// can be read is read here, to the page's end or the string's.
bool read_string(const char* p, std::string& out, std::string& error)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("cannot be read through a pipe: ") + std::strerror(errno);
        return false;
    }
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    bool whole = false;
    for (;;) {
        ssize_t n = 0;
        while ((n = write(ends[1], p, 1)) < 0 && errno == EINTR) {}
        if (n != 1) {
            error = "points to memory that cannot be read";
            break;
        }
        char byte = 0;
        while (read(ends[0], &byte, 1) < 0 && errno == EINTR) {}
        const size_t left = page - reinterpret_cast<uintptr_t>(p) % page;
        const size_t length = strnlen(p, left);
        out.append(p, length);
        if (length < left) {
            whole = true;
            break;
        }
        p += left;
    }
    close(ends[0]);
    close(ends[1]);
    return whole;
}

// How a call of a descriptor's function into a filled room went: the bytes
// it wrote past the value, and those of the value it left.
struct room_check {
    size_t extent = 0;       // 1 + the last byte written
    size_t value_bytes = 0;  // of the value's, those written
};

// Calls the function as the run will, under the guard, on keys of every
// length a run hands it and seeds of both ends, each key twice with the
// room filled with each fill: a byte is written where either call changed
// it.
room_check check_room(size_t index)
{
    loaded_plugin& s = plugins[index];
    unsigned char key[128];
    for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>("a1b3c5d7"[i % 8]);
    const struct {
        size_t length;
        uint64_t seed;
    } calls[] = {{0, 0}, {63, 1}, {64, ~uint64_t{0}}, {128, uint64_t{1} << 63}};
    room_check c;
    bool value[16] = {};
    if (!alt_stack_ready) take_alt_stack();
    for (const auto& call : calls) {
        bool changed[ROOM] = {};
        for (const unsigned char fill : FILLS) {
            alignas(16) unsigned char room[ROOM];
            std::memset(room, fill, ROOM);
            running = index + 1;
            s.wide(key, call.length, call.seed, room);
            running = 0;
            for (size_t i = 0; i < ROOM; ++i) changed[i] |= room[i] != fill;
        }
        for (size_t i = 0; i < ROOM; ++i)
            if (changed[i]) c.extent = std::max(c.extent, i + 1);
        for (size_t i = 0; i < s.bytes; ++i) value[i] |= changed[i];
    }
    for (size_t i = 0; i < s.bytes; ++i) c.value_bytes += value[i];
    return c;
}

// The entry of a descriptor, once it is checked; false with the reason.
bool from_descriptor(const leaptrail_hash_plugin& d, const std::string& file, const std::string& symbol, size_t index,
                     hash_entry& out, std::string& error)
{
    const std::string where = file + ": " + symbol;
    if (d.version != LEAPTRAIL_HASH_PLUGIN_VERSION) {
        error = where + " is a descriptor of version " + std::to_string(d.version) + "; this lab reads version " +
                std::to_string(LEAPTRAIL_HASH_PLUGIN_VERSION);
        return false;
    }
    if (d.width != 32 && d.width != 64 && d.width != 128) {
        error = where + " gives a width of " + std::to_string(d.width) + " bits; a hash is 32, 64 or 128 bits wide";
        return false;
    }
    std::string name;
    if (d.name && !read_string(d.name, name, error)) {
        error = where + "'s name " + error;
        return false;
    }
    if (name.empty() || name.find('@') != std::string::npos) {
        error = where + " gives no name, or one with '@' (which names a seed)";
        return false;
    }
    if (!d.hash) {
        error = where + " gives no function";
        return false;
    }
    if (std::string why = not_code(reinterpret_cast<void*>(d.hash), symbol + "'s function"); !why.empty()) {
        error = file + ": " + why;
        return false;
    }
    loaded_plugin& s = plugins[index];
    s.wide = d.hash;
    s.width = static_cast<int>(d.width);
    s.bytes = d.width / 8;
    if (const room_check c = check_room(index); c.extent > s.bytes || c.value_bytes < s.bytes) {
        error = where + "'s function " + wrote(c.extent > s.bytes ? c.extent : c.value_bytes, s);
        return false;
    }
    out.name = shown(name);
    out.origin = "plugin " + shown(file) + ", descriptor " + shown(symbol);
    out.form = hash_form::whole;
    out.fn = nullptr;
    out.wide = wide_guards[index];
    out.width = static_cast<int>(d.width);
    out.seeded = d.seeded != 0;
    return true;
}

}  // namespace

bool load_plugin(const std::string& given, hash_entry& out, std::string& error)
{
    std::string file = given, symbol;
    if (const auto colon = given.rfind(':'); colon != std::string::npos) {
        file = given.substr(0, colon);
        symbol = given.substr(colon + 1);
    }
    // A name without a slash would be looked up in the library path; the
    // user means a file.
    if (file.find('/') == std::string::npos) file = "./" + file;
    const size_t index = loaded.load();
    if (index == MAX_PLUGINS) {
        error = "a run takes at most " + std::to_string(MAX_PLUGINS) + " plugins";
        return false;
    }
    std::string stem = file.substr(file.rfind('/') + 1);
    if (const auto dot = stem.find('.'); dot != std::string::npos) stem.resize(dot);
    plugins[index].said =
        shown(stem + ":" + (symbol.empty() ? std::string(DESCRIPTOR) : symbol)) + " (" + shown(file) + ")";
    guard_process();
    // The object's constructors run here: a fault or an exit in them is the
    // plugin's too.
    running = index + 1;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    running = 0;
    if (!handle) {
        error = dlerror();
        return false;
    }
    // Without a symbol named: the descriptor, or else the plain function.
    if (symbol.empty()) {
        dlerror();
        symbol = dlsym(handle, DESCRIPTOR) ? DESCRIPTOR : PLAIN;
    }
    dlerror();
    void* sym = dlsym(handle, symbol.c_str());
    if (const char* e = dlerror(); e || !sym) {
        error = e ? e : file + ": " + symbol + " is null";
        return false;
    }
    if (is_descriptor(sym)) {
        // The descriptor's fields are the plugin's too.
        running = index + 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const leaptrail_hash_plugin d = *static_cast<const leaptrail_hash_plugin*>(sym);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        running = 0;
        if (!from_descriptor(d, file, symbol, index, out, error)) return false;
        plugins[index].said = out.name + " (" + shown(file) + ")";
        loaded.store(index + 1);
        return true;
    }
    const std::string name = shown(stem + ":" + symbol);
    plugins[index].said = name + " (" + shown(file) + ")";
    if (std::string why = not_code(sym, symbol); !why.empty()) {
        error = file + ": " + why;
        return false;
    }
    plugins[index].fn = reinterpret_cast<hash_fn>(sym);
    loaded.store(index + 1);
    out.name = name;
    out.origin = "plugin " + shown(file) + ", symbol " + shown(symbol);
    out.form = hash_form::whole;
    out.fn = guards[index];
    return true;
}
