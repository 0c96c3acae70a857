// The focus of this file is the formatting engine: edge cases by table, and
// differential tests against sqlite3_mprintf and the exact decimal digits of doubles.
#include "Format.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Fmt(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char* text = FormatAllocV(fmt, args);
    va_end(args);
    if (!text)
        return "<null>";
    std::string s(text);
    std::free(text);
    return s;
}

std::string Sqlite(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char* text = sqlite3_vmprintf(fmt, args);
    va_end(args);
    if (!text)
        return "<null>";
    std::string s(text);
    sqlite3_free(text);
    return s;
}

const double INF = std::numeric_limits<double>::infinity();
const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

template <typename T>
struct Case
{
    const char* fmt;
    T value;
    const char* expected;
};

TEST(Format, IntegerAndCharacterConversions)
{
    const Case<int> cases[] = {
        {"%5d", 42, "   42"},
        {"%-5d|", 42, "42   |"},
        {"%05d", -42, "-0042"},
        {"%+d", 5, "+5"},
        {"% d", 5, " 5"},
        {"%+ d", 5, "+5"},   // plus wins over blank whatever the order
        {"% +d", 5, "+5"},
        {"%.3d", 7, "007"},
        {"%08.3d", 7, "00000007"},   // zero padding raises the precision
        {"%d", INT_MIN, "-2147483648"},
        {"%u", -1, "4294967295"},
        {"%x", 255, "ff"},
        {"%X", 255, "FF"},
        {"%#x", 255, "0xff"},
        {"%#X", 255, "0XFF"},
        {"%#x", 0, "0"},
        {"%#o", 8, "010"},
        {"%#o", 0, "0"},
        {"%#.3o", 8, "010"},   // already led by 0: no second 0
        {"%#6o", 8, "   010"},
        {"%3c", 'x', "  x"},
        {"%-3c|", 'x', "x  |"},
        {"%.3c", 'x', "xxx"},
        {"%.0c|", 'x', "|"},
        {"%c", 'A' + 256, "A"},   // low byte only
        {"%%|%d", 9, "%|9"},
        {"%5%|%d", 9, "    %|9"},
        // Only l, ll and L are length modifiers; an unknown conversion prints
        // itself and takes no argument.
        {"%hd|%d", 5, "%hd|5"},
        {"%I64d|%d", 5, "%I64d|5"},
        {"%k%d", 3, "%k3"},
        {"%z%d", 4, "%z4"},   // internal conversions are off
        {"%5d%", 1, "    1%"},
        {"ab%5", 0, "ab%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fmt(c.fmt, c.value), c.expected) << c.fmt;
    EXPECT_EQ(Fmt("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042");
    EXPECT_EQ(Fmt("%1000d", 7), std::string(989, ' ') + "7");
    EXPECT_EQ(Fmt("%99999999999999d", 7), std::string(989, ' ') + "7");
    EXPECT_EQ(Fmt("%.1000d", 7), std::string(959, '0') + "7");
    EXPECT_EQ(Fmt("%.5000c", 'y'), std::string(960, 'y'));
    EXPECT_EQ(Fmt("%*d|", -5, 42), "42   |");
    EXPECT_EQ(Fmt("%*d|", 5, 42), "   42|");
    EXPECT_EQ(Fmt("%*d|", INT_MIN, 1), "1" + std::string(989, ' ') + "|");
    EXPECT_EQ(Fmt("%.*d", -4, 42), "0042");   // the precision is the magnitude
}

TEST(Format, SixtyFourBitIntegersAndPointers)
{
    EXPECT_EQ(Fmt("%lld", 1LL << 40), "1099511627776");
    EXPECT_EQ(Fmt("%ld", 1L << 40), "1099511627776");   // long is 64 bits here
    EXPECT_EQ(Fmt("%Ld", -(1LL << 40)), "-1099511627776");
    EXPECT_EQ(Fmt("%lld", LLONG_MIN), "-9223372036854775808");
    EXPECT_EQ(Fmt("%llu", ULLONG_MAX), "18446744073709551615");
    EXPECT_EQ(Fmt("%lx|%d", 0x123456789abcL, 3), "123456789abc|3");
    EXPECT_EQ(Fmt("%#llo", 8ULL), "010");
    EXPECT_EQ(Fmt("%p", reinterpret_cast<void*>(255)), "FF");
    EXPECT_EQ(Fmt("%#p", reinterpret_cast<void*>(255)), "0xFF");
    EXPECT_EQ(Fmt("%p", static_cast<void*>(nullptr)), "0");
    EXPECT_EQ(Fmt("%#p", static_cast<void*>(nullptr)), "0");
}

TEST(Format, FloatingConversions)
{
    const Case<double> cases[] = {
        {"%f", 3.14159, "3.141590"},
        {"%5.1f", 3.14159, "  3.1"},
        {"%08.2f", -3.14159, "-0003.14"},
        {"%+08.2f", 3.14159, "+0003.14"},
        {"%-08.2f|", 3.14159, "3.14    |"},
        {"%.0f", 2.5, "3"},
        {"%#.0f", 2.5, "3."},
        {"%.0f", 0.4, "0"},
        {"%.3f", 0.00123, "0.001"},
        {"%.6f", 0.00123, "0.001230"},
        {"%f", 1e20, "100000000000000000000.000000"},
        {"%f", -0.0, "0.000000"},
        {"%e", 12345.678, "1.234568e+04"},
        {"%E", 12345.678, "1.234568E+04"},
        {"%e", 0.0, "0.000000e+00"},
        {"%.0e", 9.7, "1e+01"},
        {"%e", 1e100, "1.000000e+100"},
        {"%E", 1e-300, "1.000000E-300"},
        {"%g", 100000, "100000"},
        {"%g", 1e6, "1e+06"},
        {"%g", 0.0001, "0.0001"},
        {"%g", 0.00001, "1e-05"},
        {"%G", 1e-10, "1E-10"},
        {"%g", 0.0, "0"},
        {"%g", 2.5, "2.5"},
        {"%#g", 1.0, "1.00000"},
        {"%#g", 1e6, "1.00000e+06"},
        {"%.3g", 3.14159, "3.14"},
        {"%010g", -1.5, "-0000001.5"},
        // Sixteen significant digits come out right, not only at halfway values.
        {"%f", 4294967296.0, "4294967296.000000"},
        {"%.16g", 444000, "444000"},
        {"%.0e", -1.5e-10, "-1e-10"},   // the double lies just below 1.5e-10
        {"%.3f", -0.0625, "-0.063"},
        // An exact binary half past the last printed digit rounds up, also
        // for larger numbers, whose sum with the rounder is not a binary fraction.
        {"%f", 508961.3359375, "508961.335938"},
        {"%f", 2972576.7421875, "2972576.742188"},
        {"%e", 1327619.5, "1.327620e+06"},
        {"%.3e", 184650.0, "1.847e+05"},
        {"%g", 0.4609375, "0.460938"},
        {"%.0f", 406794665586294.5, "406794665586295"},
        // Digits past the sixteenth are zeros, and the sixteen are exact.
        {"%.20e", 6316032.0, "6.31603200000000000000e+06"},
        {"%f", 34909494181888.0, "34909494181888.000000"},
        {"%.17g", 5.297583718483113e+214, "5.297583718483113e+214"},
        {"%.2f", 5.564950470721536e+18, "5564950470721536000.00"},
        // Infinity and NaN print as words, padded with spaces only.
        {"%f", INF, "Inf"},
        {"%e", -INF, "-Inf"},
        {"%+g", INF, "+Inf"},
        {"%06f", -INF, "  -Inf"},
        {"%f", NOT_A_NUMBER, "NaN"},
        {"%+08.2f", NOT_A_NUMBER, "     NaN"},
        {"%-5g|", -NOT_A_NUMBER, "NaN  |"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fmt(c.fmt, c.value), c.expected) << c.fmt << " of " << c.value;
}

TEST(Format, FloatingDigitsAndPrecisionLimits)
{
    // Only 16 significant digits are generated; later ones print as 0.
    EXPECT_EQ(Fmt("%.20f", 1.0 / 3), "0.33333333333333330000");

    // The precision stops at 960 for floating conversions.
    EXPECT_EQ(Fmt("%.2000f", 1.0), "1." + std::string(960, '0'));

    // A fixed number too long for the work area falls back to the exponent form.
    EXPECT_EQ(Fmt("%.960f", 1e20), "1." + std::string(960, '0') + "e+20");
    std::string huge = Fmt("%.960f", -2.5e300);
    EXPECT_EQ(huge.substr(0, 4), "-2.5");
    EXPECT_EQ(huge.substr(huge.size() - 5), "e+300");

    // Width and precision both at their limits still fit the work area.
    EXPECT_EQ(Fmt("%0999.999e", -1.0), "-" + std::string(23, '0') + "1." + std::string(960, '0') + "e+00");
    EXPECT_EQ(Fmt("%0999.999f", -1e-300),
              "-" + std::string(27, '0') + "0." + std::string(299, '0') + "1" + std::string(660, '0'));
}

TEST(Format, TextAndQuotingConversions)
{
    const Case<const char*> cases[] = {
        {"%.3s", "abcdef", "abc"},
        {"%s|", nullptr, "|"},
        {"%5s", "ab", "   ab"},
        {"%-5s|", "ab", "ab   |"},
        {"%.0s|", "ab", "|"},
        {"%S", "same", "same"},
        {"%q", "it's", "it''s"},
        {"%Q", "it's", "'it''s'"},
        {"%Q", nullptr, "NULL"},
        {"%q", nullptr, "(NULL)"},
        {"%Q", "", "''"},
        {"%q", "''", "''''"},
        // The precision cuts the source, so the quoting stays whole.
        {"%.3q", "it's", "it''"},
        {"%.3Q", "it's", "'it'''"},
        {"%.0Q", "abc", "''"},
        {"%10.3Q|", "it's", "    'it'''|"},
        {"%-8Q|", "a'", "'a'''   |"},
        {"%.2Q", nullptr, "NU"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fmt(c.fmt, c.value), c.expected) << c.fmt;

    // Strings have no precision limit; a precision also bounds the read.
    std::string longText(1500, 'x');
    EXPECT_EQ(Fmt("%.1000s", longText.c_str()), std::string(1000, 'x'));
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(Fmt("%.3s", unterminated), "abc");
    EXPECT_EQ(Fmt("%.*s", -2, "abcdef"), "ab");

    // Quoted results beyond the work area are built on the heap.
    std::string quotes(800, '\'');
    EXPECT_EQ(Fmt("%q", quotes.c_str()), std::string(1600, '\''));
    EXPECT_EQ(Fmt("%Q", quotes.c_str()), std::string(1602, '\''));
    std::string pairs;
    for (int i = 0; i < 700; ++i)
        pairs += "a'";
    std::string quoted = Fmt("%.999Q", pairs.c_str());
    ASSERT_EQ(quoted.size(), 1 + 999 + 499 + 1u);
    EXPECT_EQ(quoted.substr(quoted.size() - 4), "''a'");
}

TEST(Format, CountedAndWideText)
{
    CountedText counted{"abcdef", 4};
    EXPECT_EQ(Fmt("%a", &counted), "abcd");
    EXPECT_EQ(Fmt("%.2a", &counted), "ab");
    EXPECT_EQ(Fmt("%6a|", &counted), "  abcd|");
    EXPECT_EQ(Fmt("%a|", static_cast<CountedText*>(nullptr)), "|");
    CountedText noText{nullptr, 5};
    EXPECT_EQ(Fmt("%a|", &noText), "|");
    CountedText negative{"abc", -3};
    EXPECT_EQ(Fmt("%a|", &negative), "|");

    char buffer[16];
    CountedText binary{"a\0b", 3};
    FormatIntoBuffer(sizeof(buffer), buffer, "[%a]", &binary);
    EXPECT_EQ(std::memcmp(buffer, "[a\0b]", 6), 0);

    EXPECT_EQ(Fmt("%ls", L"wide"), "wide");
    EXPECT_EQ(Fmt("%LS", L"wide"), "wide");
    EXPECT_EQ(Fmt("%.2ls|%d", L"wide", 7), "wi|7");
    EXPECT_EQ(Fmt("%-6ls|", L"wide"), "wide  |");
    EXPECT_EQ(Fmt("%ls|", static_cast<const wchar_t*>(nullptr)), "|");
    // A character with no single-byte form becomes '?', one byte per character.
    EXPECT_EQ(Fmt("%ls", L"a\x4e2d" L"b"), "a?b");
}

char* FormatInternal(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char initial[256];
    char* text = FormatToBuffer(std::realloc, true, initial, sizeof(initial), fmt, args);
    va_end(args);
    return text;
}

TEST(Format, OwnedStringOnlyWhenInternal)
{
    char* owned = static_cast<char*>(::operator new(6));
    std::memcpy(owned, "owned", 6);
    // The engine releases the argument; the leak checker sees if it did not.
    char* text = FormatInternal("[%z|%5z]", owned, static_cast<char*>(nullptr));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "[owned|     ]");
    std::free(text);
    EXPECT_EQ(Fmt("%z|%s", "kept"), "%z|kept");
}

TEST(Format, CountConversionStoresCharactersSoFar)
{
    int n = -1;
    int m = -1;
    EXPECT_EQ(Fmt("abc%n%5d%n|", &n, 5, &m), "abc    5|");
    EXPECT_EQ(n, 3);
    EXPECT_EQ(m, 8);
    EXPECT_EQ(Fmt("x%10n|", static_cast<int*>(nullptr)), "x|");
}

struct Recorder
{
    std::vector<std::string> pieces;
    static void Take(void* arg, const char* text, int length)
    {
        static_cast<Recorder*>(arg)->pieces.emplace_back(text, static_cast<size_t>(length));
    }
    std::string Joined() const
    {
        std::string all;
        for (const std::string& p : pieces)
            all += p;
        return all;
    }
};

int RunEngine(Recorder& rec, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int count = FormatEngine(Recorder::Take, &rec, false, fmt, args);
    va_end(args);
    return count;
}

TEST(FormatEngine, PiecesAndResult)
{
    Recorder rec;
    EXPECT_EQ(RunEngine(rec, ""), 0);
    ASSERT_EQ(rec.pieces.size(), 1u);   // an empty piece, so sinks terminate
    EXPECT_EQ(rec.pieces[0], "");

    Recorder pad;
    EXPECT_EQ(RunEngine(pad, "ab%200s", "x"), 202);
    EXPECT_EQ(pad.Joined(), "ab" + std::string(199, ' ') + "x");
    for (const std::string& p : pad.pieces)
        EXPECT_LE(p.size(), 73u);

    // A format that ends in a lone '%' still hands it over, but reports -1.
    Recorder lone;
    EXPECT_EQ(RunEngine(lone, "abc%"), -1);
    EXPECT_EQ(lone.Joined(), "abc%");
    // Ending inside a specification is not that error.
    for (const char* fmt : {"abc%5", "abc%-", "abc%.", "abc%l", "abc%ll"})
    {
        Recorder inside;
        EXPECT_EQ(RunEngine(inside, fmt), 4) << fmt;
        EXPECT_EQ(inside.Joined(), "abc%") << fmt;
    }
    Recorder unknown;
    EXPECT_EQ(RunEngine(unknown, "%8k|"), 3);
    EXPECT_EQ(unknown.Joined(), "%k|");
}

char* IntoSmallSink(FormatSink& sink, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    FormatEngine(FormatSinkAppend, &sink, false, fmt, args);
    va_end(args);
    return sink.text;
}

TEST(FormatBuffer, TruncatesWithoutGrowth)
{
    char buffer[5];
    EXPECT_EQ(FormatIntoBuffer(sizeof(buffer), buffer, "abcdefgh"), buffer);
    EXPECT_STREQ(buffer, "abcd");
    FormatIntoBuffer(sizeof(buffer), buffer, "%s%d", "ab", 1234);
    EXPECT_STREQ(buffer, "ab12");
    FormatIntoBuffer(1, buffer, "abc");
    EXPECT_STREQ(buffer, "");
    std::memcpy(buffer, "keep", 5);
    EXPECT_EQ(FormatIntoBuffer(0, buffer, "abc"), buffer);
    EXPECT_EQ(FormatIntoBuffer(-3, buffer, "abc"), buffer);
    EXPECT_STREQ(buffer, "keep");

    // The sink still counts what it dropped.
    char small[5];
    FormatSink sink{small, small, 0, 0, sizeof(small), nullptr};
    IntoSmallSink(sink, "abc%s", "defgh");
    EXPECT_EQ(sink.length, 4);
    EXPECT_EQ(sink.total, 8);
    EXPECT_STREQ(small, "abcd");
}

TEST(FormatBuffer, GrowsToAnyLength)
{
    std::string piece(10000, 'z');
    EXPECT_EQ(Fmt("%s", piece.c_str()), piece);
    std::string fmt;
    for (int i = 0; i < 2000; ++i)
        fmt += "row " + std::to_string(i) + ";";
    EXPECT_EQ(Fmt(fmt.c_str()), fmt);
    EXPECT_EQ(Fmt(""), "");
    EXPECT_EQ(Fmt(nullptr), "");
}

// A realloc that fails on a chosen call and keeps count of live blocks.
struct FailingHeap
{
    static int calls;
    static int failAt;
    static int live;
    static void* Realloc(void* block, size_t size)
    {
        if (size == 0)
        {
            if (block)
                --live;
            std::free(block);
            return nullptr;
        }
        if (calls++ == failAt)
            return nullptr;
        void* grown = std::realloc(block, size);
        if (!block)
            ++live;
        return grown;
    }
};
int FailingHeap::calls = 0;
int FailingHeap::failAt = -1;
int FailingHeap::live = 0;

char* FormatFailing(int failAt, int start, const char* fmt, ...)
{
    FailingHeap::calls = 0;
    FailingHeap::failAt = failAt;
    std::vector<char> initial(static_cast<size_t>(start) + 1);
    va_list args;
    va_start(args, fmt);
    char* text = FormatToBuffer(FailingHeap::Realloc, false, initial.data(), start, fmt, args);
    va_end(args);
    return text;
}

TEST(FormatBuffer, FailedGrowthGivesNoText)
{
    std::string a(300, 'a');
    std::string b(500, 'b');
    std::string expected = a + "|" + b + "|" + a;
    // Fail each allocation in turn: the result is whole or null, never partial,
    // and nothing is left allocated.
    int failAt = 0;
    int nulls = 0;
    for (;; ++failAt)
    {
        char* text = FormatFailing(failAt, 256, "%s|%s|%s", a.c_str(), b.c_str(), a.c_str());
        bool failedOne = FailingHeap::calls > failAt;
        if (text)
        {
            EXPECT_EQ(std::string(text), expected) << "failing call " << failAt;
            FailingHeap::Realloc(text, 0);
        }
        else
        {
            ++nulls;
        }
        EXPECT_EQ(FailingHeap::live, 0) << "failing call " << failAt;
        if (!failedOne)
            break;
    }
    EXPECT_GE(failAt, 3);   // first block, growth, final shrink
    EXPECT_EQ(nulls, failAt - 1);   // a failed shrink keeps the larger block

    // The result fits the caller's buffer, but the final copy fails.
    EXPECT_EQ(FormatFailing(0, 256, "short %d", 1), nullptr);
    EXPECT_EQ(FailingHeap::live, 0);
    // No usable start buffer: everything goes to the heap.
    char* text = FormatFailing(-1, 0, "%s", "from nothing");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "from nothing");
    FailingHeap::Realloc(text, 0);
    EXPECT_EQ(FailingHeap::live, 0);
}

// ---------------------------------------------------------------------------
// Differential test against sqlite3_mprintf over the conversions both share.

struct DiffStats
{
    int compared = 0;
    int failures = 0;
};

template <typename T>
void Compare(DiffStats& stats, const std::string& fmt, T value)
{
    std::string ours = Fmt(fmt.c_str(), value);
    std::string theirs = Sqlite(fmt.c_str(), value);
    ++stats.compared;
    if (ours != theirs && ++stats.failures <= 40)
        ADD_FAILURE() << "format '" << fmt << "' value " << value << ": ours '" << ours << "' sqlite '" << theirs
                      << "'";
}

// Both '+' and ' ': plus wins here, the later one in SQLite; " +" agrees in both.
const char* const FLAG_SETS[] = {"", "-", "+", " ", "#", "0", "-0", "+0", "#0", " 0", " +", "-#", "-+0#"};
const char* const WIDTHS[] = {"", "1", "5", "12"};

TEST(FormatDifferential, IntegersMatchSqlite)
{
    const char* precisions[] = {"", ".0", ".3", ".10"};
    const int values[] = {0, 1, -1, 7, 42, -42, 255, 4096, INT_MAX, INT_MIN};
    const long long wide[] = {0, -1, 1LL << 40, LLONG_MAX, LLONG_MIN, 0x123456789abcdefLL};
    DiffStats stats;
    for (const char* conv : {"d", "i", "u", "x", "X", "o"})
        for (const char* flags : FLAG_SETS)
            for (const char* width : WIDTHS)
                for (const char* precision : precisions)
                {
                    std::string head = std::string("%") + flags + width + precision;
                    // An octal number already led by 0 (from a precision or zero
                    // padding) gets no second 0 from '#' here; SQLite adds one.
                    if (std::string(flags).find('#') != std::string::npos &&
                        (*precision || std::string(flags).find('0') != std::string::npos))
                        if (std::strcmp(conv, "o") == 0)
                            continue;
                    for (int v : values)
                        Compare(stats, head + conv, v);
                    for (long long v : wide)
                    {
                        Compare(stats, head + "ll" + conv, v);
                        // 'l' reads a long, 64 bits here, as SQLite does.
                        Compare(stats, head + "l" + conv, static_cast<long>(v));
                    }
                }
    EXPECT_EQ(stats.failures, 0) << "of " << stats.compared;
}

// ---------------------------------------------------------------------------
// Floating conversions must have exact digits: the value plus half a unit of the
// last printed place, cut after 16 significant digits. SQLite works in long
// double and now and then loses the last digit (an exact binary half rounds
// down, the sixteenth digit of an integer comes out one lower), so the exact
// text is built from the C library's decimal expansion, which shows every digit
// of a double. SQLite must agree with it on nearly every conversion, which keeps
// this reference honest on flags, widths and forms.

// Every decimal digit of a magnitude; At(p) is the digit of weight 10^p.
struct DecimalExpansion
{
    static const int LOWEST = -1300;   // below the rounding place of %.960e of the smallest double
    static const int HIGHEST = 400;
    std::vector<signed char> digits = std::vector<signed char>(HIGHEST - LOWEST, 0);
    int top = 0;   // place of the first nonzero digit
    bool zero = true;

    explicit DecimalExpansion(double magnitude)
    {
        if (magnitude == 0 || !std::isfinite(magnitude))
            return;
        char text[1000];
        // 800 significant digits: a double has at most 767, so this is exact.
        std::snprintf(text, sizeof(text), "%.799e", magnitude);
        top = std::atoi(std::strchr(text, 'e') + 1);
        int place = top;
        for (const char* c = text; *c != 'e'; ++c)
            if (*c >= '0' && *c <= '9')
                At(place--) = static_cast<signed char>(*c - '0');
        zero = false;
    }
    signed char& At(int place) { return digits[static_cast<size_t>(place - LOWEST)]; }
};

struct FloatSpecifier
{
    bool left = false, plus = false, blank = false, alternate = false, zeroPad = false;
    int width = 0;
    int precision = -1;
    char conversion = 'f';
};

FloatSpecifier ParseFloatSpecifier(const std::string& fmt)
{
    FloatSpecifier s;
    size_t i = fmt.find('%') + 1;
    for (;; ++i)
    {
        char c = fmt[i];
        if (c == '-') s.left = true;
        else if (c == '+') s.plus = true;
        else if (c == ' ') s.blank = true;
        else if (c == '#') s.alternate = true;
        else if (c == '0') s.zeroPad = true;
        else break;
    }
    for (; std::isdigit(static_cast<unsigned char>(fmt[i])); ++i)
        s.width = s.width * 10 + (fmt[i] - '0');
    if (fmt[i] == '.')
        for (s.precision = 0, ++i; std::isdigit(static_cast<unsigned char>(fmt[i])); ++i)
            s.precision = s.precision * 10 + (fmt[i] - '0');
    s.conversion = fmt[i];
    return s;
}

// The text a format with one floating conversion must give (text around the
// conversion kept), from the exact expansion of |value|.
std::string ExactFloat(const std::string& fmt, double value, const DecimalExpansion& expansion)
{
    FloatSpecifier s = ParseFloatSpecifier(fmt);
    char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(s.conversion)));
    bool upper = s.conversion != kind;
    std::string sign = value < 0 ? "-" : s.plus ? "+" : s.blank ? " " : "";
    std::string text;
    bool zeroPaddable = false;
    if (std::isnan(value))
    {
        text = "NaN";
    }
    else if (std::isinf(value))
    {
        text = sign + "Inf";
    }
    else
    {
        int precision = s.precision < 0 ? 6 : std::min(s.precision, 960);
        if (kind == 'g' && precision > 0)
            --precision;
        DecimalExpansion sum = expansion;
        int e = expansion.zero ? 0 : expansion.top;   // the place of the first digit
        if (kind == 'f' || !expansion.zero)
        {
            // Half a unit of the last printed place, carried up.
            int place = (kind == 'f' ? 0 : expansion.top) - precision - 1;
            sum.At(place) += 5;
            for (; sum.At(place) >= 10; ++place)
            {
                sum.At(place) -= 10;
                sum.At(place + 1) += 1;
            }
            e = expansion.zero ? place : std::max(e, place);
        }
        auto digit = [&](int place) { return static_cast<char>('0' + (place > e - 16 ? sum.At(place) : 0)); };
        if (kind == 'f' && e < -350)
        {
            text = "NaN";
        }
        else
        {
            bool exponentForm = kind == 'e';
            if (kind == 'g')
            {
                if (e < -4 || e > precision)
                    exponentForm = true;
                else
                    precision -= e;
            }
            if (!exponentForm && e + precision >= 970)
                exponentForm = true;
            bool point = precision > 0 || s.alternate;
            text = sign;
            int unitPlace = exponentForm ? e : 0;   // the last place before the point
            for (int place = std::max(e, unitPlace); place >= unitPlace; --place)
                text += digit(place);
            if (point)
                text += '.';
            for (int place = unitPlace - 1; place >= unitPlace - precision; --place)
                text += digit(place);
            if (kind == 'g' && !s.alternate && point)
            {
                text.erase(text.find_last_not_of('0') + 1);
                if (text.back() == '.')
                    text.pop_back();
            }
            if (exponentForm && (e != 0 || kind == 'e'))
            {
                char exponent[16];
                std::snprintf(exponent, sizeof(exponent), "%c%c%02d", upper ? 'E' : 'e', e < 0 ? '-' : '+', std::abs(e));
                text += exponent;
            }
            zeroPaddable = true;
        }
    }
    if (static_cast<int>(text.size()) < s.width)
    {
        size_t pad = static_cast<size_t>(s.width) - text.size();
        if (zeroPaddable && s.zeroPad && !s.left)
            text.insert(sign.size(), pad, '0');
        else if (s.left)
            text.append(pad, ' ');
        else
            text.insert(0, pad, ' ');
    }
    size_t start = fmt.find('%');
    size_t end = fmt.find(s.conversion, start + 1) + 1;
    return fmt.substr(0, start) + text + fmt.substr(end);
}

struct FloatStats
{
    int compared = 0;
    int failures = 0;
    int sqliteOff = 0;   // SQLite's long double digits differ from the exact ones
};

void CompareFloat(FloatStats& stats, const std::string& fmt, double value, const DecimalExpansion& expansion)
{
    std::string ours = Fmt(fmt.c_str(), value);
    std::string exact = ExactFloat(fmt, value, expansion);
    std::string theirs = Sqlite(fmt.c_str(), value);
    ++stats.compared;
    if (theirs != exact)
        ++stats.sqliteOff;
    if (ours != exact && ++stats.failures <= 40)
        ADD_FAILURE() << "format '" << fmt << "' value " << std::setprecision(17) << value << ": ours '" << ours
                      << "' exact '" << exact << "' sqlite '" << theirs << "'";
}

void ExpectExactAndCloseToSqlite(const FloatStats& stats)
{
    EXPECT_EQ(stats.failures, 0) << "of " << stats.compared;
    // A reference gone wrong would part from SQLite everywhere.
    EXPECT_LT(stats.sqliteOff * 10, stats.compared) << stats.sqliteOff << " of " << stats.compared
                                                    << " differ from SQLite";
}

TEST(FormatDifferential, FloatsMatchSqlite)
{
    const char* precisions[] = {"", ".0", ".1", ".3", ".6", ".10", ".15", ".16", ".20"};
    // Halfway values (0.125, 1234567.5, ...) and integers past 2^32 included:
    // their last digits show whether the digit arithmetic is precise enough.
    const double values[] = {0.0,      -0.0,      1.0,       -1.0,     0.5,      1.5,       2.5,
                             3.14159,  -3.14159,  12345.678, 0.0001,   0.00001,  1e-10,     100000,
                             1e6,      123456789, 1e20,      1e-20,    1e100,    1e300,     1e-300,
                             0.1,      0.9999999, 9.9999999, 99.95,    0.3,      2.0 / 3,   -1234.5678,
                             DBL_MIN,  INF,       -INF,      NOT_A_NUMBER, 0.125, -0.0625,  1234567.5,
                             5e-7,     -1.5e-10,  444000,    4294967296.0, 6.02214076e23, DBL_MAX,
                             -4.2e150, 9007199254740993.0, 1e15 + 0.3, 123456789012345678.0,
                             508961.3359375, 2972576.7421875, 999999.5, 0.0009765625};
    FloatStats stats;
    for (double v : values)
    {
        DecimalExpansion expansion(std::fabs(v));
        for (const char* conv : {"f", "e", "E", "g", "G"})
            for (const char* flags : FLAG_SETS)
                for (const char* width : WIDTHS)
                    for (const char* precision : precisions)
                        CompareFloat(stats, std::string("%") + flags + width + precision + conv, v, expansion);
    }
    ExpectExactAndCloseToSqlite(stats);
}

// Random integers times powers of two: exact binary fractions and integers,
// where a half past the last printed place and a long run of zeros after the
// sixteenth digit show every slip of the arithmetic.
TEST(FormatDifferential, BinaryFractionsHaveExactDigits)
{
    std::mt19937_64 random(20270301);
    const char* formats[] = {"%f",    "%.0f",  "%.1f",  "%.2f",  "%.3f",      "%.10f",     "%.20f",
                             "%e",    "%.0e",  "%.3e",  "%.15e", "%.20e",     "%E",        "%g",
                             "%.3g",  "%.10g", "%.16g", "%.17g", "%G",        "%+012.4f",  "%-#15.0e|",
                             "% .6G", "%#.3g", "%020.2E"};
    FloatStats stats;
    for (int i = 0; i < 3000; ++i)
    {
        int bits = 1 + static_cast<int>(random() % 53);
        uint64_t n = random() >> (64 - bits);
        int power = static_cast<int>(random() % 113) - 64;
        double v = std::ldexp(static_cast<double>(n == 0 ? 1 : n), power);
        if (random() & 1)
            v = -v;
        DecimalExpansion expansion(std::fabs(v));
        for (const char* fmt : formats)
            CompareFloat(stats, fmt, v, expansion);
    }
    ExpectExactAndCloseToSqlite(stats);
}

// Many values over the whole range, at the precisions where the last digits
// show: every significant digit must be exact.
TEST(FormatDifferential, FloatDigitsOverTheRange)
{
    std::mt19937_64 random(20261216);
    std::uniform_int_distribution<int> exponent(-320, 307);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    FloatStats stats;
    for (int i = 0; i < 4000; ++i)
    {
        double v = mantissa(random) * std::pow(10.0, exponent(random));
        if (i % 2)
            v = -v;
        DecimalExpansion expansion(std::fabs(v));
        for (const char* fmt : {"%.15e", "%.20e", "%.16g", "%.17g", "%.0e", "%.3e", "%g"})
            CompareFloat(stats, fmt, v, expansion);
        if (std::fabs(v) < 1e30)
            for (const char* fmt : {"%f", "%.2f", "%.10f", "%.0f"})
                CompareFloat(stats, fmt, v, expansion);
    }
    // Integers and short decimals, where a wrong last digit shows most.
    for (long long n = 1; n < (1LL << 62); n = n * 3 + 1)
    {
        for (double v : {static_cast<double>(n), static_cast<double>(n) / 1000})
        {
            DecimalExpansion expansion(v);
            for (const char* fmt : {"%f", "%.16g", "%.0f", "%.1e"})
                CompareFloat(stats, fmt, v, expansion);
        }
    }
    ExpectExactAndCloseToSqlite(stats);
}

// Long precisions take the big-integer road (numbers past 128 bits); SQLite
// lays these out differently (no exponent form for long fixed text), so only
// the exact text is compared.
TEST(FormatDifferential, LongPrecisionsHaveExactDigits)
{
    const double values[] = {DBL_MAX, DBL_MIN, std::numeric_limits<double>::denorm_min(), 1e300, -1e-300,
                             1.0 / 3, 0.0, 123456789.125, 9.999999999999999e22};
    for (double v : values)
    {
        DecimalExpansion expansion(std::fabs(v));
        for (const char* fmt : {"%.960e", "%.960f", "%.500g", "%#.345f", "%.400f", "%.40e", "%.30f", "%.60G"})
            EXPECT_EQ(Fmt(fmt, v), ExactFloat(fmt, v, expansion)) << fmt << " of " << std::setprecision(17) << v;
    }
}

TEST(FormatDifferential, TextMatchesSqlite)
{
    const char* precisions[] = {"", ".0", ".2", ".5", ".100"};
    const char* widths[] = {"", "1", "5", "20"};
    const char* texts[] = {"", "a", "it's", "''", "abcdef", "hello 'quoted' world", nullptr};
    DiffStats stats;
    for (const char* conv : {"s", "q", "Q"})
        for (const char* flags : {"", "-"})
            for (const char* width : widths)
                for (const char* precision : precisions)
                {
                    std::string fmt = std::string("%") + flags + width + precision + conv;
                    for (const char* t : texts)
                        Compare(stats, fmt, t);
                }
    for (const char* flags : {"", "-"})
        for (const char* width : widths)
            // Left out: %.0c (SQLite prints the character once, we not at all)
            // and characters above 127 (SQLite writes them as UTF-8).
            for (const char* precision : {"", ".1", ".3"})
            {
                std::string head = std::string("%") + flags + width + precision;
                for (int ch : {int('x'), int('\''), int(' '), int('~')})
                    Compare(stats, head + "c", ch);
                Compare(stats, "a" + head + "%b", 0);
            }
    EXPECT_EQ(stats.failures, 0) << "of " << stats.compared;
}

}  // namespace
