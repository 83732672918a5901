// The simulator against what can go wrong around it: an application that
// faults or never calls the platform, outputs that cannot be written, a store
// that cannot be made or written, files that are not regular files. Each runs
// the real rimsim on the test application.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProcessRunner.h"

namespace {

namespace fs = std::filesystem;
using marigold::test::ProcessResult;
using marigold::test::ReadWholeFile;
using marigold::test::RunProgramIn;
using marigold::test::ScratchDir;
using marigold::test::SplitLines;
using marigold::test::WriteWholeFile;

const std::string TestApp = std::string(TESTAPP_DIR) + "/TestApp.dll";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SafetyTest : public ::testing::Test {
protected:
    // rimsim headless on the test application with the given keys; `extra`
    // options go before the library.
    ProcessResult Run(const std::string& keys, const std::vector<std::string>& extra = {},
                      const std::string& library = TestApp, const std::vector<std::string>& starter = {}) {
        std::vector<std::string> command = starter;
        command.insert(command.end(),
                       {RIMSIM_PATH, "--frontend", "headless", "--store", store.string(), "--keys", keys});
        command.insert(command.end(), extra.begin(), extra.end());
        command.push_back(library);
        // A run that waits where it must not fails the test instead of hanging it.
        return RunProgramIn(command, dir, "", {.timeLimit = 60});
    }

    // A copy of `library` in the scratch folder with its plan ("PROBE-PLAN:"
    // and two bytes, see TestApp.cpp and peapp/GuestProbe.cpp) set to `plan`.
    std::string Planned(const std::string& library, const std::string& plan) {
        std::string bytes = ReadWholeFile(library);
        const std::size_t at = bytes.find("PROBE-PLAN:");
        EXPECT_NE(at, std::string::npos) << library;
        if (at != std::string::npos) bytes.replace(at + 11, 2, plan);
        // In a folder of its own under the library's own name, which its
        // export directory names.
        const fs::path copy = dir / ("plan-" + plan) / fs::path(library).filename();
        fs::create_directories(copy.parent_path());
        WriteWholeFile(copy, bytes);
        return copy.string();
    }

    // The names in the store folder.
    std::vector<std::string> StoreEntries() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(store)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDir scratch{"rimsim-safety"};
    const fs::path dir = scratch.Path();
    const fs::path store = dir / "store";
};

#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THREAD_SANITIZER()                                                                            \
    GTEST_SKIP() << "ThreadSanitizer holds a signal back until the thread calls a function it watches, which a " \
                    "silent loop never does"
#else
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

// ---- Faults of the application ----

struct FaultCase {
    char Key;
    const char* Report;  // what the one line says after "rimsim: the application failed: "
};

const FaultCase FaultCases[] = {
    {'N', "segmentation fault (bad memory access) at TestApp.dll+0x"},
    {'J', "segmentation fault (bad memory access) at 0x0 (outside the library) (address 0x0)"},
    {'U', "illegal instruction at TestApp.dll+0x"},
    {'T', "breakpoint trap at TestApp.dll+0x"},
    {'D', "division by zero at TestApp.dll+0x"},
    {'O', "stack overflow at TestApp.dll+0x"},
    {'A', "bus error (bad memory access) at TestApp.dll+0x"},
    {'P',
     "segmentation fault (bad memory access) in the platform operation LcdPutStringXY, called from "
     "TestApp.dll+0x"},
};

// The file offset of a virtual address of an ELF file of this build's class
// (through its loaded segments), or -1.
long FileOffset(const std::string& elf, unsigned long address) {
    ElfW(Ehdr) header;
    if (elf.size() < sizeof header) return -1;
    std::memcpy(&header, elf.data(), sizeof header);
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        const std::size_t at = header.e_phoff + i * sizeof(ElfW(Phdr));
        if (at + sizeof(ElfW(Phdr)) > elf.size()) return -1;
        ElfW(Phdr) segment;
        std::memcpy(&segment, elf.data() + at, sizeof segment);
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_filesz) {
            return static_cast<long>(segment.p_offset + (address - segment.p_vaddr));
        }
    }
    return -1;
}

TEST_F(SafetyTest, EachFaultOfTheApplicationIsOneLineAndItsOwnStatus) {
    fs::create_directories(store);
    WriteWholeFile(store / "keep.bas", "10 print 1\n");
    for (const FaultCase& c : FaultCases) {
        const ProcessResult run = Run(std::string("w") + c.Key, {"--report", "report"});
        EXPECT_EQ(run.status, 3) << c.Key << ": " << run.err;
        const auto lines = SplitLines(run.err);
        ASSERT_EQ(lines.size(), 1u) << c.Key << ": " << run.err;
        EXPECT_TRUE(lines[0].starts_with(std::string("rimsim: the application failed: ") + c.Report))
            << c.Key << ": " << lines[0];
        // The store as the application left it: its save done, nothing else.
        EXPECT_EQ(StoreEntries(), (std::vector<std::string>{"keep.bas", "t.bas"})) << c.Key;
        EXPECT_EQ(ReadWholeFile(store / "keep.bas"), "10 print 1\n");
    }
}

TEST_F(SafetyTest, TheReportedPlaceIsTheFaultingInstruction) {
    const std::string library = ReadWholeFile(TestApp);
    const struct {
        char Key;
        std::string Bytes;
    } cases[] = {{'U', "\x0f\x0b"}, {'T', "\xcc"}};
    for (const auto& c : cases) {
        const ProcessResult run = Run(std::string(1, c.Key));
        const std::size_t at = run.err.find("TestApp.dll+0x");
        ASSERT_NE(at, std::string::npos) << run.err;
        const unsigned long offset = std::stoul(run.err.substr(at + 14), nullptr, 16);
        const long place = FileOffset(library, offset);
        ASSERT_GE(place, 0) << run.err;
        EXPECT_EQ(library.substr(static_cast<std::size_t>(place), c.Bytes.size()), c.Bytes) << run.err;
    }
}

// The terminal front end in a pseudo-terminal: after a fault the terminal is
// back in its own modes, off the alternate screen, the cursor shown.
class PseudoTerminal {
public:
    explicit PseudoTerminal(const std::vector<std::string>& command, const fs::path& dir) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            std::vector<char*> argv;
            for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (master_ >= 0) {
            tcgetattr(master_, &before_);
        }
    }
    ~PseudoTerminal() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool Started() const { return pid_ > 0 && master_ >= 0; }

    // Reads until `text` has arrived (true) or the program ends or 10 s pass.
    bool ReadUntil(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Contains(output_, text)) {
            if (std::chrono::steady_clock::now() > end || !ReadSome(100)) return false;
        }
        return true;
    }
    void Type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
    // Reads to the end of the output and waits for the program; its status.
    int Finish() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end && ReadSome(100)) {
        }
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return status_;
    }
    // Waits for the program's end, reading its output meanwhile, for at most
    // `seconds`; its status, or -1 if it is still running then.
    int FinishWithin(int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                // What it wrote last (the terminal's restore) may still wait
                // in the terminal: read to the end of its output.
                const auto drained = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (master_ >= 0 && std::chrono::steady_clock::now() < drained && ReadSome(20)) {
                }
                return status_;
            }
            if (master_ < 0 || !ReadSome(20)) usleep(20 * 1000);
        }
        return -1;
    }
    void Signal(int signal) { kill(pid_, signal); }
    // The terminal goes away, as when its window is closed.
    void HangUp() {
        close(master_);
        master_ = -1;
    }
    const std::string& Output() const { return output_; }
    termios ModesBefore() const { return before_; }
    bool ModesNow(termios* modes) const { return tcgetattr(master_, modes) == 0; }

private:
    // False at the end of the output.
    bool ReadSome(int milliseconds) {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, milliseconds) < 0) return false;
        if ((fd.revents & (POLLIN | POLLHUP)) == 0) return true;
        char buffer[4096];
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) return false;  // EIO once the program has closed its side
        output_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string output_;
    termios before_{};
};

TEST_F(SafetyTest, AFaultRestoresTheTerminal) {
    for (const FaultCase& c : FaultCases) {
        PseudoTerminal terminal({RIMSIM_PATH, "--frontend", "terminal", "--start", "--store", store.string(), TestApp},
                                dir);
        ASSERT_TRUE(terminal.Started());
        ASSERT_TRUE(terminal.ReadUntil("TESTAPP READY")) << terminal.Output();
        terminal.Type(std::string(1, c.Key));
        EXPECT_EQ(terminal.Finish(), 3) << c.Key;
        const std::string& output = terminal.Output();
        const std::size_t left = output.rfind("\x1b[?25h\x1b[?1049l");
        const std::size_t report = output.find(std::string("rimsim: the application failed: ") + c.Report);
        ASSERT_NE(left, std::string::npos) << c.Key << ": the alternate screen was not left";
        ASSERT_NE(report, std::string::npos) << c.Key << ": " << output.substr(output.size() - 200);
        EXPECT_LT(left, report) << c.Key << ": the report belongs on the normal screen";
        termios before = terminal.ModesBefore(), after{};
        ASSERT_TRUE(terminal.ModesNow(&after));
        EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), before.c_lflag & (ECHO | ICANON | ISIG)) << c.Key;
        EXPECT_EQ(after.c_iflag & ICRNL, before.c_iflag & ICRNL) << c.Key;
    }
}

// Each way an entry of the library can leave the platform's control: in the
// load entry (a PE library's), the entry routine and the thread, of the ELF
// test application and of the PE probe.
struct EntryCase {
    std::string Plan;                // where and what (see GuestProbe.cpp)
    std::vector<std::string> Extra;  // options
    int Status;
    std::string Says;    // the start of the one line on standard error; empty: no line
    std::string Report;  // the start of the report on standard output
};

std::vector<EntryCase> EntryCases(char where) {
    const std::string words = where == 'l'   ? "the library's load entry"
                              : where == 'e' ? "the application's entry routine"
                                             : "the application's thread";
    // An entry stopped by the watchdog says so; the thread's end shows in the report.
    const auto stopped = [&](const char* why) {
        return where == 't' ? std::string() : "rimsim: " + words + " was stopped: " + why;
    };
    const std::string jump =
        "rimsim: the application failed: segmentation fault (bad memory access) at 0x0 "
        "(outside the library) (address 0x0)";
    return {
        {{where, 'J'}, {}, 3, jump, ""},
        {{where, 'L'},
         {"--timeout", "1"},
         4,
         stopped("it ran past --timeout without calling the platform"),
         "stop=timeout "},
        {{where, 'L'}, {"--budget", "300"}, 0, stopped("it spent its --budget"), "stop=budget "},
        {{where, 'X'},
         {},
         3,
         "rimsim: the application failed: " + words + " ended by a system call of its own, not through the platform",
         ""},
        // sysenter exits as int 0x80 does where the processor has it in
        // 32-bit code; elsewhere it is an illegal instruction: a fault all the same.
        {{where, 'Y'}, {}, 3, "rimsim: the application failed: ", ""},
        // A loop that the end signal cannot reach: a second after it was asked to end.
        {{where, 'B'},
         {"--timeout", "1"},
         3,
         "rimsim: the application failed: " + words + " cannot be stopped: it blocks the simulator's signals",
         ""},
    };
}

void CheckEntryCase(const EntryCase& c, const ProcessResult& run) {
    EXPECT_EQ(run.status, c.Status) << c.Plan << ": " << run.err;
    const auto lines = SplitLines(run.err);
    if (c.Says.empty()) {
        EXPECT_EQ(lines.size(), 0u) << c.Plan << ": " << run.err;
    } else {
        ASSERT_EQ(lines.size(), 1u) << c.Plan << ": " << run.err;
        EXPECT_TRUE(lines[0].starts_with(c.Says)) << c.Plan << ": " << lines[0];
    }
    EXPECT_TRUE(run.out.starts_with(c.Report)) << c.Plan << ": " << run.out;
}

TEST_F(SafetyTest, EveryEntryOfTheElfLibraryIsContained) {
#if !defined(__i386__)
    GTEST_SKIP() << "the test application's system calls are i386 ones";
#endif
    // The entry routine through a patched copy, the thread through keys.
    for (const char where : {'e', 't'}) {
        for (const EntryCase& c : EntryCases(where)) {
            std::vector<std::string> extra = c.Extra;
            extra.insert(extra.end(), {"--report", "-"});
            const std::string library = where == 'e' ? Planned(TestApp, c.Plan) : TestApp;
            CheckEntryCase(c, Run(where == 'e' ? "h" : std::string("h") + c.Plan[1], extra, library));
        }
    }
}

TEST_F(SafetyTest, EveryEntryOfThePeLibraryIsContained) {
#ifndef GUEST_PROBE_PATH
    GTEST_SKIP() << "no PE test application in this build";
#else
    // Unpatched, the probe runs and ends as asked.
    ProcessResult run = Run("q", {"--report", "-"}, GUEST_PROBE_PATH);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const char where : {'l', 'e', 't'}) {
        for (const EntryCase& c : EntryCases(where)) {
            std::vector<std::string> extra = c.Extra;
            extra.insert(extra.end(), {"--report", "-"});
            CheckEntryCase(c, Run("q", extra, Planned(GUEST_PROBE_PATH, c.Plan)));
        }
    }
#endif
}

// Ctrl-Q, SIGTERM and a hangup end the terminal front end at once whatever
// the application does: spinning without platform calls, even with every
// signal blocked. The terminal is back in its own modes.
TEST_F(SafetyTest, TheTerminalLeavesWhateverTheApplicationDoes) {
    SKIP_UNDER_THREAD_SANITIZER();
    enum class Way { CtrlQ, Terminate, HangUp };
    for (const char* spin : {"L", "B"}) {
        for (const Way way : {Way::CtrlQ, Way::Terminate, Way::HangUp}) {
            const std::string name = std::string(spin) + " " + std::to_string(static_cast<int>(way));
            PseudoTerminal terminal(
                {RIMSIM_PATH, "--frontend", "terminal", "--start", "--store", store.string(), TestApp}, dir);
            ASSERT_TRUE(terminal.Started());
            ASSERT_TRUE(terminal.ReadUntil("TESTAPP READY")) << terminal.Output();
            terminal.Type(spin);
            usleep(200 * 1000);  // it spins by now
            switch (way) {
            case Way::CtrlQ: terminal.Type("\x11"); break;
            case Way::Terminate: terminal.Signal(SIGTERM); break;
            case Way::HangUp: terminal.HangUp(); break;
            }
            // Half a second for the application to stop, then rimsim leaves
            // without it; far less than this bound, which only tells an end from a hang.
            ASSERT_EQ(terminal.FinishWithin(5), 0) << name << ": " << terminal.Output();
            if (way == Way::HangUp) continue;
            EXPECT_NE(terminal.Output().rfind("\x1b[?25h\x1b[?1049l"), std::string::npos) << name;
            // The end signal stops a plain loop; one that blocks it is left behind.
            EXPECT_EQ(Contains(terminal.Output(), "rimsim: note: the application would not stop"), *spin == 'B')
                << name;
            termios before = terminal.ModesBefore(), after{};
            ASSERT_TRUE(terminal.ModesNow(&after));
            EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), before.c_lflag & (ECHO | ICANON | ISIG)) << name;
        }
    }
}

// ---- The watchdog ----

TEST_F(SafetyTest, AnApplicationThatNeverCallsThePlatformEndsAtTheTimeout) {
    SKIP_UNDER_THREAD_SANITIZER();
    const ProcessResult run =
        Run("hL", {"--timeout", "1", "--report", "-", "--events", "events", "--dump-text", "text"});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_TRUE(run.out.starts_with("stop=timeout ")) << run.out;
    const auto events = SplitLines(ReadWholeFile(dir / "events"));
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(events[events.size() - 2].starts_with("0 timeout 1")) << events[events.size() - 2];
    EXPECT_EQ(events.back(), "0 end timeout heap-live-blocks=1 heap-live-bytes=100");
    EXPECT_TRUE(Contains(ReadWholeFile(dir / "text"), "HEIGHT 160"));  // its last screen stays
}

TEST_F(SafetyTest, TheBudgetCountsTimeWithoutCalls) {
    SKIP_UNDER_THREAD_SANITIZER();
    const ProcessResult run = Run("L", {"--budget", "200", "--report", "-", "--events", "events"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("stop=budget ")) << run.out;
    EXPECT_TRUE(Contains(ReadWholeFile(dir / "events"), "0 budget-spent\n"));
}

TEST_F(SafetyTest, WaitingForAKeyIsNotRunningWithoutCalls) {
    // The application waits inside RimGetMessage while the script is read;
    // a short timeout must not end it.
    const ProcessResult run = Run("hs", {"--timeout", "1", "--real-clock", "--report", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("stop=script-done ")) << run.out;
}

// ---- Outputs ----

TEST_F(SafetyTest, AnOutputThatCannotBeWrittenIsOneLineAndStatusOne) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (const char* option : {"--dump-text", "--dump-pixels", "--png", "--events", "--report", "--trace"}) {
        const ProcessResult run = Run("h", {option, "/dev/full"});
        EXPECT_EQ(run.status, 1) << option << ": " << run.err;
        const auto lines = SplitLines(run.err);
        ASSERT_EQ(lines.size(), 1u) << option << ": " << run.err;
        EXPECT_TRUE(lines[0].starts_with("rimsim: cannot write ")) << lines[0];
    }
}

TEST_F(SafetyTest, AnOutputFifoWithoutAReaderIsRefusedAtOnce) {
    const fs::path fifo = dir / "fifo";
    for (const char* option : {"--dump-text", "--dump-pixels", "--png", "--events", "--report", "--trace"}) {
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const ProcessResult run = Run("h", {option, fifo.string()});
        EXPECT_EQ(run.status, 1) << option << ": " << run.err;
        EXPECT_EQ(run.err, "rimsim: cannot write " + fifo.string() + ": a FIFO that no one reads\n") << option;
    }
}

TEST_F(SafetyTest, AnOutputFifoThatSomeoneReadsGetsItsContent) {
    const fs::path fifo = dir / "fifo";
    for (const char* option : {"--dump-text", "--trace"}) {
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const ProcessResult run = Run("h", {option, fifo.string()});
        EXPECT_EQ(run.status, 0) << option << ": " << run.err;
        std::string got;
        char buffer[4096];
        for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
        close(reader);
        EXPECT_TRUE(Contains(got, std::string(option) == "--trace" ? "app LcdGetConfig(" : "HEIGHT 160")) << got;
    }
}

// ---- The store ----

TEST_F(SafetyTest, AStoreFolderThatCannotBeUsedIsRefused) {
    WriteWholeFile(dir / "plain", "x");
    const struct {
        std::string Folder;
        const char* Says;
    } cases[] = {
        {"", "--store: the folder's name is empty"},
        {(dir / "plain").string(), "is not a folder"},
        {(dir / "plain" / "sub").string(), "cannot be made"},
    };
    for (const auto& c : cases) {
        const ProcessResult run =
            RunProgramIn({RIMSIM_PATH, "--frontend", "headless", "--store", c.Folder, "--keys", "h", TestApp}, dir, "");
        EXPECT_EQ(run.status, 1) << c.Folder;
        const auto lines = SplitLines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_TRUE(Contains(lines[0], c.Says)) << lines[0];
    }
}

TEST_F(SafetyTest, ASaveOverTheFileSizeLimitFailsVisiblyAndKeepsTheOldFile) {
    fs::create_directories(store);
    WriteWholeFile(store / "big.bas", "10 old\n");
    // The limit in the shell's blocks (512 or 1024 bytes): far below the 64 KiB
    // saved, far above the outputs. SIGXFSZ keeps its default action.
    const ProcessResult run = Run("W", {"--events", "events", "--report", "report"}, TestApp,
                                  {"/bin/sh", "-c", "ulimit -f 16 && exec \"$@\"", "sh"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(ReadWholeFile(dir / "events"), " save-failed \"big.bas\" over the host's file size limit\n"))
        << ReadWholeFile(dir / "events");
    EXPECT_EQ(ReadWholeFile(store / "big.bas"), "10 old\n");
    EXPECT_EQ(StoreEntries(), std::vector<std::string>{"big.bas"});  // no temporary file left
}

TEST_F(SafetyTest, ASaveWhenNoFileHandleIsFreeFailsVisibly) {
    const ProcessResult run = Run("H", {"--events", "events"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(ReadWholeFile(dir / "events"), " save-failed \"t.bas\" no file handle free\n"))
        << ReadWholeFile(dir / "events");
    EXPECT_TRUE(StoreEntries().empty());
}

TEST_F(SafetyTest, FilesThatAreNotRegularAreRefusedWithoutWaiting) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ProcessResult run = Run("h", {}, fifo.string());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(SplitLines(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, "not a regular file")) << run.err;
    run = Run("h", {}, dir.string());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "not a regular file")) << run.err;
    run = RunProgramIn(
        {RIMSIM_PATH, "--frontend", "headless", "--store", store.string(), "--script", fifo.string(), TestApp}, dir,
        "");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(SplitLines(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, "not a regular file")) << run.err;
}

// ---- Libraries that would run code as they are loaded ----

#ifndef MARIGOLD_SANITIZED
#define MARIGOLD_SANITIZED 0
#endif

TEST_F(SafetyTest, ALibraryWithAConstructorIsRefusedBeforeAnyOfItRuns) {
    if (MARIGOLD_SANITIZED) {
        GTEST_SKIP() << "a sanitized build's libraries register their globals from constructors, so its rimsim "
                        "lets initialisation code run";
    }
    const std::string library = std::string(TESTAPP_DIR) + "/TestAppConstructor.dll";
    const fs::path marker = dir / "marker";
    setenv("TESTAPP_MARKER", marker.c_str(), 1);
    // The marker works: loaded by the system alone, the constructor leaves it.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_TRUE(fs::exists(marker));
    fs::remove(marker);
    const ProcessResult run = Run("h", {}, library);
    unsetenv("TESTAPP_MARKER");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(SplitLines(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, "not a loadable ELF library: the library has initialisation code (DT_INIT_ARRAY)"))
        << run.err;
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
