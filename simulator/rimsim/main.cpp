// rimsim: runs a handheld application library on the simulated device.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CheckedCall.h"
#include "Device.h"
#include "GuestFault.h"
#include "Headless.h"
#include "HomeScreen.h"
#include "Loader.h"
#include "Png.h"
#include "Script.h"
#include "Terminal.h"
#ifdef RIMSIM_HAVE_WINDOW
#include "Window.h"
#endif

namespace {

// The exit status when the run stopped because the application ran past
// --timeout without calling the platform.
constexpr int TimeoutStatus = 4;

constexpr const char* Usage =
    "usage: rimsim [options] [LIBRARY]\n"
    "Runs a handheld application library (default: Marigold40 beside rimsim).\n"
    "  --frontend F       terminal, headless or window (default: terminal on a\n"
    "                     terminal without a key script, else headless)\n"
    "  --height N         display height in pixels, 6 to 1200 (default 160)\n"
    "  --store DIR        the file store folder (default ~/.local/share/rimsim/store)\n"
    "  --keys TEXT        key script, fed to the application in every front end\n"
    "  --script FILE      key script from a file\n"
    "  --home             begin on the home screen instead of starting the first\n"
    "                     application\n"
    "  --start            start the first application at once (the default)\n"
    "  --view V           terminal: picture, text or auto (default: the picture\n"
    "                     when the terminal is large enough, else the text)\n"
    "  --budget N         end the application after N platform calls (each\n"
    "                     millisecond of its own processor time without a call\n"
    "                     counts as one; its load entry and entry routine too)\n"
    "  --timeout SECONDS  end the application when it runs that long on its own\n"
    "                     processor time without calling the platform (its load\n"
    "                     entry and entry routine too); a busy machine changes\n"
    "                     neither limit\n"
    "  --ticks N          the tick count at start (default 0)\n"
    "  --real-clock       headless: let sleeps take real time\n"
    "  --virtual-clock    terminal, window: sleeps return at once\n"
    "  --trace FILE       write every platform call to FILE (- for standard output)\n"
    "  --events FILE      write the device-event log to FILE at the end\n"
    "  --dump-text FILE   write the screen read back as text at the end\n"
    "  --dump-pixels FILE write the screen as rows of # and . at the end\n"
    "  --png FILE         write a PNG screenshot at the end\n"
    "  --scale N          PNG pixels per device pixel (default 1); window: its\n"
    "                     scale (default 4)\n"
    "  --close-after-script  terminal, window: leave once the key script is used\n"
    "                     up and the application waits\n"
    "  --report FILE      write the stop reason and heap account at the end\n"
    "  --help             this text\n"
    "  --version          the version\n"
    "Outputs are opened without waiting: a FIFO no one reads is refused.\n"
    "Exit status: 0 after a run, 1 when the library is refused, a file or folder\n"
    "cannot be used (an output, the store, a key script) or no window can be\n"
    "opened, 2 for a command line not understood, 3 when the application faults\n"
    "or a thread of it ends by a system call of its own or cannot be stopped,\n"
    "4 when --timeout ended a headless run or an entry of the library.\n";

struct Options {
    std::string Frontend;
    std::string Library;
    rimsim::DeviceOptions Device;
    std::string Keys;
    bool HaveKeys = false;
    bool StoreGiven = false;
    bool Home = false;
    bool Start = false;
    rimsim::TerminalView View = rimsim::TerminalView::Auto;
    bool RealClock = false;
    bool VirtualClock = false;
    bool CloseAfterScript = false;
    std::string TracePath;
    std::string EventsPath;
    std::string TextPath;
    std::string PixelsPath;
    std::string PngPath;
    int Scale = 1;
    std::string ReportPath;
};

[[noreturn]] void Fail(const std::string& message, int status = 2) {
    std::fprintf(stderr, "rimsim: %s\n", message.c_str());
    std::exit(status);
}

// A command line that is not understood: one line and where to look.
[[noreturn]] void Misuse(const std::string& message) { Fail(message + "; try 'rimsim --help'"); }

// A name given on the command line, shown as the loader shows text from files.
std::string EscapeName(const std::string& name) { return rimsim::EscapeText(name); }

long long NumberArgument(const std::string& option, const char* text, long long low, long long high) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) {
        Misuse(option + ": not a number from " + std::to_string(low) + " to " + std::to_string(high) + ": " + text);
    }
    return value;
}

// A key script file; a file that is not a regular one (a FIFO, a device, a
// folder) is refused without waiting on it.
std::string ReadScript(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Fail("cannot read the script " + EscapeName(path) + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        Fail("the script " + EscapeName(path) + " is not a regular file", 1);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            Fail("cannot read the script " + EscapeName(path) + ": " + std::strerror(errno), 1);
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                Misuse(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("rimsim %s\n", RIMSIM_VERSION);
            std::exit(0);
        } else if (arg == "--frontend") {
            options.Frontend = value();
        } else if (arg == "--height") {
            options.Device.Height =
                static_cast<int>(NumberArgument(arg, value(), rimsim::Display::MinHeight, rimsim::Display::MaxHeight));
        } else if (arg == "--store") {
            options.Device.StoreFolder = value();
            options.StoreGiven = true;
        } else if (arg == "--keys") {
            options.Keys += value();
            options.HaveKeys = true;
        } else if (arg == "--script") {
            options.Keys += ReadScript(value());
            options.HaveKeys = true;
        } else if (arg == "--home") {
            options.Home = true;
        } else if (arg == "--start") {
            options.Start = true;
        } else if (arg == "--view") {
            const std::string view = value();
            if (view == "picture") {
                options.View = rimsim::TerminalView::Picture;
            } else if (view == "text") {
                options.View = rimsim::TerminalView::Text;
            } else if (view != "auto") {
                Misuse("--view: picture, text or auto, not " + view);
            }
        } else if (arg == "--budget") {
            options.Device.StepBudget = static_cast<uint64_t>(NumberArgument(arg, value(), 1, INT64_MAX));
        } else if (arg == "--timeout") {
            options.Device.SilentLimit = static_cast<uint64_t>(NumberArgument(arg, value(), 1, 86400)) * 1000;
        } else if (arg == "--ticks") {
            options.Device.StartTicks = static_cast<uint32_t>(NumberArgument(arg, value(), 0, UINT32_MAX));
        } else if (arg == "--real-clock") {
            options.RealClock = true;
        } else if (arg == "--virtual-clock") {
            options.VirtualClock = true;
        } else if (arg == "--trace") {
            options.TracePath = value();
        } else if (arg == "--events") {
            options.EventsPath = value();
        } else if (arg == "--dump-text") {
            options.TextPath = value();
        } else if (arg == "--dump-pixels") {
            options.PixelsPath = value();
        } else if (arg == "--png") {
            options.PngPath = value();
        } else if (arg == "--scale") {
            options.Scale = static_cast<int>(NumberArgument(arg, value(), 1, 16));
        } else if (arg == "--close-after-script") {
            options.CloseAfterScript = true;
        } else if (arg == "--report") {
            options.ReportPath = value();
        } else if (!arg.empty() && arg[0] == '-') {
            Misuse("unknown option '" + arg + "'");
        } else if (options.Library.empty()) {
            options.Library = arg;
        } else {
            Misuse("only one library can be run");
        }
    }
    if (options.Home && options.Start) {
        Misuse("--home and --start contradict each other");
    }
    return options;
}

// The application built beside this program.
std::string DefaultLibrary() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto folder = error ? std::filesystem::path(".") : self.parent_path();
    for (const char* name : {"Marigold40.dll", "libMarigold40.so", "Marigold40.so"}) {
        if (std::filesystem::exists(folder / name, error)) {
            return (folder / name).string();
        }
    }
    return (folder / "Marigold40.dll").string();
}

// Opens an output without waiting on it: a FIFO that no one reads is refused
// at once (a blocking open would wait for a reader for ever), and so is
// anything but a regular file, a FIFO or pipe that someone reads, or a
// character device (/dev/null, /dev/full, a terminal). The descriptor is made
// blocking again for the writes. With `create` the file is made when missing
// and emptied; without, only what is already there is opened.
int OpenOutput(const std::string& path, bool create) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0666);
    if (fd < 0 && errno == ENXIO) {
        Fail("cannot write " + EscapeName(path) + ": a FIFO that no one reads", 1);
    }
    if (fd < 0) {
        Fail("cannot write " + EscapeName(path) + ": " + std::strerror(errno), 1);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
        ::close(fd);
        Fail("cannot write " + EscapeName(path) + ": not a regular file, a FIFO or a character device", 1);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        Fail("cannot write " + EscapeName(path) + ": " + std::strerror(error), 1);
    }
    return fd;
}

// An output written at the end of the run. One that is not a regular file (a
// FIFO, a device) is opened at the start, so that a FIFO without a reader is
// refused before the run rather than after it, and a reader waiting on it
// stays connected; a regular file is only made at the end (not after a fault).
struct EndOutput {
    std::string Path;
    int Held = -1;

    explicit EndOutput(std::string path) : Path(std::move(path)) {
        struct stat info {};
        if (!Path.empty() && Path != "-" && ::stat(Path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            Held = OpenOutput(Path, /*create=*/false);
        }
    }
    bool Wanted() const { return !Path.empty(); }
};

// Writes it all to the descriptor; a descriptor the program was given (as
// standard output) may be non-blocking, so EAGAIN waits until it takes more.
bool WriteAll(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, -1);
            continue;
        }
        if (put <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Writes an output file whole and closes it, each step checked, so that a
// full disk or /dev/full is reported rather than left as a short file.
void WriteOutput(EndOutput& out, const std::string& content) {
    if (out.Path == "-") {
        std::fflush(stdout);
    }
    const int fd = out.Held >= 0 ? out.Held : out.Path == "-" ? STDOUT_FILENO : OpenOutput(out.Path, true);
    out.Held = -1;
    errno = 0;
    bool ok = WriteAll(fd, content);
    const int error = errno;
    if (fd != STDOUT_FILENO) {
        ok = ::close(fd) == 0 && ok;
    }
    if (!ok) {
        Fail("cannot write " + EscapeName(out.Path) + (error != 0 ? std::string(": ") + std::strerror(error) : ""), 1);
    }
}
// The trace's stream at the end: everything flushed, closed unless it is
// standard output; false when any write to it failed.
bool FinishTrace(std::FILE* trace) {
    bool ok = std::fflush(trace) == 0;
    ok = std::ferror(trace) == 0 && ok;
    if (trace != stdout) {
        ok = std::fclose(trace) == 0 && ok;
    }
    return ok;
}

// A task of the device in a user's words.
const char* TaskWords(const std::string& task) {
    if (task == "load") {
        return "the library's load entry";
    }
    return task == "entry" ? "the application's entry routine" : "the application's thread";
}

// The store folder, made when missing; one line and status 1 when it cannot be.
void PrepareStore(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error)) {
        Fail("the store folder " + EscapeName(folder.string()) + " is not a folder", 1);
    }
    std::filesystem::create_directories(folder, error);
    if (error) {
        Fail("the store folder " + EscapeName(folder.string()) + " cannot be made: " + error.message(), 1);
    }
    if (!std::filesystem::is_directory(folder, error)) {
        Fail("the store folder " + EscapeName(folder.string()) + " is not a folder", 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options = ParseOptions(argc, argv);
    if (options.Frontend.empty()) {
        options.Frontend = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && !options.HaveKeys ? "terminal" : "headless";
    }
    const bool headless = options.Frontend == "headless";
    if (!headless && options.Frontend != "terminal" && options.Frontend != "window") {
        Misuse("unknown front end " + options.Frontend + " (terminal, headless or window)");
    }
#ifndef RIMSIM_HAVE_WINDOW
    if (options.Frontend == "window") {
        Misuse("this rimsim was built without the window front end (SDL2 was not found)");
    }
#endif
    std::vector<rimsim::ScriptItem> items;
    if (std::string error; !rimsim::ParseScript(options.Keys, &items, &error)) {
        Misuse("key script: " + error);
    }
    if (options.Library.empty()) {
        options.Library = DefaultLibrary();
    }
    if (options.StoreGiven && options.Device.StoreFolder.empty()) {
        Fail("--store: the folder's name is empty", 1);
    }
    PrepareStore(options.Device.StoreFolder.empty() ? rimsim::DefaultStoreFolder() : options.Device.StoreFolder);
    // A write past the file-size limit fails with its error (a failed save,
    // the old file kept) instead of ending the simulator.
    std::signal(SIGXFSZ, SIG_IGN);

    // The outputs that are not regular files are opened (or refused) now.
    EndOutput textOutput(options.TextPath), pixelsOutput(options.PixelsPath), pngOutput(options.PngPath),
        eventsOutput(options.EventsPath), reportOutput(options.ReportPath);
    std::FILE* trace = nullptr;
    if (!options.TracePath.empty()) {
        trace = options.TracePath == "-" ? stdout : ::fdopen(OpenOutput(options.TracePath, true), "w");
        if (trace == nullptr) {
            Fail("cannot write " + EscapeName(options.TracePath) + ": " + std::strerror(errno), 1);
        }
        options.Device.Trace = trace;
    }
    options.Device.VirtualClock = headless ? !options.RealClock : options.VirtualClock;
    // A thread of the application that ends by a system call of its own, or
    // that cannot be stopped, ends the simulator as a fault does.
    options.Device.TaskLost = [](const std::string& task) {
        rimsim::ReportLostThread(TaskWords(task), "ended by a system call of its own, not through the platform");
    };
    options.Device.TaskUnstoppable = [](const std::string& task) {
        rimsim::ReportLostThread(TaskWords(task), "cannot be stopped: it blocks the simulator's signals");
    };

    rimsim::StopReason stop = rimsim::StopReason::ScriptDone;
    std::vector<uint8_t> pixels;
    std::string text;
    rimsim::HeapAccount heap;
    std::vector<std::string> events;
    uint64_t calls = 0;
    int height = 0;
    // A task that would not end leaves the device in use: it is then never
    // destroyed, and the process ends without running destructors.
    bool abandoned = false;
    {
        auto owned = std::make_unique<rimsim::Device>(options.Device);
        rimsim::Device& device = *owned;
        rimsim::LoadedApplication loaded;
        rimsim::SetGuestName(EscapeName(std::filesystem::path(options.Library).filename().string()));
        rimsim::InstallGuestFaultHandlers(options.Frontend == "terminal" ? &rimsim::RestoreTerminalNow : nullptr);
        // The library's load entry runs as a task of the device, as its entry
        // routine and thread do: under the fault handlers and the watchdog.
        rimsim::TaskEnd loadEnd = rimsim::TaskEnd::Returned;
#if defined(__i386__)
        rimsim::SetLoadEntryRunner([&device, &loadEnd](rimsim::CheckedCall& call, std::string* why) {
            loadEnd = device.RunTask("load", [&call] { rimsim_checked_call(&call); });
            if (loadEnd == rimsim::TaskEnd::Returned) {
                return true;
            }
            *why = std::string("the library's entry did not return (its task ended: ") + rimsim::TaskEndName(loadEnd) +
                   ")";
            return false;
        });
#endif
        // An entry that the watchdog ended stops the run before it starts, with
        // the status of --timeout or --budget and the outputs written.
        bool run = true;
        const auto stoppedEarly = [&](rimsim::TaskEnd how, const char* what) {
            if (how != rimsim::TaskEnd::Timeout && how != rimsim::TaskEnd::Budget) {
                return false;
            }
            std::fprintf(stderr, "rimsim: %s was stopped: %s\n", what,
                         how == rimsim::TaskEnd::Timeout ? "it ran past --timeout without calling the platform"
                                                         : "it spent its --budget");
            stop = how == rimsim::TaskEnd::Timeout ? rimsim::StopReason::Timeout : rimsim::StopReason::Budget;
            run = false;
            return true;
        };
        if (std::string error; !rimsim::LoadApplication(options.Library, &loaded, &error)) {
            if (!stoppedEarly(loadEnd, "the library's load entry")) {
                Fail(EscapeName(options.Library) + ": " + error, 1);
            }
        } else {
            for (const std::string& notice : loaded.Notices) {
                std::fprintf(stderr, "rimsim: %s: warning: %s\n", EscapeName(options.Library).c_str(), notice.c_str());
            }
        }
        if (run) {
            const rimsim::TaskEnd entryEnd = device.RunEntry(loaded.Header->Entry);
            if (entryEnd == rimsim::TaskEnd::Returned) {
                std::fprintf(stderr, "rimsim: note: the entry routine returned instead of ending its thread\n");
            }
            stoppedEarly(entryEnd, "the application's entry routine");
        }
        if (run) {
            rimsim::HomeScreen home(device);
            // Every front end starts the first application unless --home asks for the home screen.
            if (headless) {
                stop = rimsim::RunHeadless(device, home, items, !options.Home);
            } else if (options.Frontend == "terminal") {
                stop =
                    rimsim::RunTerminal(device, home, {!options.Home, options.View, items, options.CloseAfterScript});
#ifdef RIMSIM_HAVE_WINDOW
            } else {
                rimsim::WindowOptions window;
                window.Scale = options.Scale > 1 ? options.Scale : 4;
                window.AutoStart = !options.Home;
                window.Script = items;
                window.CloseAfterScript = options.CloseAfterScript;
                stop = rimsim::RunWindow(device, home, window);
#endif
            }
        }
        pixels = device.VisiblePixels();
        text = device.VisibleText();
        heap = device.Heap();
        calls = device.Calls();
        height = device.Height();
        if (!device.Shutdown()) {
            abandoned = true;
            std::fprintf(stderr, "rimsim: note: the application would not stop; it ends with the simulator\n");
            (void)owned.release();
        }
        events = device.Events();
    }
    bool traceWritten = true;
    if (trace != nullptr) {
        traceWritten = FinishTrace(trace);
    }
    if (textOutput.Wanted()) {
        WriteOutput(textOutput, text);
    }
    if (pixelsOutput.Wanted()) {
        WriteOutput(pixelsOutput, rimsim::PixelDump(pixels, rimsim::Display::Width, height));
    }
    if (pngOutput.Wanted()) {
        WriteOutput(pngOutput, rimsim::EncodePng(pixels, rimsim::Display::Width, height, options.Scale));
    }
    if (eventsOutput.Wanted()) {
        std::string all;
        for (const auto& event : events) {
            all += event + "\n";
        }
        WriteOutput(eventsOutput, all);
    }
    if (reportOutput.Wanted()) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "stop=%s calls=%llu heap-live-blocks=%llu heap-live-bytes=%llu heap-peak-bytes=%llu "
                      "heap-allocations=%llu heap-frees=%llu heap-refused-frees=%llu\n",
                      rimsim::StopReasonName(stop), static_cast<unsigned long long>(calls),
                      static_cast<unsigned long long>(heap.LiveBlocks), static_cast<unsigned long long>(heap.LiveBytes),
                      static_cast<unsigned long long>(heap.PeakBytes),
                      static_cast<unsigned long long>(heap.Allocations), static_cast<unsigned long long>(heap.Frees),
                      static_cast<unsigned long long>(heap.RefusedFrees));
        WriteOutput(reportOutput, line);
    }
    if (!traceWritten) {
        Fail("cannot write the trace to " + EscapeName(options.TracePath), 1);
    }
    const int status = stop == rimsim::StopReason::NoWindow  ? 1
                       : stop == rimsim::StopReason::Timeout ? TimeoutStatus
                                                             : 0;
    if (abandoned) {
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}
