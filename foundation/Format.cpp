// The formatting engine: the conversion loop, integer digits, exact floating
// digits (integer arithmetic on the double's mantissa and exponent) and the sink
// that collects the output. The conversions are listed in Format.h.
#include "Format.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

// Conversion kinds, numbered as the conversion table stores them.
enum FormatKind : unsigned char
{
    KindInteger = 1,
    KindFixed = 2,
    KindExponent = 3,
    KindGeneral = 4,
    KindCount = 5,
    KindString = 6,
    KindOwnedString = 7,
    KindPercent = 8,
    KindCharacter = 9,
    KindUnknown = 10,
    KindLiteral = 11,
    KindSqlText = 12,
    KindSqlLiteral = 13,
    KindCountedText = 15,
    KindPointer = 16,
};

enum FormatFlag : unsigned char
{
    FlagSigned = 1,
    FlagInternal = 2,
    FlagString = 4,
};

struct FormatSpec
{
    char conversion;
    unsigned char base;
    unsigned char flags;
    unsigned char kind;
    unsigned char digits;   // offset into DIGIT_TEXT (exponent letter for e/g)
    unsigned char prefix;   // offset into PREFIX_TEXT, 0 = none
};

// Searched in order; the first row with the conversion character wins.
const FormatSpec FormatSpecTable[] = {
    {'a', 0, 4, KindCountedText, 0, 0},
    {'d', 10, 1, KindInteger, 0, 0},
    {'s', 0, 4, KindString, 0, 0},
    {'S', 0, 4, KindString, 0, 0},
    {'z', 0, 6, KindOwnedString, 0, 0},
    {'q', 0, 4, KindSqlText, 0, 0},
    {'Q', 0, 4, KindSqlLiteral, 0, 0},
    {'c', 0, 0, KindCharacter, 0, 0},
    {'o', 8, 0, KindInteger, 0, 2},
    {'u', 10, 0, KindInteger, 0, 0},
    {'x', 16, 0, KindInteger, 16, 1},
    {'X', 16, 0, KindInteger, 0, 4},
    {'f', 0, 1, KindFixed, 0, 0},
    {'e', 0, 1, KindExponent, 30, 0},
    {'E', 0, 1, KindExponent, 14, 0},
    {'g', 0, 1, KindGeneral, 30, 0},
    {'G', 0, 1, KindGeneral, 14, 0},
    {'i', 10, 1, KindInteger, 0, 0},
    {'n', 0, 0, KindCount, 0, 0},
    {'%', 0, 0, KindPercent, 0, 0},
    {'p', 16, 0, KindPointer, 0, 1},
};

const char DIGIT_TEXT[] = "0123456789ABCDEF0123456789abcdef";
// Prefixes are read from an offset up to the next NUL, each character put in
// front of the previous one: 1 -> "0x", 2 -> "0", 4 -> "0X".
const char PREFIX_TEXT[7] = {'-', 'x', '0', '\0', 'X', '0', '\0'};
const char SPACES[] = "                                                                         ";
const int SPACE_COUNT = sizeof(SPACES) - 1;   // 73

const int WORK_SIZE = 1000;
const int MAX_WIDTH = 990;
const int MAX_PRECISION = 960;
const int MAX_DECIMAL_EXPONENT = 350;

// Keeps digit runs in width and precision from overflowing.
const int NUMBER_LIMIT = INT_MAX / 10 - 10;

const FormatSpec* FindSpec(char c)
{
    for (const FormatSpec& spec : FormatSpecTable)
        if (spec.conversion == c)
            return &spec;
    return nullptr;
}

// Hands pieces to the consumer and counts them; the count saturates rather
// than overflow on absurdly long results.
struct Output
{
    FormatConsumer consumer;
    void* arg;
    int count;

    void Put(const char* text, int length)
    {
        consumer(arg, text, length);
        count = length > INT_MAX - count ? INT_MAX : count + length;
    }

    void Spaces(int n)
    {
        while (n > 0)
        {
            int piece = n < SPACE_COUNT ? n : SPACE_COUNT;
            Put(SPACES, piece);
            n -= piece;
        }
    }
};

struct Conversion
{
    bool leftJustify = false;
    bool plusSign = false;
    bool blankSign = false;
    bool alternate = false;
    bool zeroPad = false;
    int width = 0;
    int precision = -1;
    bool isLong = false;
    bool isLongLong = false;
};

char SignFor(const Conversion& c)
{
    return c.plusSign ? '+' : c.blankSign ? ' ' : '\0';
}

// "00" to "99", for writing decimal digits two at a time.
const char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of v written backwards from end; returns the first digit.
// The divisor is a constant, so no division instruction is needed.
template <typename Unsigned>
char* WriteDecimal(Unsigned v, char* end)
{
    char* p = end;
    while (v >= 100)
    {
        unsigned pair = static_cast<unsigned>(v % 100);
        v /= 100;
        p -= 2;
        std::memcpy(p, DIGIT_PAIRS + 2 * pair, 2);
    }
    if (v >= 10)
    {
        p -= 2;
        std::memcpy(p, DIGIT_PAIRS + 2 * static_cast<unsigned>(v), 2);
    }
    else
    {
        *--p = static_cast<char>('0' + v);
    }
    return p;
}

// At least one digit of magnitude in base, written backwards from end.
char* WriteDigits(unsigned long long magnitude, unsigned base, const char* digitSet, char* end)
{
    char* p = end;
    switch (base)
    {
    case 10:
        if (magnitude <= UINT32_MAX)
            return WriteDecimal(static_cast<uint32_t>(magnitude), end);
        return WriteDecimal(magnitude, end);
    case 16:
        do
        {
            *--p = digitSet[magnitude & 15];
            magnitude >>= 4;
        } while (magnitude != 0);
        return p;
    case 8:
        do
        {
            *--p = digitSet[magnitude & 7];
            magnitude >>= 3;
        } while (magnitude != 0);
        return p;
    default:
        do
        {
            *--p = digitSet[magnitude % base];
            magnitude /= base;
        } while (magnitude != 0);
        return p;
    }
}

// Builds an integer conversion at the end of work; returns the text's start.
char* FormatInteger(const FormatSpec& spec, const Conversion& c, unsigned long long magnitude, char sign,
                    char* workEnd)
{
    bool alternate = c.alternate && magnitude != 0;
    int precision = c.precision;
    if (c.zeroPad)
    {
        int needed = c.width - (sign ? 1 : 0);
        if (precision < needed)
            precision = needed;
    }
    char* p = WriteDigits(magnitude, spec.base, DIGIT_TEXT + spec.digits, workEnd);
    for (int n = static_cast<int>(workEnd - p); n < precision; ++n)
        *--p = '0';
    if (sign)
        *--p = sign;
    if (alternate && spec.prefix)
    {
        // An octal number that already starts with 0 needs no second one.
        const char* pre = PREFIX_TEXT + spec.prefix;
        if (*p != *pre)
            for (; *pre; ++pre)
                *--p = *pre;
    }
    return p;
}

// ---------------------------------------------------------------------------
// Exact decimal digits of a double. A floating conversion prints the digits of
// value + rounder (half a unit of the last printed place), cut after
// MAX_SIGNIFICANT digits. With value = m * 2^k that is N = floor(m * 2^k *
// 10^-place + 1/2), worked out exactly: in 64- and 128-bit integers when the
// numbers fit (ordinary values at ordinary precisions), in a big integer else.

__extension__ typedef unsigned __int128 Uint128;

const int MAX_SIGNIFICANT = 16;

// The digits of one conversion: text[0] has the weight 10^exponent, and every
// digit after the first count is 0.
struct DecimalDigits
{
    int exponent;
    int count;
    char text[MAX_SIGNIFICANT];
};

const uint64_t POW10[20] = {1ULL,
                            10ULL,
                            100ULL,
                            1000ULL,
                            10000ULL,
                            100000ULL,
                            1000000ULL,
                            10000000ULL,
                            100000000ULL,
                            1000000000ULL,
                            10000000000ULL,
                            100000000000ULL,
                            1000000000000ULL,
                            10000000000000ULL,
                            100000000000000ULL,
                            1000000000000000ULL,
                            10000000000000000ULL,
                            100000000000000000ULL,
                            1000000000000000000ULL,
                            10000000000000000000ULL};

// 10^n for n <= 38, the largest power of ten below 2^128.
Uint128 Pow10Wide(int n)
{
    return n < 20 ? Uint128{POW10[n]} : Uint128{POW10[19]} * POW10[n - 19];
}

int BitLength(uint64_t x)
{
    return x ? 64 - __builtin_clzll(x) : 0;
}

int BitLength(Uint128 x)
{
    uint64_t high = static_cast<uint64_t>(x >> 64);
    return high ? 128 - __builtin_clzll(high) : BitLength(static_cast<uint64_t>(x));
}

// floor(e * log10(2)), exact for |e| <= 1200.
int FloorLog10Pow2(int e)
{
    return e >= 0 ? (e * 78913) >> 18 : -((-e * 78913 + (1 << 18) - 1) >> 18);
}

// Decimal digits in x > 0.
int DecimalLength(uint64_t x)
{
    int t = (BitLength(x) * 1233) >> 12;   // x has t or t + 1 digits
    return t + 1 - (x < POW10[t]);
}

int DecimalLength(Uint128 x)
{
    if (static_cast<uint64_t>(x >> 64) == 0)
        return DecimalLength(static_cast<uint64_t>(x));
    int t = (BitLength(x) * 1233) >> 12;
    return t + 1 - (x < Pow10Wide(t));
}

// Fills digits from N (the rounded value in units of 10^place).
void DigitsOf(Uint128 n, int place, DecimalDigits& out)
{
    if (n == 0)
    {
        // Only the rounder is left: its first digit sits one place lower.
        out.exponent = place - 1;
        out.count = 0;
        return;
    }
    int length = DecimalLength(n);
    out.exponent = place + length - 1;
    uint64_t lead;
    if (length > MAX_SIGNIFICANT)
    {
        int cut = length - MAX_SIGNIFICANT;
        lead = static_cast<uint64_t>(n >> 64) == 0 ? static_cast<uint64_t>(n) / POW10[cut]
                                                    : static_cast<uint64_t>(n / Pow10Wide(cut));
        length = MAX_SIGNIFICANT;
    }
    else
    {
        lead = static_cast<uint64_t>(n);
    }
    WriteDecimal(lead, out.text + length);
    out.count = length;
}

// floor(log10(m * 2^k)) in integers; false when the numbers do not fit.
bool FloorLog10Fast(uint64_t m, int k, int& e)
{
    int estimate = FloorLog10Pow2(BitLength(m) + k - 1);   // e is this or one more
    int t = estimate + 1;
    bool reaches;   // m * 2^k >= 10^t
    if (t >= 0)
    {
        // 10^t is an integer, so the integer part decides.
        if (t > 38 || (k > 0 && BitLength(m) + k > 128))
            return false;
        Uint128 whole = k >= 0 ? Uint128{m} << k : (-k < 64 ? Uint128{m >> -k} : 0);
        reaches = whole >= Pow10Wide(t);
    }
    else
    {
        if (-t >= 20)
            return false;
        // m * 10^-t >= 2^-k, with m * 10^-t below 2^117.
        Uint128 scaled = Uint128{m} * POW10[-t];
        reaches = -k < 128 && (scaled >> -k) != 0;
    }
    e = reaches ? t : estimate;
    return true;
}

// N = floor(m * 2^k * 10^-place + 1/2) in integers; false when it does not fit.
bool RoundFast(uint64_t m, int k, int place, Uint128& n)
{
    if (place <= 0)
    {
        int scale = -place;
        if (scale > 38)
            return false;
        Uint128 x = Uint128{m} * POW10[scale < 20 ? scale : 19];   // below 2^117
        if (scale >= 20)
        {
            uint64_t rest = POW10[scale - 19];
            if (BitLength(x) + BitLength(rest) > 127)
                return false;
            x *= rest;
        }
        if (k >= 0)
        {
            if (BitLength(x) + k > 128)
                return false;
            n = x << k;
        }
        else
        {
            int j = -k;
            // x is below 2^127, so from 2^128 on it rounds to 0.
            n = j >= 128 ? 0 : (x >> j) + ((x >> (j - 1)) & 1);
        }
        return true;
    }
    // Above the units only the integer part counts: adding the rounder
    // 5 * 10^(place-1) to it gives the same floor.
    if (place > 38 || (k > 0 && BitLength(m) + k > 127))
        return false;
    Uint128 whole = k >= 0 ? Uint128{m} << k : (-k < 64 ? Uint128{m >> -k} : 0);
    if (static_cast<uint64_t>(whole >> 64) == 0 && place < 20 && static_cast<uint64_t>(whole) < (1ULL << 63))
    {
        uint64_t unit = POW10[place];
        n = (static_cast<uint64_t>(whole) + unit / 2) / unit;
        return true;
    }
    Uint128 unit = Pow10Wide(place);
    n = (whole + unit / 2) / unit;
    return true;
}

// Unsigned big integer in 32-bit limbs, least significant first, for values
// that 128 bits cannot hold. The largest product is m * 10^1284 (%.960e of the
// smallest double), about 4320 bits.
class BigNumber
{
public:
    explicit BigNumber(uint64_t v)
    {
        m_Limb[0] = static_cast<uint32_t>(v);
        m_Limb[1] = static_cast<uint32_t>(v >> 32);
        m_Size = m_Limb[1] ? 2 : m_Limb[0] ? 1 : 0;
    }

    bool IsZero() const { return m_Size == 0; }

    void MultiplySmall(uint32_t factor)
    {
        uint64_t carry = 0;
        for (int i = 0; i < m_Size; ++i)
        {
            uint64_t product = static_cast<uint64_t>(m_Limb[i]) * factor + carry;
            m_Limb[i] = static_cast<uint32_t>(product);
            carry = product >> 32;
        }
        if (carry && m_Size < LIMBS)
            m_Limb[m_Size++] = static_cast<uint32_t>(carry);
    }

    void MultiplyPow10(int n)
    {
        for (; n >= 9; n -= 9)
            MultiplySmall(static_cast<uint32_t>(POW10[9]));
        if (n > 0)
            MultiplySmall(static_cast<uint32_t>(POW10[n]));
    }

    // Divides in place; returns the remainder.
    uint32_t DivideSmall(uint32_t divisor)
    {
        uint64_t remainder = 0;
        for (int i = m_Size - 1; i >= 0; --i)
        {
            uint64_t part = (remainder << 32) | m_Limb[i];
            m_Limb[i] = static_cast<uint32_t>(part / divisor);
            remainder = part % divisor;
        }
        Trim();
        return static_cast<uint32_t>(remainder);
    }

    void DividePow10(int n)
    {
        for (; n >= 9; n -= 9)
            DivideSmall(static_cast<uint32_t>(POW10[9]));
        if (n > 0)
            DivideSmall(static_cast<uint32_t>(POW10[n]));
    }

    void ShiftLeft(int bits)
    {
        if (IsZero() || bits <= 0)
            return;
        int words = bits / 32;
        int rest = bits % 32;
        int size = m_Size + words + 1;
        if (size > LIMBS)
            size = LIMBS;
        for (int i = size - 1; i >= 0; --i)
        {
            int from = i - words;
            uint64_t high = from >= 0 && from < m_Size ? m_Limb[from] : 0;
            uint64_t low = from - 1 >= 0 && from - 1 < m_Size ? m_Limb[from - 1] : 0;
            m_Limb[i] = static_cast<uint32_t>(((high << 32 | low) << rest) >> 32);
        }
        m_Size = size;
        Trim();
    }

    void ShiftRight(int bits)
    {
        int words = bits / 32;
        int rest = bits % 32;
        if (words >= m_Size)
        {
            m_Size = 0;
            return;
        }
        for (int i = 0; i < m_Size - words; ++i)
        {
            uint64_t low = m_Limb[i + words];
            uint64_t high = i + words + 1 < m_Size ? m_Limb[i + words + 1] : 0;
            m_Limb[i] = static_cast<uint32_t>((high << 32 | low) >> rest);
        }
        m_Size -= words;
        Trim();
    }

    bool Bit(int bit) const
    {
        int word = bit / 32;
        return word < m_Size && ((m_Limb[word] >> (bit % 32)) & 1);
    }

    void Add(const BigNumber& other)
    {
        uint64_t carry = 0;
        int size = m_Size > other.m_Size ? m_Size : other.m_Size;
        for (int i = 0; i < size; ++i)
        {
            uint64_t sum = carry + (i < m_Size ? m_Limb[i] : 0) + (i < other.m_Size ? other.m_Limb[i] : 0);
            m_Limb[i] = static_cast<uint32_t>(sum);
            carry = sum >> 32;
        }
        m_Size = size;
        if (carry && m_Size < LIMBS)
            m_Limb[m_Size++] = static_cast<uint32_t>(carry);
    }

    int Compare(const BigNumber& other) const
    {
        if (m_Size != other.m_Size)
            return m_Size < other.m_Size ? -1 : 1;
        for (int i = m_Size - 1; i >= 0; --i)
            if (m_Limb[i] != other.m_Limb[i])
                return m_Limb[i] < other.m_Limb[i] ? -1 : 1;
        return 0;
    }

private:
    static const int LIMBS = 140;
    uint32_t m_Limb[LIMBS];
    int m_Size;

    void Trim()
    {
        while (m_Size > 0 && m_Limb[m_Size - 1] == 0)
            --m_Size;
    }
};

// floor(log10(m * 2^k)) for any double.
int FloorLog10Exact(uint64_t m, int k)
{
    int estimate = FloorLog10Pow2(BitLength(m) + k - 1);
    int t = estimate + 1;
    // m * 2^k >= 10^t, both sides made integers.
    BigNumber value(m);
    BigNumber power(1);
    value.ShiftLeft(k > 0 ? k : 0);
    value.MultiplyPow10(t < 0 ? -t : 0);
    power.ShiftLeft(k < 0 ? -k : 0);
    power.MultiplyPow10(t > 0 ? t : 0);
    return value.Compare(power) >= 0 ? t : estimate;
}

// Digits of floor(m * 2^k * 10^-place + 1/2) for any double and place.
void RoundExact(uint64_t m, int k, int place, DecimalDigits& out)
{
    BigNumber n(m);
    if (place <= 0)
    {
        n.MultiplyPow10(-place);
        if (k >= 0)
        {
            n.ShiftLeft(k);
        }
        else
        {
            bool half = n.Bit(-k - 1);
            n.ShiftRight(-k);
            if (half)
                n.Add(BigNumber(1));
        }
    }
    else
    {
        if (k >= 0)
            n.ShiftLeft(k);
        else
            n.ShiftRight(-k);
        BigNumber half(5);
        half.MultiplyPow10(place - 1);
        n.Add(half);
        n.DividePow10(place);
    }
    if (n.IsZero())
    {
        out.exponent = place - 1;
        out.count = 0;
        return;
    }
    // Nine digits at a time from the bottom; only the leading ones are kept.
    uint32_t groups[160];
    int count = 0;
    while (!n.IsZero() && count < 160)
        groups[count++] = n.DivideSmall(static_cast<uint32_t>(POW10[9]));
    char lead[32];
    char group[9];
    char* top = WriteDecimal(groups[count - 1], group + 9);
    int used = static_cast<int>(group + 9 - top);
    std::memcpy(lead, top, static_cast<size_t>(used));
    int length = used + 9 * (count - 1);
    for (int g = count - 2; g >= 0 && used < MAX_SIGNIFICANT; --g, used += 9)
    {
        char* first = WriteDecimal(groups[g], group + 9);
        while (first > group)
            *--first = '0';
        std::memcpy(lead + used, group, 9);
    }
    out.exponent = place + length - 1;
    out.count = length < MAX_SIGNIFICANT ? length : MAX_SIGNIFICANT;
    std::memcpy(out.text, lead, static_cast<size_t>(out.count));
}

// The digits a conversion prints: rounded at place -precision for the fixed
// kind, at precision places after the first significant digit otherwise.
void ConversionDigits(double value, bool fixed, int precision, DecimalDigits& out)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    uint64_t m = bits & ((1ULL << 52) - 1);
    int biased = static_cast<int>((bits >> 52) & 0x7ff);
    int k = biased == 0 ? -1074 : biased - 1075;
    if (biased != 0)
        m |= 1ULL << 52;
    if (m == 0)
    {
        // Zero: only the fixed kind adds a rounder.
        out.exponent = fixed ? -precision - 1 : 0;
        out.count = 0;
        return;
    }
    int zeros = __builtin_ctzll(m);   // smaller numbers fit 128 bits more often
    m >>= zeros;
    k += zeros;

    int e;
    if (!fixed && !FloorLog10Fast(m, k, e))
        e = FloorLog10Exact(m, k);
    int place = fixed ? -precision : e - precision;
    Uint128 n;
    if (RoundFast(m, k, place, n))
        DigitsOf(n, place, out);
    else
        RoundExact(m, k, place, out);
}

// Builds a floating conversion at the start of work; returns its length.
// zeroPaddable tells whether zero padding may apply (not to "NaN" and "Inf").
int FormatFloat(const FormatSpec& spec, const Conversion& c, double value, char* work, bool& zeroPaddable)
{
    zeroPaddable = false;
    char* q = work;
    int precision = c.precision < 0 ? 6 : c.precision;
    char sign;
    if (value < 0)
    {
        value = -value;
        sign = '-';
    }
    else
    {
        sign = SignFor(c);
    }
    if (std::isnan(value))
    {
        std::memcpy(q, "NaN", 3);
        return 3;
    }
    if (std::isinf(value))
    {
        if (sign)
            *q++ = sign;
        std::memcpy(q, "Inf", 3);
        return static_cast<int>(q - work) + 3;
    }

    unsigned char kind = spec.kind;
    if (kind == KindGeneral && precision > 0)
        --precision;
    DecimalDigits digits;
    ConversionDigits(value, kind == KindFixed, precision, digits);
    int e = digits.exponent;
    if (e > MAX_DECIMAL_EXPONENT || e < -MAX_DECIMAL_EXPONENT)
    {
        std::memcpy(q, "NaN", 3);
        return 3;
    }

    bool exponentForm = kind == KindExponent;
    bool stripZeros = false;
    if (kind == KindGeneral)
    {
        stripZeros = !c.alternate;
        if (e < -4 || e > precision)
            exponentForm = true;
        else
            precision -= e;
    }
    if (!exponentForm && e + precision >= 970)
        exponentForm = true;

    // Digits past the significant ones print as 0.
    int generated = 0;
    auto digit = [&]() -> char { return generated < digits.count ? digits.text[generated++] : '0'; };

    if (sign)
        *q++ = sign;
    bool point = precision > 0 || c.alternate;
    if (!exponentForm)
    {
        if (e < 0)
            *q++ = '0';
        else
            for (int i = e; i >= 0; --i)
                *q++ = digit();
        if (point)
            *q++ = '.';
        int left = precision;
        for (int i = e + 1; i < 0 && left > 0; ++i, --left)
            *q++ = '0';
        for (; left > 0; --left)
            *q++ = digit();
    }
    else
    {
        *q++ = digit();
        if (point)
            *q++ = '.';
        for (int i = 0; i < precision; ++i)
            *q++ = digit();
    }
    if (stripZeros && point)
    {
        while (q[-1] == '0')
            --q;
        if (q[-1] == '.')
            --q;
    }
    if (exponentForm && (e != 0 || kind == KindExponent))
    {
        // The f row has no exponent letter of its own (its offset picks '0').
        *q++ = kind == KindFixed ? 'e' : DIGIT_TEXT[spec.digits];
        if (e < 0)
        {
            *q++ = '-';
            e = -e;
        }
        else
        {
            *q++ = '+';
        }
        if (e >= 100)
        {
            *q++ = static_cast<char>('0' + e / 100);
            e %= 100;
        }
        *q++ = static_cast<char>('0' + e / 10);
        *q++ = static_cast<char>('0' + e % 10);
    }
    zeroPaddable = true;
    return static_cast<int>(q - work);
}

// Converts a wide text to one byte per wide character; a character without a
// single-byte form in the current locale becomes '?'.
char* NarrowWide(const wchar_t* wide, int& length)
{
    size_t count = std::wcslen(wide);
    if (count > static_cast<size_t>(INT_MAX) - 1)
        count = INT_MAX - 1;
    char* block = new char[count + 1];
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (size_t i = 0; i < count; ++i)
    {
        size_t n = std::wcrtomb(bytes, wide[i], &state);
        if (n == 1)
        {
            block[i] = bytes[0];
        }
        else
        {
            block[i] = '?';
            state = std::mbstate_t{};
        }
    }
    block[count] = '\0';
    length = static_cast<int>(count);
    return block;
}

int CappedLength(const char* s, int precision)
{
    size_t n = precision >= 0 ? strnlen(s, static_cast<size_t>(precision)) : std::strlen(s);
    return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

int ReadNumber(const char*& f)
{
    int n = 0;
    while (*f >= '0' && *f <= '9')
    {
        if (n < NUMBER_LIMIT)
            n = n * 10 + (*f - '0');
        ++f;
    }
    return n;
}

int Magnitude(int v)
{
    return v == INT_MIN ? INT_MAX : (v < 0 ? -v : v);
}

}  // namespace

int FormatEngine(FormatConsumer consumer, void* arg, bool internal, const char* fmt, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    Output out{consumer, arg, 0};
    int result = 0;
    char work[WORK_SIZE];

    // An empty first piece lets a sink terminate its buffer even for an empty format.
    out.Put("", 0);
    const char* f = fmt ? fmt : "";
    for (;;)
    {
        const char* run = f;
        while (*f && *f != '%')
            ++f;
        if (f > run)
            out.Put(run, static_cast<int>(f - run));
        if (!*f)
        {
            result = out.count;
            break;
        }
        ++f;
        if (!*f)
        {
            out.Put("%", 1);
            result = -1;
            break;
        }

        Conversion c;
        for (bool more = true; more;)
        {
            switch (*f)
            {
            case '-': c.leftJustify = true; ++f; break;
            case '+': c.plusSign = true; ++f; break;
            case ' ': c.blankSign = true; ++f; break;
            case '#': c.alternate = true; ++f; break;
            case '0': c.zeroPad = true; ++f; break;
            default: more = false; break;
            }
        }
        if (*f == '*')
        {
            int w = va_arg(ap, int);
            if (w < 0)
                c.leftJustify = true;
            c.width = Magnitude(w);
            ++f;
        }
        else
        {
            c.width = ReadNumber(f);
        }
        if (c.width > MAX_WIDTH)
            c.width = MAX_WIDTH;
        if (*f == '.')
        {
            ++f;
            if (*f == '*')
            {
                c.precision = Magnitude(va_arg(ap, int));
                ++f;
            }
            else
            {
                c.precision = ReadNumber(f);
            }
        }
        if (*f == 'l')
        {
            c.isLong = true;
            ++f;
            if (*f == 'l')
            {
                c.isLongLong = true;
                ++f;
            }
        }
        else if (*f == 'L')
        {
            c.isLong = c.isLongLong = true;
            ++f;
        }

        char conversion = *f;
        const FormatSpec* spec = FindSpec(conversion);
        if (spec && (spec->flags & FlagInternal) && !internal)
            spec = nullptr;
        if (!spec || conversion == '\0')
        {
            // Unknown conversions print as written and take no argument.
            if (conversion == '\0')
            {
                out.Put("%", 1);
                result = out.count;
                break;
            }
            char pair[2] = {'%', conversion};
            out.Put(pair, 2);
            ++f;
            continue;
        }
        ++f;
        if (!(spec->flags & FlagString) && c.precision > MAX_PRECISION)
            c.precision = MAX_PRECISION;

        const char* text = work;
        int length = 0;
        char* heap = nullptr;          // released with delete[] after output
        const void* owned = nullptr;   // %z argument, released with operator delete
        bool zeroPaddable = false;       // floats: pad with '0' after the sign

        switch (spec->kind)
        {
        case KindInteger:
        case KindPointer:
        {
            unsigned long long magnitude;
            char sign = '\0';
            if (spec->kind == KindPointer)
            {
                magnitude = reinterpret_cast<uintptr_t>(va_arg(ap, void*));
            }
            else if (spec->flags & FlagSigned)
            {
                long long v = c.isLongLong ? va_arg(ap, long long)
                              : c.isLong   ? va_arg(ap, long)
                                           : va_arg(ap, int);
                if (v < 0)
                {
                    magnitude = 0ULL - static_cast<unsigned long long>(v);
                    sign = '-';
                }
                else
                {
                    magnitude = static_cast<unsigned long long>(v);
                    sign = SignFor(c);
                }
            }
            else
            {
                magnitude = c.isLongLong ? va_arg(ap, unsigned long long)
                            : c.isLong   ? va_arg(ap, unsigned long)
                                         : va_arg(ap, unsigned int);
            }
            text = FormatInteger(*spec, c, magnitude, sign, work + WORK_SIZE);
            length = static_cast<int>(work + WORK_SIZE - text);
            break;
        }
        case KindFixed:
        case KindExponent:
        case KindGeneral:
            length = FormatFloat(*spec, c, va_arg(ap, double), work, zeroPaddable);
            break;
        case KindString:
        case KindOwnedString:
            if (c.isLong)
            {
                const wchar_t* wide = va_arg(ap, const wchar_t*);
                if (spec->kind == KindOwnedString)
                    owned = wide;
                if (wide)
                {
                    heap = NarrowWide(wide, length);
                    text = heap;
                    if (c.precision >= 0 && length > c.precision)
                        length = c.precision;
                }
            }
            else
            {
                const char* s = va_arg(ap, const char*);
                if (spec->kind == KindOwnedString)
                    owned = s;
                if (s)
                {
                    text = s;
                    length = CappedLength(s, c.precision);
                }
            }
            break;
        case KindCountedText:
        {
            const CountedText* counted = va_arg(ap, const CountedText*);
            if (counted && counted->text && counted->length > 0)
            {
                text = counted->text;
                length = counted->length;
                if (c.precision >= 0 && length > c.precision)
                    length = c.precision;
            }
            break;
        }
        case KindSqlText:
        case KindSqlLiteral:
        {
            const char* s = va_arg(ap, const char*);
            if (!s)
            {
                text = spec->kind == KindSqlLiteral ? "NULL" : "(NULL)";
                length = CappedLength(text, c.precision);
                break;
            }
            // The precision cuts the source, so a cut never breaks the quoting.
            int source = CappedLength(s, c.precision);
            bool quote = spec->kind == KindSqlLiteral;
            long long needed = source + (quote ? 2 : 0);
            for (int i = 0; i < source; ++i)
                if (s[i] == '\'')
                    ++needed;
            if (needed > INT_MAX - 1)
            {
                result = -1;
                break;
            }
            char* q = work;
            if (needed + 1 > WORK_SIZE)
            {
                heap = new (std::nothrow) char[static_cast<size_t>(needed) + 1];
                if (!heap)
                {
                    result = -1;
                    break;
                }
                q = heap;
            }
            text = q;
            if (quote)
                *q++ = '\'';
            for (int i = 0; i < source; ++i)
            {
                *q++ = s[i];
                if (s[i] == '\'')
                    *q++ = '\'';
            }
            if (quote)
                *q++ = '\'';
            length = static_cast<int>(q - text);
            break;
        }
        case KindCharacter:
        {
            char ch = static_cast<char>(va_arg(ap, int));
            length = c.precision < 0 ? 1 : c.precision;
            std::memset(work, ch, static_cast<size_t>(length));
            break;
        }
        case KindPercent:
            work[0] = '%';
            length = 1;
            break;
        case KindCount:
        {
            int* where = va_arg(ap, int*);
            if (where)
                *where = out.count;
            continue;
        }
        default:
            break;
        }
        if (result < 0)
            break;

        if (c.width > length)
        {
            int pad = c.width - length;
            if (zeroPaddable && c.zeroPad && !c.leftJustify)
            {
                // Zeros go after the sign; the float text lives in work.
                char* w = work;
                int signLength = (*w == '-' || *w == '+' || *w == ' ') ? 1 : 0;
                std::memmove(w + signLength + pad, w + signLength, static_cast<size_t>(length - signLength));
                std::memset(w + signLength, '0', static_cast<size_t>(pad));
                length = c.width;
            }
            else if (!c.leftJustify)
            {
                out.Spaces(pad);
            }
        }
        if (length > 0)
            out.Put(text, length);
        if (c.leftJustify && c.width > length)
            out.Spaces(c.width - length);
        delete[] heap;
        if (owned)
            ::operator delete(const_cast<void*>(owned));
    }
    va_end(ap);
    return result;
}

void FormatSinkAppend(void* arg, const char* piece, int n)
{
    FormatSink* sink = static_cast<FormatSink*>(arg);
    if (n < 0)
        n = 0;
    sink->total = n > INT_MAX - sink->total ? INT_MAX : sink->total + n;
    if (!sink->text)
        return;   // an earlier growth failed; the text is lost
    if (static_cast<long long>(sink->length) + n + 1 > sink->allocated)
    {
        if (!sink->realloc)
        {
            n = sink->allocated - sink->length - 1;
            if (n < 0)
                return;   // no room even for a terminator
        }
        else
        {
            long long wanted = static_cast<long long>(sink->length) + 2LL * n + 1;
            if (wanted > INT_MAX)
                wanted = static_cast<long long>(sink->length) + n + 1;
            char* grown = nullptr;
            if (wanted <= INT_MAX)
            {
                if (sink->text == sink->base)
                {
                    grown = static_cast<char*>(sink->realloc(nullptr, static_cast<size_t>(wanted)));
                    if (grown)
                        std::memcpy(grown, sink->base, static_cast<size_t>(sink->length));
                }
                else
                {
                    grown = static_cast<char*>(sink->realloc(sink->text, static_cast<size_t>(wanted)));
                }
            }
            if (!grown)
            {
                // Half a result is worse than none: drop what was collected.
                if (sink->text != sink->base)
                    sink->realloc(sink->text, 0);
                sink->text = nullptr;
                return;
            }
            sink->text = grown;
            sink->allocated = static_cast<int>(wanted);
        }
    }
    if (n > 0)
        std::memcpy(sink->text + sink->length, piece, static_cast<size_t>(n));
    sink->length += n;
    sink->text[sink->length] = '\0';
}

char* FormatToBuffer(FormatRealloc grow, bool internal, char* initial, int size, const char* fmt, va_list args)
{
    if (!grow)
    {
        if (!initial || size < 1)
            return initial;
        FormatSink sink{initial, initial, 0, 0, size, nullptr};
        FormatEngine(FormatSinkAppend, &sink, internal, fmt, args);
        return initial;
    }

    // Without a usable start buffer the first piece goes straight to the heap.
    char spare[1];
    bool useSpare = !initial || size < 1;
    FormatSink sink{useSpare ? spare : initial, useSpare ? spare : initial, 0, 0, useSpare ? 1 : size, grow};
    try
    {
        FormatEngine(FormatSinkAppend, &sink, internal, fmt, args);
    }
    catch (...)
    {
        if (sink.text && sink.text != sink.base)
            grow(sink.text, 0);
        throw;
    }
    if (!sink.text)
        return nullptr;
    char* block;
    if (sink.text == sink.base)
    {
        block = static_cast<char*>(grow(nullptr, static_cast<size_t>(sink.length) + 1));
        if (block)
            std::memcpy(block, sink.base, static_cast<size_t>(sink.length) + 1);
        return block;
    }
    block = sink.text;
    if (sink.allocated > sink.length + 10)
    {
        char* shrunk = static_cast<char*>(grow(block, static_cast<size_t>(sink.length) + 1));
        if (shrunk)
            block = shrunk;
    }
    return block;
}

char* FormatAllocV(const char* fmt, va_list args)
{
    char initial[256];
    return FormatToBuffer(std::realloc, false, initial, sizeof(initial), fmt, args);
}

char* FormatAlloc(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char* text = FormatAllocV(fmt, args);
    va_end(args);
    return text;
}

char* FormatIntoBuffer(int size, char* buffer, const char* fmt, ...)
{
    if (size < 1 || !buffer)
        return buffer;
    va_list args;
    va_start(args, fmt);
    FormatToBuffer(nullptr, false, buffer, size, fmt, args);
    va_end(args);
    return buffer;
}
