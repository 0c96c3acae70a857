#include "Format.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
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

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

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
const char* const kFlagSets[] = {"", "-", "+", " ", "#", "0", "-0", "+0", "#0", " 0", " +", "-#", "-+0#"};
const char* const kWidths[] = {"", "1", "5", "12"};

TEST(FormatDifferential, IntegersMatchSqlite)
{
    const char* precisions[] = {"", ".0", ".3", ".10"};
    const int values[] = {0, 1, -1, 7, 42, -42, 255, 4096, INT_MAX, INT_MIN};
    const long long wide[] = {0, -1, 1LL << 40, LLONG_MAX, LLONG_MIN, 0x123456789abcdefLL};
    DiffStats stats;
    for (const char* conv : {"d", "i", "u", "x", "X", "o"})
        for (const char* flags : kFlagSets)
            for (const char* width : kWidths)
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

TEST(FormatDifferential, FloatsMatchSqlite)
{
    const char* precisions[] = {"", ".0", ".1", ".3", ".6", ".10"};
    // Left out: values that sit on a rounding halfway point at some precision of
    // the table (0.125, -0.0625, 1234567.5, 5e-7). Their last digit depends on
    // how the intermediate arithmetic rounds; SQLite works in long double.
    const double values[] = {0.0,      -0.0,    1.0,     -1.0,     0.5,    1.5,       2.5,      3.14159,
                             -3.14159, 12345.678, 0.0001, 0.00001, 1e-10, 100000,    1e6,      123456789,
                             1e20,     1e-20,   1e100,   1e300,    1e-300, 0.1,       0.9999999, 9.9999999,
                             99.95,    0.3,     2.0 / 3, -1234.5678, DBL_MIN, kInf, -kInf, kNaN};
    // %f prints every integer digit; from the 16th significant digit on, the
    // repeated scaling by 1e-8 in double may differ in the last place from
    // SQLite's long double, so these only go through e and g.
    const double large[] = {6.02214076e23, DBL_MAX, -4.2e150, 9007199254740993.0};
    DiffStats stats;
    for (const char* conv : {"f", "e", "E", "g", "G"})
        for (const char* flags : kFlagSets)
            for (const char* width : kWidths)
                for (const char* precision : precisions)
                {
                    std::string fmt = std::string("%") + flags + width + precision + conv;
                    for (double v : values)
                        Compare(stats, fmt, v);
                    if (std::strcmp(conv, "f") != 0)
                        for (double v : large)
                            Compare(stats, fmt, v);
                }
    EXPECT_EQ(stats.failures, 0) << "of " << stats.compared;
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
