// The core's view of a run (RunView.h): what a watching host reads at every
// line, held against what small programs print and do, and the same run
// watched and unwatched (quiet loop, native code) giving the same results.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramGenerator.h"
#include "Random.h"
#include "RunLoop.h"
#include "RunView.h"
#include "TestCore.h"

namespace marigold::test {
namespace {

// The view as one line: the line, the steps done, the variables that are not
// zero, the gosub stack (oldest first) and the open loops.
std::string Describe(const RunView& view) {
    std::ostringstream out;
    out << view.Line << " s" << view.Steps;
    for (char name = 'a'; name <= 'z'; ++name) {
        if (view.Variable(name) != 0) out << ' ' << name << '=' << view.Variable(name);
    }
    if (view.GosubCount > 0) {
        out << " gosub";
        for (int32_t i = 0; i < view.GosubCount; ++i) out << (i == 0 ? " " : ",") << view.GosubLines[i];
    }
    for (std::size_t i = 0; i < view.LoopCount; ++i) {
        const OpenLoop& loop = view.Loops[i];
        out << " for " << static_cast<char>(loop.Variable) << "<=" << loop.Limit << '+' << loop.Step << '@'
            << loop.ForLine;
    }
    return out.str();
}

// Writes down the view before every line and every output, and answers
// input and key from a script. It can raise the stop request at its n-th
// output, as Ctrl-C would during a print.
class ViewLogHost final : public Host {
public:
    ViewLogHost(const CoreState& core, bool watching) : Host(!watching), core_(core), watching_(watching) {}

    void PrintText(const char* text) override { Output(std::string("print ") + text); }
    void PrintNumber(int32_t value) override { Output("print " + std::to_string(value)); }
    void InputLine(char (&buffer)[InputBufferSize]) override {
        const std::string answer = inputs.empty() ? "" : inputs[nextInput_++ % inputs.size()];
        std::snprintf(buffer, sizeof buffer, "%s", answer.c_str());
        Output("input " + answer);
    }
    int32_t ReadKey() override {
        const int32_t key = keys.empty() ? 0 : keys[nextKey_++ % keys.size()];
        Output("key " + std::to_string(key));
        return key;
    }
    void Sound(int32_t value) override { Output("sound " + std::to_string(value)); }
    void Vibrate(int32_t value) override { Output("vibrate " + std::to_string(value)); }
    void Wait(int32_t value) override { Output("wait " + std::to_string(value)); }
    void BeforeStatement() override {
        if (!watching_) return;
        const RunView view = ViewRun(core_);
        // The view's own copies agree with the state they were read from.
        EXPECT_EQ(view.Line, core_.Run.CurrentLine);
        EXPECT_EQ(view.RandomState, core_.RandomState);
        views.push_back(Describe(view));
        randomStates.push_back(view.RandomState);
    }

    void StopAtOutput(volatile std::sig_atomic_t* request, int count) {
        stopRequest_ = request;
        stopAt_ = count;
    }

    std::vector<std::string> inputs;
    std::vector<int32_t> keys;
    std::vector<std::string> views;      // before each line, when watching
    std::vector<uint32_t> randomStates;  // likewise
    std::vector<std::string> outputs;    // every call but BeforeStatement

private:
    void Output(std::string what) {
        outputs.push_back(std::move(what));
        if (++calls_ == stopAt_ && stopRequest_ != nullptr) *stopRequest_ = 1;
    }

    const CoreState& core_;
    bool watching_;
    std::size_t nextInput_ = 0;
    std::size_t nextKey_ = 0;
    volatile std::sig_atomic_t* stopRequest_ = nullptr;
    int stopAt_ = 0;
    int calls_ = 0;
};

// Logs the view before every line and each output after it (indented).
class InterleavedHost final : public Host {
public:
    explicit InterleavedHost(const CoreState& core, std::vector<std::string> answers)
        : Host(false), core_(core), answers_(std::move(answers)) {}

    void PrintText(const char* text) override { log.push_back(std::string("  print ") + text); }
    void PrintNumber(int32_t value) override { log.push_back("  print " + std::to_string(value)); }
    void InputLine(char (&buffer)[InputBufferSize]) override {
        const std::string answer = next_ < answers_.size() ? answers_[next_++] : "";
        std::snprintf(buffer, sizeof buffer, "%s", answer.c_str());
        log.push_back("  input " + answer);
    }
    int32_t ReadKey() override { return 0; }
    void Sound(int32_t) override {}
    void Vibrate(int32_t) override {}
    void Wait(int32_t) override {}
    void BeforeStatement() override { log.push_back(Describe(ViewRun(core_))); }

    std::vector<std::string> log;

private:
    const CoreState& core_;
    std::vector<std::string> answers_;
    std::size_t next_ = 0;
};

// A watched run of `lines` in a core with a run cache (and native code in
// the suite built for it, which a watched run must not use): the views before
// every line, each output after the view of the line that made it, and the
// line and steps the run ended with.
std::vector<std::string> WatchedViews(const std::vector<std::string>& lines,
                                      const std::vector<std::string>& inputs = {}, uint64_t budget = 10000) {
    TestCore t(ConsoleRules(), true);
    t.Program(lines);
    t.core.StepBudget = budget;
    InterleavedHost host(t.core, inputs);
    RunProgram(t.core, host);
    const RunView after = ViewRun(t.core);
    host.log.push_back("end " + std::to_string(after.Line) + " s" + std::to_string(after.Steps));
    return host.log;
}

TEST(RunView, AtEveryLineOfSmallProgramsTheViewIsWhatTheProgramSees) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> inputs;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"assignments",
         {"10 a=5", "20 b=a+1", "30 print a*b", "40 a=0"},
         {},
         {"10 s0", "20 s1 a=5", "30 s2 a=5 b=6", "  print 30", "40 s3 a=5 b=6", "9999 s4 b=6", "end 0 s5"}},
        {"a loop prints its variable, the view holds it open until its next goes past the limit",
         {"10 for i=1 to 2", "20 print i", "30 next i", "40 print i"},
         {},
         {"10 s0", "20 s1 i=1 for i<=2+1@10", "  print 1", "30 s2 i=1 for i<=2+1@10", "20 s3 i=2 for i<=2+1@10",
          "  print 2", "30 s4 i=2 for i<=2+1@10", "40 s5 i=3", "  print 3", "9999 s6 i=3", "end 0 s7"}},
        {"nested loops by the line of their for",
         {"10 for j=1 to 1", "20 for b=5 to 5", "30 print j+b", "40 next b", "50 next j"},
         {},
         {"10 s0", "20 s1 j=1 for j<=1+1@10", "30 s2 b=5 j=1 for j<=1+1@10 for b<=5+1@20", "  print 6",
          "40 s3 b=5 j=1 for j<=1+1@10 for b<=5+1@20", "50 s4 b=6 j=1 for j<=1+1@10", "9999 s5 b=6 j=2", "end 0 s6"}},
        {"gosub stack oldest first, return takes it off",
         {"10 gosub 100", "20 print 20", "30 end", "100 gosub 200", "110 return", "200 print g", "210 return"},
         {},
         {"10 s0", "100 s1 gosub 10", "200 s2 gosub 10,100", "  print 0", "210 s3 gosub 10,100", "110 s4 gosub 10",
          "20 s5", "  print 20", "30 s6", "end 0 s7"}},
        {"input assigns after the wait",
         {"10 input a", "20 print a*2"},
         {"21"},
         {"10 s0", "  input 21", "20 s1 a=21", "  print 42", "9999 s2 a=21", "end 0 s3"}},
        {"a for reopened on a later line moves its loop",
         {"10 for i=1 to 5", "20 for i=7 to 7", "30 next i"},
         {},
         {"10 s0", "20 s1 i=1 for i<=5+1@10", "30 s2 i=7 for i<=7+1@20", "9999 s3 i=8", "end 0 s4"}},
        {"a run stopped by an error keeps the stack it had",
         {"10 gosub 20", "20 for k=1 to 3", "30 goto 99999"},
         {},
         {"10 s0", "20 s1 gosub 10", "30 s2 k=1 gosub 10 for k<=3+1@20", "end 30 s3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WatchedViews(c.lines, c.inputs), c.expected);
    }
}

TEST(RunView, TheStepsStopAtTheBudget) {
    // Five lines run; the end names where the walk would have gone on.
    EXPECT_EQ(WatchedViews({"10 a=a+1", "20 goto 10"}, {}, 5),
              (std::vector<std::string>{"10 s0", "20 s1 a=1", "10 s2 a=1", "20 s3 a=2", "10 s4 a=2", "end 11 s5"}));
}

TEST(RunView, TheRandomStateIsTheGeneratorsAfterEachDraw) {
    TestCore t(ConsoleRules(), true);
    t.Program({"10 for i=1 to 4", "20 x=rnd(100)", "30 print x", "40 next i"});
    RandomSeed(t.core, 12345);
    ViewLogHost host(t.core, true);
    t.core.StepBudget = 1000;
    RunProgram(t.core, host);
    // Step a generator of its own alongside: the state changes at line 30's
    // view (after line 20 drew) and nowhere else, and the printed value is
    // the draw's result.
    TestCore reference;
    RandomSeed(reference.core, 12345);
    std::size_t printed = 0;
    for (std::size_t i = 0; i < host.views.size(); ++i) {
        if (host.views[i].rfind("30 ", 0) == 0) {
            const int32_t draw = RandomNext(reference.core);
            ASSERT_LT(printed, host.outputs.size());
            EXPECT_EQ(host.outputs[printed++], "print " + std::to_string(RandomResult(draw, 100)));
        }
        EXPECT_EQ(host.randomStates[i], reference.core.RandomState) << host.views[i];
    }
    EXPECT_EQ(printed, 4U);
}

// What a run leaves for a front end to see, with the calls it made.
std::string Outcome(const TestCore& t, const ViewLogHost& host) {
    const RunView view = ViewRun(t.core);
    std::ostringstream out;
    out << "stop " << static_cast<int>(t.core.Run.Stop) << " line " << view.Line;
    // Native code without a budget counts no lines, and says so.
    if (view.StepsCounted) out << " steps " << view.Steps;
    out << " random " << view.RandomState << " gosub";
    for (int32_t i = 0; i < view.GosubCount; ++i) out << ' ' << view.GosubLines[i];
    out << "\nvariables";
    for (std::size_t v = 0; v < VariableCount; ++v) {
        if (t.core.Run.Variables[v] != 0) out << ' ' << v << '=' << t.core.Run.Variables[v];
    }
    out << "\ncalls\n";
    for (const std::string& call : host.outputs) out << call << '\n';
    return out.str();
}

struct Ways {
    uint64_t budget = 0;   // 0: none
    int stopAtOutput = 0;  // 0: never
};

// The same program run watched (general loop, the host called before every
// line) and unwatched (the quiet loop, and native code where the suite has
// it), and without a run cache: the same output, variables and steps.
void ExpectWatchedRunsAsUnwatched(const std::vector<std::string>& lines, Ways ways) {
    std::string outcomes[3];
    uint64_t watchedLines = 0;
    bool uncounted = false;
    for (int way = 0; way < 3; ++way) {
        const bool watching = way == 0;
        TestCore t(ConsoleRules(), way != 2);
        t.Program(lines);
        t.core.StepBudget = ways.budget;
        volatile std::sig_atomic_t stop = 0;
        t.core.StopRequest = &stop;
        ViewLogHost host(t.core, watching);
        host.inputs = {"3", "-7", "a+1"};
        host.keys = {65, 0, -1};
        host.StopAtOutput(&stop, ways.stopAtOutput);
        RunProgram(t.core, host);
        outcomes[way] = Outcome(t, host);
        if (!t.core.Run.StepsCounted) {
            EXPECT_EQ(ways.budget, 0U) << "only native code without a budget leaves lines uncounted";
            EXPECT_EQ(way, 1) << "only the quiet way runs native code";
            uncounted = true;
        }
        if (watching) watchedLines = host.views.size();
        t.core.StopRequest = nullptr;
    }
    // Every executed line was seen once (a budget spent before a line ran
    // counts that line in neither).
    EXPECT_NE(outcomes[0].find(" steps " + std::to_string(watchedLines) + " "), std::string::npos)
        << outcomes[0] << " after " << watchedLines << " views";
    if (uncounted) {  // then compared without the steps
        for (std::string& outcome : outcomes) {
            const auto at = outcome.find(" steps ");
            if (at != std::string::npos) outcome.erase(at, outcome.find(" random ") - at);
        }
    }
    std::ostringstream program;
    for (const std::string& line : lines) program << line << '\n';
    EXPECT_EQ(outcomes[0], outcomes[1]) << "watched vs quiet of\n" << program.str();
    EXPECT_EQ(outcomes[0], outcomes[2]) << "watched vs plain of\n" << program.str();
}

TEST(RunView, WatchedAndUnwatchedRunsGiveTheSameResults) {
    const std::vector<std::vector<std::string>> programs = {
        {"10 for i=1 to 1000", "20 s=s+i*i", "30 next i", "40 print s"},
        {"10 n=0", "20 n=n+1", "30 if n<500 then 20", "40 print n"},
        {"10 for i=1 to 50", "20 gosub 100", "30 next i", "40 end", "100 t=t+(i-(i/7)*7)", "110 return"},
        {"10 input a", "20 key k", "30 for j=1 to a", "40 print j", "50 next j", "60 print k"},
        {"10 x=rnd(6)", "20 y=y+x", "30 c=c+1", "40 if c<200 then 10", "50 print y"},
    };
    for (const auto& program : programs) {
        ExpectWatchedRunsAsUnwatched(program, {0, 0});  // no budget at all
        ExpectWatchedRunsAsUnwatched(program, {100000, 0});
        ExpectWatchedRunsAsUnwatched(program, {7, 0});       // the budget runs out
        ExpectWatchedRunsAsUnwatched(program, {1000, 0});    // in the middle of the loops
        ExpectWatchedRunsAsUnwatched(program, {100000, 1});  // Ctrl-C at the first output
    }
}

TEST(RunView, GeneratedProgramsRunAlikeWatchedAndUnwatched) {
    ProgramGenerator generator(2912);
    for (int i = 0; i < 300; ++i) {
        const std::vector<std::string> program = i % 2 == 0 ? generator.Program() : generator.LoopProgram();
        ExpectWatchedRunsAsUnwatched(program, {5000, 0});
        ExpectWatchedRunsAsUnwatched(program, {static_cast<uint64_t>(1 + i % 40), 0});
        ExpectWatchedRunsAsUnwatched(program, {5000, 1 + i % 3});
        if (HasFailure()) return;
    }
}

// A stop requested while the host holds a line (a debugger's pause) ends the
// run before that line when the host says it pauses; a host that does not
// pause (the handheld's yield) has the line run first, as always.
class StopAtLineHost final : public Host {
public:
    StopAtLineHost(CoreState& core, bool pauses, int32_t stopAt) : Host(false, pauses), core_(core), stopAt_(stopAt) {}
    void PrintText(const char*) override {}
    void PrintNumber(int32_t value) override { printed.push_back(value); }
    void InputLine(char (&buffer)[InputBufferSize]) override { buffer[0] = '\0'; }
    int32_t ReadKey() override { return 0; }
    void Sound(int32_t) override {}
    void Vibrate(int32_t) override {}
    void Wait(int32_t) override {}
    void BeforeStatement() override {
        assigns.push_back(core_.Run.Assigns);
        if (core_.Run.CurrentLine == stopAt_) stop = 1;
    }

    volatile std::sig_atomic_t stop = 0;
    std::vector<int32_t> printed;
    std::vector<uint8_t> assigns;

private:
    CoreState& core_;
    int32_t stopAt_;
};

TEST(RunView, AStopDuringAPauseEndsTheRunBeforeTheLineHeld) {
    for (const bool pauses : {true, false}) {
        TestCore t;
        t.Program({"10 print 1", "20 print 2", "30 print 3"});
        StopAtLineHost host(t.core, pauses, 20);
        t.core.StopRequest = &host.stop;
        EXPECT_EQ(RunProgram(t.core, host), RunEnd::Interrupted);
        const RunView view = ViewRun(t.core);
        EXPECT_EQ(view.Line, pauses ? 20 : 21) << pauses;  // the walk goes on from 21 to 30
        EXPECT_EQ(view.Steps, pauses ? 1u : 2u) << pauses;
        EXPECT_EQ(host.printed, pauses ? std::vector<int32_t>{1} : (std::vector<int32_t>{1, 2})) << pauses;
    }
}

TEST(RunView, TheVariableALineAssigns) {
    TestCore t;
    t.Program({"10 a=1", "20 for i=1 to 1", "30 next i", "40 r=rnd 6", "50 input q", "60 key k", "70 print a",
               "80 goto 90", "90 rem"});
    StopAtLineHost host(t.core, false, -1);
    EXPECT_EQ(RunProgram(t.core, host), RunEnd::Ended);
    const std::vector<uint8_t> expected{'a', 'i', 'i', 'r', 'q', 'k', 0, 0, 0, 0};  // the last: the end sentinel
    EXPECT_EQ(host.assigns, expected);
}

}  // namespace
}  // namespace marigold::test
