// Runs a console session in-process over memory streams.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CommandLoop.h"

namespace marigold::test {

// Carries what a session wrote to its output and error streams, and its exit status, which stays
// -1 until RunConsole returns.
struct SessionResult {
    std::string out;
    std::string err;
    int status = -1;
};

inline SessionResult RunSessionInProcess(std::string input, const console::SessionOptions& options = {}) {
    input.reserve(input.size() + 1);  // fmemopen needs a buffer even for no bytes
    std::FILE* in = fmemopen(input.data(), input.size(), "r");
    char* outBytes = nullptr;
    char* errBytes = nullptr;
    std::size_t outSize = 0;
    std::size_t errSize = 0;
    // open_memstream owns and grows these buffers itself; the pointers and sizes only hold the
    // complete text once the stream is closed.
    std::FILE* out = open_memstream(&outBytes, &outSize);
    std::FILE* err = open_memstream(&errBytes, &errSize);
    SessionResult result;
    result.status = console::RunConsole(in, out, err, options);
    std::fclose(in);
    // Closing before the assigns flushes buffered bytes and fixes outBytes and outSize, so no
    // output is lost.
    std::fclose(out);
    std::fclose(err);
    result.out.assign(outBytes, outSize);
    result.err.assign(errBytes, errSize);
    // After closing, the caller owns the buffers and must free them.
    std::free(outBytes);
    std::free(errBytes);
    return result;
}

}  // namespace marigold::test
