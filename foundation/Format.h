// printf-style formatting engine of our own, with SQLite-style %q/%Q quoting.
//
// Conversions: d i u o x X (integers; 'l' reads a long, 'll' or 'L' a long long),
// p (pointer, upper-case digits, "0x" only with '#'), f e E g G (double; infinity
// prints "Inf", NaN prints "NaN"), s S (char*, or wchar_t* with 'l'), c (with a
// precision the character repeats), q (apostrophes doubled, null -> "(NULL)"),
// Q (as q inside apostrophes, null -> NULL), a (CountedText*), n (int* count), %%.
// A precision on q/Q cuts the source text, never the quoting. z (a string the
// engine releases with operator delete) only when internal conversions are on.
// Unknown conversions print as themselves and consume no argument.
// Width is capped at 990, and the precision of non-string conversions at 960.
// Floating digits are exact: those of the value plus half a unit of the last
// printed place (so an exact half rounds up), cut after 16 significant digits,
// later ones printing as 0.
#pragma once

#include <cstdarg>
#include <cstddef>

// Receives every piece of output; the text is not NUL-terminated, length may be 0.
typedef void (*FormatConsumer)(void* arg, const char* text, int length);

// Growth callback: (old block or null, new size) -> new block or null, with the
// semantics of realloc; called as (block, 0) it must release the block.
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

// Runs the format, handing every piece to consumer. Returns the number of
// characters handed over, or -1 when the format ends in a lone '%' or a work
// block for %q/%Q could not be allocated (formatting stops there).
int FormatEngine(FormatConsumer consumer, void* arg, bool internal, const char* fmt, va_list args);

// Consumer that collects into a FormatSink (arg is the sink).
void FormatSinkAppend(void* sink, const char* text, int length);

// With grow: returns a NUL-terminated block from grow (release it with the
// matching function, free() for realloc), or null when memory ran out.
// Without grow: formats into initial, truncated to size - 1 characters, and
// returns initial.
char* FormatToBuffer(FormatRealloc grow, bool internal, char* initial, int size, const char* fmt, va_list args);

// Heap text from realloc (release with free), or null when memory ran out.
char* FormatAlloc(const char* fmt, ...);
char* FormatAllocV(const char* fmt, va_list args);

// Truncating format into buffer; returns buffer. A size below 1 writes nothing.
char* FormatIntoBuffer(int size, char* buffer, const char* fmt, ...);
