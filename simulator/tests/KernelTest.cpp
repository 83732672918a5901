// The kernel operations as an application calls them: messages, heap
// account, clock, speaker and alert, text formatting, display configuration,
// tasks and their end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "Device.h"
#include "RimOs.h"
#include "TestFiles.h"

namespace rimsim {
namespace {

class KernelTest : public ::testing::Test {
protected:
    void TearDown() override { device.reset(); }
    // Whatever options are passed, the store folder and the virtual clock are set here. The Rim*
    // and Lcd* calls in these tests take no device and act on the device made here.
    Device& Make(DeviceOptions options = {}) {
        options.StoreFolder = folder.Path();
        options.VirtualClock = true;
        device = std::make_unique<Device>(options);
        return *device;
    }
    marigold::test::ScratchDir folder{"rimsim-kernel"};
    std::unique_ptr<Device> device;
};

// Data[3] gets a value that is not zero, so a test can see that words past Code are carried
// through.
MessageRecord Message(int32_t device, int32_t event, int32_t code) {
    MessageRecord m{};
    m.Device = device;
    m.Event = event;
    m.Code = code;
    m.Data[3] = 77;
    return m;
}

TEST_F(KernelTest, MessagesArriveInOrderWithAllSevenWords) {
    Device& d = Make();
    d.PostKey('a');
    d.Post(Message(5, 0x300, -2));
    d.PostKey(13);
    MessageRecord m{};
    // Messages come out in posting order: the key, then the posted record, then the second key.
    RimGetMessage(&m);
    EXPECT_EQ(m.Device, RIM_DEVICE_KEYBOARD);
    EXPECT_EQ(m.Event, RIM_EVENT_KEY_DOWN);
    EXPECT_EQ(m.Code, 'a');
    RimGetMessage(&m);
    EXPECT_EQ(m.Device, 5);
    EXPECT_EQ(m.Event, 0x300);
    EXPECT_EQ(m.Code, -2);
    EXPECT_EQ(m.Data[3], 77);
    RimGetMessage(&m);
    EXPECT_EQ(m.Code, 13);
}

TEST_F(KernelTest, PeekTellsWhetherAMessageWaitsAndLeavesItThere) {
    Device& d = Make();
    EXPECT_EQ(RimPeekMessage(), 0);
    d.PostKey('x');
    EXPECT_EQ(RimPeekMessage(), 1);
    EXPECT_EQ(RimPeekMessage(), 1);
    MessageRecord m{};
    RimGetMessage(&m);
    EXPECT_EQ(m.Code, 'x');
    EXPECT_EQ(RimPeekMessage(), 0);
}

TEST_F(KernelTest, GetMessageWaitsForTheNextMessage) {
    Device& d = Make();
    std::atomic<bool> got{false};
    // The reader blocks inside RimGetMessage until the main thread posts; the join makes `got`
    // final before it is checked.
    std::thread reader([&] {
        MessageRecord m{};
        RimGetMessage(&m);
        got = m.Code == 'k';
    });
    d.PostKey('k');
    reader.join();
    EXPECT_TRUE(got);
}

TEST_F(KernelTest, HeapKeepsAnAccountOfLiveBlocksAndBytes) {
    Device& d = Make();
    void* a = RimMalloc(11);  // a ten-character program line and its zero
    void* b = RimMalloc(40000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::memset(b, 0, 40000);
    EXPECT_EQ(d.Heap().LiveBlocks, 2u);
    // 11 + 40000 = 40011 bytes in two live blocks.
    EXPECT_EQ(d.Heap().LiveBytes, 40011u);
    // Describes a pointer 5 bytes into the second block returned.
    EXPECT_EQ(d.Describe(static_cast<char*>(b) + 5), "@2+5");
    RimFree(a);
    RimFree(b);
    // Freeing null counts as neither a free nor a refusal, so Frees stays at 2.
    RimFree(nullptr);
    const HeapAccount heap = d.Heap();
    EXPECT_EQ(heap.LiveBlocks, 0u);
    EXPECT_EQ(heap.LiveBytes, 0u);
    EXPECT_EQ(heap.PeakBytes, 40011u);
    EXPECT_EQ(heap.Allocations, 2u);
    EXPECT_EQ(heap.Frees, 2u);
}

TEST_F(KernelTest, FreeingABlockTheHeapNeverGaveIsRefusedWithoutHarm) {
    Device& d = Make();
    int local = 0;
    void* block = RimMalloc(4);
    RimFree(&local);
    RimFree(static_cast<char*>(block) + 1);
    RimFree(block);
    RimFree(block);  // twice
    // The stack address, the pointer into the block and the second free of the block are refused.
    // Only the first free of the block succeeds.
    EXPECT_EQ(d.Heap().RefusedFrees, 3u);
    EXPECT_EQ(d.Heap().LiveBlocks, 0u);
}

TEST_F(KernelTest, TheHeapRefusesBeyondItsLimit) {
    DeviceOptions options;
    options.HeapLimit = 1000;
    Device& d = Make(options);
    void* a = RimMalloc(600);
    // 600 + 600 exceeds the 1000-byte limit, so the second block is refused. The first block fits.
    EXPECT_EQ(RimMalloc(600), nullptr);
    RimFree(a);
    EXPECT_EQ(d.Heap().LiveBytes, 0u);
}

TEST_F(KernelTest, TheVirtualClockAdvancesOnlyBySleeping) {
    DeviceOptions options;
    options.StartTicks = 1000;
    Make(options);
    EXPECT_EQ(RimGetTicks(), 1000u);
    RimSleep(250);
    EXPECT_EQ(RimGetTicks(), 1250u);
    // Negative and zero sleeps leave the clock where it was.
    RimSleep(-5);
    RimSleep(0);
    EXPECT_EQ(RimGetTicks(), 1250u);
}

TEST_F(KernelTest, SpeakerAndAlertAreRecordedWithTheirExactArguments) {
    Device& d = Make();
    const uint8_t alert[9] = {0x32, 0x01, 0x01, 0x01, 0xff, 0x01, 0x02, 0x02, 0x00};
    RimSpeakerBeep(-5, 50, 50, 100);
    RimSleep(20);
    RimTestAlert(1, alert);
    const auto events = d.Events();
    ASSERT_EQ(events.size(), 2u);
    // Each event starts with the tick it happened at: the beep at 0, and the alert at 20 after the
    // sleep. The alert bytes are listed in hex.
    EXPECT_EQ(events[0], "0 beep -5 50 50 100");
    EXPECT_EQ(events[1], "20 alert 1 {32 01 01 01 ff 01 02 02 00}");
}

TEST_F(KernelTest, SprintfIsBoundedByTheLimit) {
    Make();
    char text[16];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(RimSprintf(text, 64, "%d", -7), 2);
    EXPECT_STREQ(text, "-7");
    // The limit includes the terminating zero: 4 lets 3 digits through, returns 3 and leaves
    // text[4] untouched.
    EXPECT_EQ(RimSprintf(text, 4, "%d", 123456), 3);
    EXPECT_STREQ(text, "123");
    EXPECT_EQ(text[4], '#');
    EXPECT_EQ(RimSprintf(text, 64, "%5d %s", 7, "a.bas"), 11);
    EXPECT_STREQ(text, "    7 a.bas");
    text[0] = 'q';
    // A zero limit writes nothing, not even a terminator.
    EXPECT_EQ(RimSprintf(text, 0, "%d", 5), 0);
    EXPECT_EQ(text[0], 'q');
}

TEST_F(KernelTest, StrtolIsTheCLibrarysOwn) {
    Make();
    char* end = nullptr;
    const char text[] = "0x1fz";
    // Base 0 reads "0x" as hex, so "1f" gives 31, and parsing stops at 'z', 4 characters in. "017"
    // is read as octal, giving 15.
    EXPECT_EQ(strtol(text, &end, 0), 31);
    EXPECT_EQ(end, text + 4);
    EXPECT_EQ(strtol("017", nullptr, 0), 15);
}

TEST_F(KernelTest, DisplayConfigCarriesTheHeightAtByteSix) {
    DeviceOptions options;
    options.Height = 100;
    Make(options);
    DisplayConfig config;
    // Filling with 0xaa first shows that both byte 6 and byte 7 were written.
    std::memset(&config, 0xaa, sizeof config);
    LcdGetConfig(&config);
    uint8_t bytes[sizeof config];
    std::memcpy(bytes, &config, sizeof config);
    EXPECT_EQ(bytes[6], 100);
    EXPECT_EQ(bytes[7], 0);
}

TEST_F(KernelTest, DrawingBecomesVisibleOnRefreshAndWhenWaiting) {
    Device& d = Make();
    static const uint8_t glyphs[4] = {0x3f, 0x3f, 0x3f, 0x3f};
    static const uint16_t offsets[2] = {0, 4};
    const FontRecord font = {0, 'X', 'X', 6, 6, 4, glyphs, offsets};
    LcdReplaceFont(2, &font);
    LcdSetCurrentFont(2);
    LcdPutStringXY(0, 154, "X", -1, 0);
    // Drawing alone is not visible; only LcdForceRefresh copies it out.
    EXPECT_EQ(d.VisiblePixels()[154 * 160], 0);
    LcdForceRefresh();
    EXPECT_EQ(d.VisiblePixels()[154 * 160], 1);
    LcdScroll(6);
    // The scroll is not shown yet. Sleeping shows it, with row 154 now blank and the glyph at row
    // 148.
    EXPECT_EQ(d.VisiblePixels()[154 * 160], 1);
    RimSleep(1);
    EXPECT_EQ(d.VisiblePixels()[154 * 160], 0);
    EXPECT_EQ(d.VisiblePixels()[148 * 160], 1);
}

TEST_F(KernelTest, ARefreshWithNothingDrawnSinceShowsNoNewFrameAndWakesNoOne) {
    Device& d = Make();
    LcdPutStringXY(0, 154, "X", -1, 0);
    const uint64_t frames = d.FrameCount();
    const uint64_t changes = d.ChangeCount();
    LcdForceRefresh();
    // Only the first refresh after drawing counts as a frame. The later refreshes and the yield
    // add none until the scroll draws again. None of them advance ChangeCount.
    EXPECT_EQ(d.FrameCount(), frames + 1);
    LcdForceRefresh();
    RimTaskYield();
    LcdForceRefresh();
    EXPECT_EQ(d.FrameCount(), frames + 1);
    LcdScroll(1);
    LcdForceRefresh();
    EXPECT_EQ(d.FrameCount(), frames + 2);
    EXPECT_EQ(d.ChangeCount(), changes);
}

// ---- Tasks ----

TEST(CallCountTest, CountsOnAcrossTheLowWord) {
    std::mutex lock;
    // Starting at 0xfffffffe, the second Add reaches 0x100000000, so the count must carry past 32
    // bits. The third start checks a carry that already has a high part.
    for (const uint64_t start : {uint64_t{0}, uint64_t{0xfffffffe}, uint64_t{0x1fffffffe}}) {
        CallCount count(start);
        EXPECT_EQ(count.Add(lock), start + 1);
        EXPECT_EQ(count.Add(lock), start + 2);
        EXPECT_EQ(count.Add(lock), start + 3);
        EXPECT_EQ(count.Read(), start + 3);
    }
}

// Shared between the task's routines and the test thread, so both are atomic.
std::atomic<int> Depth{0};
std::atomic<bool> WentOn{false};

// From depth 10 down to 0 the calls raise Depth 11 times. The task ends inside the depth-0 call.
void EndsFromDeepInside(int depth) {
    if (depth < 0) {
        return;
    }
    ++Depth;
    if (depth > 0) {
        EndsFromDeepInside(depth - 1);
        WentOn = true;  // never reached: the task ends below without returning
        return;
    }
    RimTerminateThread();
}

void TerminatingRoutine() {
    // Yields once before going deep, so ending works after the task has given up control.
    RimTaskYield();
    EndsFromDeepInside(10);
    WentOn = true;
}

// A routine that simply returns ends its task as TaskEnd::Returned.
void ReturningRoutine() {}

// Ending a task goes back to the task's start without unwinding (the frames of
// a PE library carry no unwind tables the host knows): nothing after the call
// runs, and the task ends as terminated.
TEST_F(KernelTest, TerminateThreadEndsTheTaskFromDeepInsideWithoutReturning) {
    Device& d = Make();
    Depth = 0;
    WentOn = false;
    EXPECT_EQ(d.RunEntry(&TerminatingRoutine), TaskEnd::Terminated);
    EXPECT_EQ(Depth, 11);
    EXPECT_FALSE(WentOn);
    EXPECT_EQ(d.RunEntry(&ReturningRoutine), TaskEnd::Returned);
}

#if defined(__i386__)
// Calls routine(argument) with the stack misaligned by `misalignment` bytes
// (4, 8 or 12) from the 16 the host's code assumes, as code that keeps only
// 4-byte alignment may call.
extern "C" void CallOnMisalignedStack(void (*routine)(void*), void* argument, uint32_t misalignment);
// Saves %ebp and loads the routine and its argument. It rounds %esp down to 16, subtracts the
// misalignment, then 12 more. The push of the argument adds 4, so 12 + 4 = 16 leaves only the
// misalignment off. %esp is restored from %ebp after the call.
asm(R"(
    .text
    .globl CallOnMisalignedStack
    .type CallOnMisalignedStack, @function
CallOnMisalignedStack:
    push %ebp
    mov %esp, %ebp
    mov 8(%ebp), %eax
    mov 12(%ebp), %ecx
    and $-16, %esp
    sub 16(%ebp), %esp
    sub $12, %esp
    push %ecx
    call *%eax
    mov %ebp, %esp
    pop %ebp
    ret
    .size CallOnMisalignedStack, .-CallOnMisalignedStack
)");

// Calls EnterCall directly, bypassing an entry point, so nothing realigns the stack and the device
// counts one misaligned call.
[[maybe_unused]] void EnterCallWithoutEntryPoint(void* device) { static_cast<Device*>(device)->EnterCall(); }

[[maybe_unused]] void TicksThroughTheEntryPoint(void*) { RimGetTicks(); }

// Formatting with mixed arguments checks that the realigned entry point still reads its variable
// arguments correctly.
[[maybe_unused]] void FormatThroughTheEntryPoint(void* out) {
    RimSprintf(static_cast<char*>(out), 32, "%d %s|%5d", 10, "print 1", -7);
}

// The device notices host code running on a misaligned stack, and the entry
// points realign it: reached from a misaligned stack, they run aligned.
TEST_F(KernelTest, EntryPointsRealignAStackThatIsOnly4ByteAligned) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "instrumented frames realign themselves, so the device cannot notice a misaligned stack";
#else
    Device& d = Make();
    for (const uint32_t misalignment : {4u, 8u, 12u}) {
        const uint64_t before = d.MisalignedCalls();
        // Only the direct call adds to the count; the two calls through entry points must leave it
        // unchanged.
        CallOnMisalignedStack(&EnterCallWithoutEntryPoint, &d, misalignment);
        EXPECT_EQ(d.MisalignedCalls(), before + 1) << misalignment;
        CallOnMisalignedStack(&TicksThroughTheEntryPoint, nullptr, misalignment);
        char text[32] = {};
        CallOnMisalignedStack(&FormatThroughTheEntryPoint, text, misalignment);
        EXPECT_STREQ(text, "10 print 1|   -7");
        EXPECT_EQ(d.MisalignedCalls(), before + 1) << misalignment;
    }
#endif
}
#endif

// Blocks in RimGetMessage forever, so only a shutdown ends it.
void Waiting() {
    MessageRecord m{};
    for (;;) {
        RimGetMessage(&m);
    }
}

// Each yield is a call, so only the step budget ends this loop.
void Spinning() {
    for (;;) {
        RimTaskYield();
    }
}

// Registers the routine as the application's thread on the current device, for StartApplication(0)
// to run.
void Registering(void (*routine)(void)) {
    Registration registration;
    registration.Name = "T";
    registration.Thread = routine;
    Device::Current()->Register(registration);
}

// ChangeCount is read before reaping, so a change between the reap and the wait wakes the wait at
// once instead of being missed.
TaskEnd WaitForEnd(Device& d) {
    for (;;) {
        const uint64_t seen = d.ChangeCount();
        const TaskEnd end = d.ReapApplication();
        if (end != TaskEnd::Running) {
            return end;
        }
        d.WaitForChange(seen, 1000);
    }
}

TEST_F(KernelTest, TheStepBudgetEndsAnEndlessApplication) {
    DeviceOptions options;
    options.StepBudget = 500;
    Device& d = Make(options);
    Registering(&Spinning);
    ASSERT_TRUE(d.StartApplication(0));
    EXPECT_FALSE(d.StartApplication(0));  // one application at a time
    EXPECT_EQ(WaitForEnd(d), TaskEnd::Budget);
    // The application ends on the call after the 500 allowed, so 501 calls are counted.
    EXPECT_EQ(d.Calls(), 501u);
    EXPECT_FALSE(d.ApplicationRunning());
}

TEST_F(KernelTest, ShutdownEndsAWaitingApplication) {
    Device& d = Make();
    Registering(&Waiting);
    ASSERT_TRUE(d.StartApplication(0));
    // Waits until the application sits idle in RimGetMessage, so the shutdown ends a waiting task.
    while (!d.ApplicationIdle()) {
        d.WaitForChange(d.ChangeCount(), 100);
    }
    d.Shutdown();
    EXPECT_EQ(d.ReapApplication(), TaskEnd::Shutdown);
}

TEST_F(KernelTest, MessagesPostedAfterCallsArriveWhileTheApplicationIsBusy) {
    Device& d = Make();
    Registering(&Waiting);
    ASSERT_TRUE(d.StartApplication(0));
    while (!d.ApplicationIdle()) {
        d.WaitForChange(d.ChangeCount(), 100);
    }
    d.PostAfterCalls(1000, Message(2, 0x201, 'z'));
    // The application waits before 1000 calls: the message goes at once.
    while (d.PendingMessages() != 0 || !d.ApplicationIdle()) {
        d.WaitForChange(d.ChangeCount(), 100);
    }
    d.Shutdown();
    EXPECT_EQ(d.ReapApplication(), TaskEnd::Shutdown);
}

}  // namespace
}  // namespace rimsim
