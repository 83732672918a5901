/* The handheld platform's operations and records: the kernel module (RIMOS.EXE,
 * linked by name) and the home-screen module (ribbon.dll, linked by ordinal).
 * Included by the application and by the platform stand-in alike, so a
 * signature mismatch is a compile error.
 *
 * Records are packed; built as i386 code every address is 32 bits wide and the
 * records have the device's exact sizes. A native build keeps the same fields
 * with wider addresses. */
#ifndef RIM_OS_H
#define RIM_OS_H

#include <stdint.h>
#include <stdlib.h> /* strtol: the kernel's number reader has the C library's contract */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define RIM_PACKED __attribute__((packed))
#else
#define RIM_PACKED
#endif

#if defined(__i386__)
#define RIM_RECORD_SIZE_CHECK(type, size) _Static_assert(sizeof(type) == (size), #type " has the device's size")
#else
#define RIM_RECORD_SIZE_CHECK(type, size) _Static_assert(1, "")
#endif

#if defined(__cplusplus)
#undef RIM_RECORD_SIZE_CHECK
#if defined(__i386__)
#define RIM_RECORD_SIZE_CHECK(type, size) static_assert(sizeof(type) == (size), #type " has the device's size")
#else
#define RIM_RECORD_SIZE_CHECK(type, size) static_assert(true, "")
#endif
#endif

/* ---- Messages ---- */
#define RIM_DEVICE_KEYBOARD 2
#define RIM_EVENT_KEY_DOWN 0x201

/* Key codes in a key message's code word. */
#define RIM_KEY_BACKSPACE 8
#define RIM_KEY_TAB 9
#define RIM_KEY_ENTER 13
#define RIM_KEY_ESCAPE 27

typedef struct MessageRecord {
    int32_t Device;  /* word 0: 2 is the keyboard */
    int32_t Event;   /* word 1: 0x201 is a key press */
    int32_t Code;    /* word 2: the key's code */
    int32_t Data[4]; /* words 3 to 6 */
} MessageRecord;
RIM_RECORD_SIZE_CHECK(MessageRecord, 28);

/* ---- Display ---- */
typedef struct DisplayConfig {
    uint8_t Reserved[6];
    uint16_t Height; /* pixels */
} RIM_PACKED DisplayConfig;
RIM_RECORD_SIZE_CHECK(DisplayConfig, 8);

/* A font: glyph k is bytes [Offsets[k - FirstCode], Offsets[k - FirstCode + 1])
 * of Glyphs, one byte per pixel column, bit 0 the top row. */
typedef struct FontRecord {
    uint8_t Leading;         /* 0 */
    uint8_t FirstCode;       /* first character with a glyph */
    uint8_t LastCode;        /* last character with a glyph */
    uint8_t Height;          /* pixel rows */
    uint8_t Size;            /* second size field */
    uint8_t Width;           /* pixel columns of a glyph */
    const uint8_t* Glyphs;   /* glyph data */
    const uint16_t* Offsets; /* LastCode - FirstCode + 2 entries */
} RIM_PACKED FontRecord;
RIM_RECORD_SIZE_CHECK(FontRecord, 14);

#define LCD_MODE_NORMAL 0
#define LCD_MODE_INVERTED 2

/* ---- File store ---- */
typedef int16_t RimHandle;    /* negative: none */
typedef int8_t RimDescriptor; /* negative: none */

/* ---- Application records ---- */
typedef struct IconDescriptor {
    uint16_t Format; /* 1 */
    uint16_t Width;  /* 16 */
    uint16_t Height; /* 16 */
    const uint8_t* Bitmap;
} RIM_PACKED IconDescriptor;
RIM_RECORD_SIZE_CHECK(IconDescriptor, 10);

/* What the system looks for in an application library, in its own section. */
typedef struct RimApplicationHeader {
    uint8_t Marker[4];         /* ff ff ff ff */
    char Signature[4];         /* "RIM" and a zero byte */
    void (*Entry)(void);       /* the entry routine */
    uint32_t Version;          /* 0x200 */
    const char* Name;          /* the application's name */
    const uint32_t* AfterName; /* the 32-bit value that follows the name */
} RIM_PACKED RimApplicationHeader;
RIM_RECORD_SIZE_CHECK(RimApplicationHeader, 24);

/* The module an application depends on, in its own section. */
typedef struct RimDependencyRecord {
    const void* Self; /* the record's own address */
    uint8_t Tag[4];   /* 19 01 02 00 */
    uint16_t Zero;
    char Module[7]; /* "Ribbon" and a zero byte */
} RIM_PACKED RimDependencyRecord;
RIM_RECORD_SIZE_CHECK(RimDependencyRecord, 17);

/* The record RimSetPID takes. */
typedef struct RimProcessRecord {
    const char* Name;
    uint32_t Flags;    /* 1 */
    uint32_t Reserved; /* 0 */
} RIM_PACKED RimProcessRecord;
RIM_RECORD_SIZE_CHECK(RimProcessRecord, 12);

/* ---- Kernel operations (RIMOS.EXE) ----
 * Every operation the kernel exports by name, in one list:
 * OPERATION(name) for the kernel's own, LIBRARY(name) for the C library's
 * that it passes on. The stand-in's export table is made from it
 * (Kernel.cpp), and a test compares it with the application's import
 * definition (handheld/pe/RIMOS.def), from which the PE check takes its
 * names. A new operation: its name here, its declaration below, its
 * definition in Kernel.cpp and its line in RIMOS.def. */
#define RIM_KERNEL_OPERATIONS(OPERATION, LIBRARY) \
    OPERATION(RimTaskYield)                       \
    OPERATION(RimTerminateThread)                 \
    OPERATION(RimSetPID)                          \
    OPERATION(RimGetMessage)                      \
    OPERATION(RimPeekMessage)                     \
    OPERATION(RimMalloc)                          \
    OPERATION(RimFree)                            \
    OPERATION(RimGetTicks)                        \
    OPERATION(RimSleep)                           \
    OPERATION(RimSpeakerBeep)                     \
    OPERATION(RimTestAlert)                       \
    OPERATION(RimSprintf)                         \
    LIBRARY(strtol)                               \
    OPERATION(LcdGetConfig)                       \
    OPERATION(LcdReplaceFont)                     \
    OPERATION(LcdSetCurrentFont)                  \
    OPERATION(LcdPutStringXY)                     \
    OPERATION(LcdClearToEndOfLine)                \
    OPERATION(LcdScroll)                          \
    OPERATION(LcdForceRefresh)                    \
    OPERATION(DbFindNext)                         \
    OPERATION(DbName)                             \
    OPERATION(DbSize)                             \
    OPERATION(DbGetHandle)                        \
    OPERATION(DbFileOpen)                         \
    OPERATION(DbFileRead)                         \
    OPERATION(DbFileWrite)                        \
    OPERATION(DbFileClose)                        \
    OPERATION(DbDelete)

void RimTaskYield(void);
#if defined(__cplusplus)
[[noreturn]]
#else
_Noreturn
#endif
void RimTerminateThread(void);
void RimSetPID(const RimProcessRecord* record);
int32_t RimGetMessage(MessageRecord* message);
int32_t RimPeekMessage(void);
void* RimMalloc(uint32_t size);
void RimFree(void* block);
uint32_t RimGetTicks(void); /* milliseconds */
void RimSleep(int32_t milliseconds);
void RimSpeakerBeep(int32_t value, int32_t a, int32_t b, int32_t c);
void RimTestAlert(int32_t count, const uint8_t* alert /* 9 bytes */);
int32_t RimSprintf(char* destination, int32_t limit, const char* format, ...);

void LcdGetConfig(DisplayConfig* config);
void LcdReplaceFont(int32_t font, const FontRecord* record);
void LcdSetCurrentFont(int32_t font);
/* x = y = -1: where the last drawing ended; length -1: up to the zero. */
void LcdPutStringXY(int32_t x, int32_t y, const char* text, int32_t length, int32_t mode);
void LcdClearToEndOfLine(void);
void LcdScroll(int32_t pixelRows);
void LcdForceRefresh(void);

RimHandle DbFindNext(RimHandle previous, const char* pattern); /* -1 starts */
const char* DbName(RimHandle handle);
int32_t DbSize(RimHandle handle, int32_t flags);
RimHandle DbGetHandle(const char* name);
RimDescriptor DbFileOpen(RimHandle handle, int32_t mode);
int32_t DbFileRead(RimDescriptor descriptor, void* destination, int32_t count);
int32_t DbFileWrite(RimDescriptor descriptor, const void* source, int32_t count);
int32_t DbFileClose(RimDescriptor descriptor, int32_t flags);
int32_t DbDelete(const char* name); /* 0: deleted */

/* ---- Home-screen module (ribbon.dll), reached by ordinal ---- */
#define RIBBON_ORDINAL_REGISTER 30
#define RIBBON_ORDINAL_CLOSING 26
#define RIBBON_ORDINAL_COUNT 64

typedef int32_t (*RibbonRegisterProc)(const char* name, const IconDescriptor* icon, int32_t a, int32_t b,
                                      void (*thread)(void), int32_t c);
typedef int32_t (*RibbonClosingProc)(void);
typedef void (*RibbonProc)(void);

#if defined(_WIN32)
/* Built in the device's own executable format, the application imports the two
 * entries by ordinal (30 and 26); these names exist only for the link. */
int32_t RibbonRegisterApplication(const char* name, const IconDescriptor* icon, int32_t a, int32_t b,
                                  void (*thread)(void), int32_t c);
int32_t RibbonApplicationClosing(void);
#else
/* The module's exports by ordinal; an entry is null where nothing is exported. */
extern const RibbonProc RibbonOrdinalTable[RIBBON_ORDINAL_COUNT];
#endif

#ifdef __cplusplus
}
#endif

#endif
