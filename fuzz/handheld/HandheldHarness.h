// Harnesses of the handheld side, built natively from the same sources, with
// the platform stand-in linked in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marigold::fuzz {

// The handheld loader: the bytes are a program file in the device's file
// store. It is loaded, saved, emptied and loaded back; the store must come
// back the same and the heap account must follow it. The first line of the
// bytes also serves as a file name for delete, load and save.
void HandheldLoad(const uint8_t* data, std::size_t size);

// The handheld application: the bytes are a stream of messages (keys of
// every code, other devices and events) for Marigold40 on the stand-in, with
// a virtual clock and a step budget. After the stream, Enter and Escape
// until the application quits; a quit must free every block.
void HandheldSession(const uint8_t* data, std::size_t size);

// rimsim's PE loader: the bytes are an application library in the device's
// own format. It is parsed, laid out, relocated and its imports bound as the
// simulator does, without running anything; whatever it accepts must have
// every relocation, import slot and export inside the image.
void PeLoad(const uint8_t* data, std::size_t size);

// rimsim's check of an ELF application library: the bytes are the file. It
// is refused with a message or passes; what passes with initialisation code
// refused passes with it allowed.
void ElfCheck(const uint8_t* data, std::size_t size);

}  // namespace marigold::fuzz
