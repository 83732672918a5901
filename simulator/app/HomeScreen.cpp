// The home screen: the registered applications' icons and names, the
// selection, and starting the chosen one.
#include "HomeScreen.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "MiniFont.h"

namespace rimsim {

namespace {

// Font slot 0: Draw puts the built-in mini font there and makes it current before writing any
// text.
constexpr int32_t HomeFont = 0;
// Equals the mini font's 6-pixel cell height in MiniFontRecord, so one text row is one font row.
constexpr int RowHeight = 6;
constexpr int EntryRows = 3;  // an entry is three text rows: room for the 16-pixel icon

const FontRecord MiniFontRecord = {0, MiniFontFirst,          MiniFontLast,          6, 6,
                                   4, MiniFontColumns.data(), MiniFontOffsets.data()};

// Each char is cast to unsigned char before toupper, because a byte above 0x7f held in a signed
// char would be negative. Characters that are not letters pass through unchanged.
std::string Upper(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

// Pixels are only ever set here, so the crossed box relies on the blank display that Draw makes
// first.
void DrawIcon(Display& display, int x, int y, const IconDescriptor* icon) {
    if (icon == nullptr || icon->Format != 1 || icon->Width != 16 || icon->Height != 16 || icon->Bitmap == nullptr) {
        // Each i sets one pixel on each of the four edges and one on each diagonal; the corners
        // are set more than once.
        for (int i = 0; i < 16; ++i) {
            display.SetPixel(x + i, y, true);
            display.SetPixel(x + i, y + 15, true);
            display.SetPixel(x, y + i, true);
            display.SetPixel(x + 15, y + i, true);
            display.SetPixel(x + i, y + i, true);
            display.SetPixel(x + 15 - i, y + i, true);
        }
        return;
    }
    for (int row = 0; row < 16; ++row) {
        // Low byte first. For row 2, bytes 4 and 5 give bits = b4 | b5 << 8, so bit 0 of byte 5
        // becomes column 8.
        const unsigned bits = icon->Bitmap[2 * row] | (static_cast<unsigned>(icon->Bitmap[2 * row + 1]) << 8);
        for (int column = 0; column < 16; ++column) {
            // Clear bits are written too, so the icon fully replaces whatever was under it.
            display.SetPixel(x + column, y + row, ((bits >> column) & 1u) != 0);
        }
    }
}

void HomeScreen::Draw() {
    const auto registrations = device_.Registrations();
    // The list can shrink between draws. With 3 registrations a selection of 4 becomes 2; with
    // none it stays 0.
    selected_ = registrations.empty() ? 0 : std::min(selected_, registrations.size() - 1);
    device_.WithDisplay([&](Display& display) {
        // A blank display of the same height drops whatever the last application drew.
        display = Display(display.Height());
        display.ReplaceFont(HomeFont, &MiniFontRecord);
        display.SetCurrentFont(HomeFont);
        // Text sits on the text rows that the application's own output uses
        // (counted from the bottom), so the screen reads back as text.
        const int top = display.Height() % RowHeight;
        // With a height of 160, top is 160 % 6 = 4, so HOME fills rows 4 to 9.
        display.PutString(0, top, "HOME", -1, LCD_MODE_NORMAL);
        if (registrations.empty()) {
            display.PutString(0, top + 2 * RowHeight, "NO APPLICATIONS", -1, LCD_MODE_NORMAL);
        }
        for (std::size_t i = 0; i < registrations.size(); ++i) {
            // Entry i starts one row below HOME and takes three rows: with top 4, entry 0 starts
            // at 10 and entry 1 at 28.
            const int entryTop = top + RowHeight * (1 + EntryRows * static_cast<int>(i));
            // Entries that would run past the bottom are not drawn, but the selection may still
            // point at one of them.
            if (entryTop + EntryRows * RowHeight > display.Height()) {
                break;
            }
            // The 16-pixel icon starts one pixel down, inside the entry's 18 pixels.
            DrawIcon(display, 5, entryTop + 1, registrations[i].Icon);
            // The number shown is i + 1, the digit key that Key maps back to index i.
            const std::string label =
                std::string(i == selected_ ? ">" : " ") + std::to_string(i + 1) + " " + Upper(registrations[i].Name);
            // Column 6 of the text grid, right of the icon.
            display.PutString(24, entryTop + RowHeight, label.c_str(), -1, LCD_MODE_NORMAL);
        }
    });
    device_.Present();
}

void HomeScreen::Move(int step) {
    const auto count = device_.Registrations().size();
    if (count == 0) {
        return;
    }
    const auto size = static_cast<long>(count);
    // Modulo is applied twice to wrap both ways. With 3 entries, stepping -1 from 0 gives (-1 % 3
    // + 3) % 3 = 2, and stepping +1 from 2 gives 0.
    const long next = ((static_cast<long>(selected_) + step) % size + size) % size;
    selected_ = static_cast<std::size_t>(next);
    Draw();
}

bool HomeScreen::Key(int32_t code) {
    if (code == RIM_KEY_ENTER) {
        return device_.StartApplication(selected_);
    }
    if (code >= '1' && code <= '9') {
        // '1' gives index 0 and '9' gives 8. StartApplication decides whether the index exists,
        // and the selection moves only when it starts.
        const auto index = static_cast<std::size_t>(code - '1');
        if (device_.StartApplication(index)) {
            selected_ = index;
            return true;
        }
        return false;
    }
    if (code == RIM_KEY_TAB || code == 'j' || code == 'n' || code == '+') {
        Move(1);
    } else if (code == 'k' || code == 'p' || code == '-') {
        Move(-1);
    }
    // Navigation and unknown keys return false: no application started.
    return false;
}

}  // namespace rimsim
