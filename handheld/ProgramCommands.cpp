// The program and its files on the handheld: list, files, load, save, delete.
//
// File names sit at a fixed place of the command line. A command without a
// name there (a line that ends before it) does nothing: the bytes beyond the
// line's end are left over from earlier lines and name nothing.
#include "ProgramCommands.h"

#include <cstring>

#include "ProgramStore.h"
#include "TextScreen.h"

namespace marigold::handheld {
namespace {

constexpr const char* ProgramPattern = "*.bas";
constexpr int32_t FileOpenMode = 256;
constexpr int32_t FilesLineLimit = 63;

// The name at `offset` of the command line, or null when the line ends before it.
const char* NameAt(const Application& app, std::size_t offset) {
    if (std::strlen(app.Core.LineBuffer) <= offset) return nullptr;
    return app.Core.LineBuffer + offset;
}

std::size_t DecimalLength(int32_t value) {
    std::size_t length = 1;
    for (; value >= 10; value /= 10) ++length;
    return length;
}

int32_t Length(std::size_t length) { return static_cast<int32_t>(length); }

// One program line in the file format; written whole even when it does not
// fit FormatBuffer, since a cut line would lose the line feed between lines.
void WriteLine(Application& app, RimDescriptor descriptor, int32_t line, const char* text) {
    const std::size_t textLength = std::strlen(text);
    const std::size_t needed = DecimalLength(line) + 1 + textLength + 1;
    if (needed < FormatBufferSize) {
        RimSprintf(app.FormatBuffer, Length(FormatBufferSize), ProgramLineFormat, static_cast<int>(line), text);
        DbFileWrite(descriptor, app.FormatBuffer, Length(std::strlen(app.FormatBuffer)));
        return;
    }
    RimSprintf(app.FormatBuffer, Length(FormatBufferSize), "%d ", static_cast<int>(line));
    DbFileWrite(descriptor, app.FormatBuffer, Length(std::strlen(app.FormatBuffer)));
    DbFileWrite(descriptor, text, Length(textLength));
    DbFileWrite(descriptor, "\n", 1);
}

}  // namespace

void ListProgram(Application& app) {
    for (int32_t line = 0; line <= LastLine; ++line) {
        if (const char* text = SlotText(app.Core, line)) {
            RimSprintf(app.FormatBuffer, Length(FormatBufferSize), " %d %s\n", static_cast<int>(line), text);
            PrintLine(app.Screen, app.FormatBuffer);
            RimTaskYield();
        }
        if (RimPeekMessage() == 1) {
            // The message waits in the queue; take it, so that a key pressed
            // to stop the listing (Escape above all) is not read as a command.
            RimGetMessage(&app.Screen.Message);
            return;
        }
    }
}

void ListFiles(Application& app) {
    for (RimHandle handle = DbFindNext(-1, ProgramPattern); handle >= 0; handle = DbFindNext(handle, ProgramPattern)) {
        const int32_t size = DbSize(handle, 1);
        const char* name = DbName(handle);
        RimSprintf(app.FormatBuffer, FilesLineLimit, "%5d %s", static_cast<int>(size), name != nullptr ? name : "");
        PrintLine(app.Screen, app.FormatBuffer);
    }
}

void LoadProgram(Application& app) {
    const char* name = NameAt(app, LoadNameOffset);
    if (name == nullptr) return;
    const RimHandle handle = DbGetHandle(name);  // the name is used up: reading overwrites LineBuffer
    if (handle < 0) return;
    const RimDescriptor descriptor = DbFileOpen(handle, FileOpenMode);
    if (descriptor < 0) return;

    char* buffer = app.Core.LineBuffer;
    std::size_t position = 0;  // where the next byte goes; at most MaxLineLength
    bool overlong = false;     // the current line did not fit: it is left out whole
    for (int32_t bytesRead = 0; bytesRead < DbSize(handle, 1); ++bytesRead) {
        DbFileRead(descriptor, buffer + position, 1);
        const char byte = buffer[position];
        if (byte == '\n') {
            buffer[position] = '\0';
            position = 0;
            if (!overlong) StoreLine(app.Core);
            overlong = false;
        } else if (byte == '\r') {
            // dropped: the next byte overwrites it
        } else if (position < MaxLineLength) {
            ++position;
        } else {
            overlong = true;  // the byte at MaxLineLength is overwritten by the next one
        }
    }
    DbFileClose(descriptor, 1);
}

void SaveProgram(Application& app) {
    const char* name = NameAt(app, SaveNameOffset);
    if (name == nullptr) return;
    const RimHandle handle = DbGetHandle(name);
    const RimDescriptor descriptor = DbFileOpen(handle, FileOpenMode);
    if (descriptor < 0) {
        // Nothing can be written. The close still ends the save, so that the
        // device can tell the person of a save it could not begin (a store
        // with no file handle free) as of any other failed save.
        DbFileClose(descriptor, 1);
        return;
    }
    ForEachLine(app.Core,
                [&app, descriptor](int32_t line, const char* text) { WriteLine(app, descriptor, line, text); });
    // The close stores the program, or fails and keeps the old file. As on the
    // device, its result is not tested here and nothing is shown: the device
    // reports a failed save to the person itself (the simulator's status line
    // and event log), so the application's calls stay the same either way.
    DbFileClose(descriptor, 1);
}

void DeleteFile(Application& app) {
    const char* name = NameAt(app, DeleteNameOffset);
    if (name == nullptr) return;
    if (DbDelete(name) == 0) PrintLine(app.Screen, "OK");
}

}  // namespace marigold::handheld
