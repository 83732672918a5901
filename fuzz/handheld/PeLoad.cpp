// The PE loader harness: library bytes through rimsim's parser, layout,
// relocation, the device's rules and import binding, as the simulator loads a
// library, without running any of it.
#include <cstdlib>
#include <string>
#include <vector>

#include "HandheldHarness.h"
#include "Loader.h"
#include "PeImage.h"

namespace marigold::fuzz {
namespace {

// Layouts larger than this are accepted by the loader but skipped here, so
// that each input stays cheap.
constexpr uint32_t LargestImage = 1u << 20;

void Check(bool holds) {
    if (!holds) std::abort();
}

bool Inside(uint32_t offset, uint32_t length, uint32_t size) { return offset <= size && length <= size - offset; }

}  // namespace

void PeLoad(const uint8_t* data, std::size_t size) {
    rimsim::pe::Headers headers;
    std::string error;
    if (!rimsim::pe::ReadHeaders(data, size, &headers, &error)) {
        Check(!error.empty());
        return;
    }
    Check(headers.SizeOfImage % rimsim::pe::PageSize == 0 && headers.SizeOfImage <= rimsim::pe::MaxImageSize);
    for (const rimsim::pe::Section& s : headers.Sections) {
        Check(Inside(s.VirtualAddress, s.VirtualSize, headers.SizeOfImage));
        Check(s.VirtualAddress % rimsim::pe::PageSize == 0 && !(s.Writable && s.Executable));
    }
    if (headers.SizeOfImage > LargestImage) return;
    std::vector<uint8_t> image(headers.SizeOfImage);
    rimsim::pe::Directories directories;
    if (!rimsim::pe::LayOut(data, size, headers, image.data(), &directories, &error)) {
        Check(!error.empty());
        return;
    }
    for (const uint32_t place : directories.Relocations) Check(Inside(place, 4, headers.SizeOfImage));
    for (const auto& import : directories.Imports) {
        Check(Inside(import.SlotRva, 4, headers.SizeOfImage));
        // Bound addresses are never written into code.
        const rimsim::pe::Section* holder = rimsim::pe::SectionAt(headers, import.SlotRva);
        Check(holder != nullptr && !holder->Executable);
    }
    for (const auto& e : directories.Exports) Check(e.Rva < headers.SizeOfImage);
    // The device's rules read only what the directories hold (the sanitizers watch).
    std::vector<std::string> notices;
    rimsim::pe::CheckDeviceRules(headers, directories, "Marigold40.dll", &notices);
    if (!rimsim::pe::Relocate(headers, directories, 0x20000000, rimsim::BindImport, image.data(), &error)) {
        Check(!error.empty());
    }
}

}  // namespace marigold::fuzz
