// The text and memory functions that the core and the compiler's code call,
// inside the library: it links no C runtime. Built with -fno-builtin so that
// the loops here are not turned back into calls of themselves.
#include <cstddef>

extern "C" {

void* memcpy(void* destination, const void* source, std::size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
    return destination;
}

void* memmove(void* destination, const void* source, std::size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    if (to < from) {
        for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
    } else {
        for (std::size_t i = count; i > 0; --i) to[i - 1] = from[i - 1];
    }
    return destination;
}

void* memset(void* destination, int value, std::size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    for (std::size_t i = 0; i < count; ++i) to[i] = static_cast<unsigned char>(value);
    return destination;
}

int memcmp(const void* left, const void* right, std::size_t count) {
    const auto* a = static_cast<const unsigned char*>(left);
    const auto* b = static_cast<const unsigned char*>(right);
    for (std::size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

std::size_t strlen(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

char* strchr(const char* text, int wanted) {
    const char c = static_cast<char>(wanted);
    for (;; ++text) {
        if (*text == c) return const_cast<char*>(text);
        if (*text == '\0') return nullptr;
    }
}

char* strstr(const char* text, const char* pattern) {
    if (*pattern == '\0') return const_cast<char*>(text);
    for (; *text != '\0'; ++text) {
        std::size_t i = 0;
        while (pattern[i] != '\0' && text[i] == pattern[i]) ++i;
        if (pattern[i] == '\0') return const_cast<char*>(text);
    }
    return nullptr;
}

}  // extern "C"
