// The handheld's Host: display, keyboard, speaker, vibrating alert and sleep.
#pragma once

#include <array>
#include <cstdint>

#include "Application.h"
#include "Host.h"

extern "C" const uint8_t AlertTemplate[9];

namespace marigold::handheld {

using AlertRecord = std::array<uint8_t, 9>;

// AlertTemplate with byte 4 replaced by the low 8 bits of the value.
AlertRecord MakeAlertRecord(int32_t value);

class HandheldHost final : public Host {
public:
    explicit HandheldHost(Application& app) : app_(app) {}

    void PrintText(const char* text) override;
    void PrintNumber(int32_t value) override;
    void InputLine(char (&inputBuffer)[InputBufferSize]) override;
    int32_t ReadKey() override;
    void Sound(int32_t value) override;
    void Vibrate(int32_t value) override;
    void Wait(int32_t value) override;
    void BeforeStatement() override;

private:
    Application& app_;
};

// Seeds the random generator from the tick count; once per thread start.
void SeedRandom(CoreState& core);

}  // namespace marigold::handheld
