// printf-style formatting engine of our own, with SQLite-style %q/%Q quoting.
#pragma once

#include <cstdarg>
#include <cstddef>

// Receives every piece of output; the text is not NUL-terminated, length may be 0.
typedef void (*FormatConsumer)(void* arg, const char* text, int length);

// Growth callback: (old block or null, new size) -> new block or null.
typedef void* (*FormatRealloc)(void* block, size_t size);

// Argument of %a: counted text that need not be NUL-terminated.
struct CountedText
{
    const char* text;
    int length;
};

// Accumulator behind FormatToBuffer.
struct FormatSink
{
    char* base;              // caller's initial buffer
    char* text;              // base, then a heap block; null after a failed growth
    int length;              // characters collected
    int total;               // characters offered, truncated ones included
    int allocated;           // size of the block text points to
    FormatRealloc realloc;   // null: never grow, truncate
};

int FormatEngine(FormatConsumer consumer, void* arg, bool internal, const char* fmt, va_list args);
void FormatSinkAppend(void* sink, const char* text, int length);
char* FormatToBuffer(FormatRealloc grow, bool internal, char* initial, int size, const char* fmt, va_list args);
char* FormatAlloc(const char* fmt, ...);
char* FormatAllocV(const char* fmt, va_list args);
char* FormatIntoBuffer(int size, char* buffer, const char* fmt, ...);
