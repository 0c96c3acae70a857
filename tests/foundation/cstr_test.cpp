// The focus of this file is the string object: assignment, binary bytes,
// comparison, search, substrings, numbers, replacement and formatting.
#include "CStr.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>

namespace
{

// The text and length of a string as one comparable value (binary-safe).
std::string Bytes(const CStr& s)
{
    // Goes by the stored length, so inner NUL bytes survive. A null text and a zero-length buffer
    // both give "", so tests that care about the difference look at m_pText.
    return s.m_pText ? std::string(s.m_pText, static_cast<size_t>(s.m_nLength)) : std::string();
}

// Every built string keeps its terminator right after the length.
void ExpectWellFormed(const CStr& s)
{
    if (s.m_pText)
        EXPECT_EQ(s.m_pText[s.m_nLength], '\0');
    else
        EXPECT_EQ(s.m_nLength, 0);
}

} // namespace

// An empty string normally owns no buffer: null, "" and Empty() all lead to a null m_pText with
// length 0. Str() still returns a usable "" in that state.
TEST(CStrLifetime, ConstructAndAssign)
{
    CStr empty;
    EXPECT_EQ(empty.m_pText, nullptr);
    EXPECT_EQ(empty.GetLength(), 0);
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_STREQ(empty.Str(), "");

    CStr fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(fromNull.m_pText, nullptr);
    CStr fromEmpty("");
    EXPECT_EQ(fromEmpty.m_pText, nullptr);

    CStr s("abc");
    EXPECT_EQ(Bytes(s), "abc");
    ExpectWellFormed(s);

    s.Assign(nullptr);
    EXPECT_EQ(s.m_pText, nullptr);
    EXPECT_EQ(s.m_nLength, 0);

    s = "hello";
    // The source is the buffer about to be replaced. Releasing it before the copy is made would
    // read freed memory.
    s.Assign(s.GetText());           // its own text
    EXPECT_EQ(Bytes(s), "hello");
    // Source and destination overlap here: "llo" starts two bytes into the text it replaces.
    s.Assign(s.GetText() + 2);       // a tail of its own buffer
    EXPECT_EQ(Bytes(s), "llo");
    ExpectWellFormed(s);

    s.Empty();
    EXPECT_EQ(s.m_pText, nullptr);
    EXPECT_EQ(s.m_nLength, 0);
}

TEST(CStrLifetime, CopyKeepsBinaryBytesAndMoveTransfers)
{
    const char raw[] = {'a', '\0', 'b', '\0', 'c'};
    CStr bin;
    // The explicit length carries the bytes past the first NUL; without a length the text would
    // end after 'a'.
    bin.Assign(raw, 5);
    EXPECT_EQ(bin.GetLength(), 5);
    EXPECT_TRUE(bin.HasNul());

    CStr copy(bin);
    EXPECT_EQ(Bytes(copy), std::string(raw, 5));
    // A copy has a buffer of its own, so changing or destroying one string leaves the other
    // intact.
    EXPECT_NE(copy.m_pText, bin.m_pText);

    CStr assigned("old");
    assigned = bin;
    EXPECT_EQ(Bytes(assigned), std::string(raw, 5));

    CStr& alias = assigned;
    assigned = alias;                // self-assignment
    EXPECT_EQ(Bytes(assigned), std::string(raw, 5));

    // Remembers the address, because a move must hand over this very buffer and leave the source
    // in the empty state.
    const char* buffer = copy.m_pText;
    CStr moved(std::move(copy));
    EXPECT_EQ(moved.m_pText, buffer);
    EXPECT_EQ(copy.m_pText, nullptr);
    EXPECT_EQ(copy.m_nLength, 0);

    CStr target("x");
    target = std::move(moved);
    EXPECT_EQ(Bytes(target), std::string(raw, 5));
    EXPECT_EQ(moved.m_pText, nullptr);

    CStr& self = target;
    // Moving a string into itself must not release its text.
    target = std::move(self);
    EXPECT_EQ(Bytes(target), std::string(raw, 5));

    // The braces matter: with parentheses in their place, the line would declare a function.
    CStr emptyCopy{CStr()};
    EXPECT_EQ(emptyCopy.m_pText, nullptr);
}

TEST(CStrLifetime, SetLength)
{
    CStr s;
    // Growing an empty string allocates a buffer whose first byte is NUL. GetLength() then says 5
    // while IsEmpty() says true, so the two can disagree and do not replace each other.
    s.SetLength(5);
    EXPECT_EQ(s.GetLength(), 5);
    ASSERT_NE(s.m_pText, nullptr);
    EXPECT_EQ(s.m_pText[0], '\0');
    EXPECT_EQ(s.m_pText[5], '\0');
    EXPECT_TRUE(s.IsEmpty());

    s = "abcd";
    s.SetLength(2);
    EXPECT_EQ(Bytes(s), "ab");
    ExpectWellFormed(s);

    s.SetLength(4);                   // grown bytes follow the kept text
    EXPECT_EQ(s.GetLength(), 4);
    // The two kept bytes are compared alone, since nothing here fixes what the added bytes
    // contain.
    EXPECT_EQ(std::string(s.m_pText, 2), "ab");
    ExpectWellFormed(s);

    s.SetLength(-7);                  // a negative length acts as 0
    EXPECT_EQ(s.GetLength(), 0);
    // Unlike Empty(), a length of 0 leaves a buffer behind that holds just the terminator.
    ASSERT_NE(s.m_pText, nullptr);
    EXPECT_EQ(s.m_pText[0], '\0');
    EXPECT_TRUE(s.IsEmpty());

    CStr none;
    none.SetLength(0);               // the one-byte empty form still counts as empty
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(none.Compare(""), 1);
    EXPECT_EQ(none.Find("a"), -1);
}

// An index outside the text gives 0 instead of reading memory, at the length itself as well as
// below zero. In a binary string the same 0 can also be a stored byte.
TEST(CStrLifetime, GetAt)
{
    CStr s("abc");
    EXPECT_EQ(s.GetAt(0), 'a');
    EXPECT_EQ(s.GetAt(2), 'c');
    EXPECT_EQ(s.GetAt(3), 0);
    EXPECT_EQ(s.GetAt(-1), 0);
    EXPECT_EQ(CStr().GetAt(0), 0);
}

TEST(CStrConcat, Append)
{
    CStr s;
    s.Append("ab");
    EXPECT_EQ(Bytes(s), "ab");
    s.Append(nullptr);
    s.Append("");
    EXPECT_EQ(Bytes(s), "ab");
    // Appending may move the buffer while the source still points into the old one, so the old
    // text has to live until it has been copied.
    s.Append(s.GetText());          // own text
    EXPECT_EQ(Bytes(s), "abab");
    s.AppendChar('!');
    EXPECT_EQ(Bytes(s), "abab!");
    ExpectWellFormed(s);

    CStr c;
    c.AppendChar('z');
    EXPECT_EQ(Bytes(c), "z");

    CStr bin("x");
    // With a length given, the NUL is appended like any other byte, giving three bytes in all.
    bin.Append("\0y", 2);
    EXPECT_EQ(Bytes(bin), std::string("x\0y", 3));
}

TEST(CStrConcat, Numbers)
{
    struct Case { int value; const char* text; };
    // INT_MIN is the awkward value: its positive counterpart does not fit in an int, so a
    // conversion that negates first would overflow.
    const Case cases[] = {
        {0, "0"}, {7, "7"}, {-42, "-42"}, {1000, "1000"},
        {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"},
    };
    for (const Case& c : cases)
    {
        // The append form keeps the prefix, while the assign form below starts afresh.
        CStr a("n=");
        a.AppendInt(c.value);
        EXPECT_EQ(Bytes(a), std::string("n=") + c.text);
        CStr b;
        b.AssignInt(c.value);
        EXPECT_EQ(Bytes(b), c.text);
    }

    CStr f("x=");
    f.AppendFloat(1.5f);
    EXPECT_EQ(Bytes(f), "x=1.500000");

    CStr g;
    g.AssignFloat(-0.25f);
    EXPECT_EQ(Bytes(g), "-0.250000");

    EXPECT_EQ(Bytes(CStr::FormatFloat("%.3f", 2.0f)), "2.000");
    // A missing or empty format yields the empty state, with no buffer.
    EXPECT_EQ(CStr::FormatFloat("", 2.0f).m_pText, nullptr);
    EXPECT_EQ(CStr::FormatFloat(nullptr, 2.0f).m_pText, nullptr);

    // Huge values are cut at the buffer's limit, never overrun it.
    CStr big;
    // In full the value would take 39 digits, a point and six decimals, 46 characters. AssignFloat
    // and FormatFloat keep 31 of them and AppendFloat keeps 33, so their limits are not the same.
    big.AssignFloat(3e38f);
    EXPECT_EQ(big.GetLength(), 31);
    ExpectWellFormed(big);
    CStr bigAppend;
    bigAppend.AppendFloat(3e38f);
    EXPECT_EQ(bigAppend.GetLength(), 33);
    EXPECT_EQ(CStr::FormatFloat("%f", 3e38f).GetLength(), 31);
}

TEST(CStrConcat, Operators)
{
    CStr a("ab");
    CStr sum = a + CStr("cd");
    EXPECT_EQ(Bytes(sum), "abcd");
    EXPECT_EQ(Bytes(a + "x"), "abx");
    EXPECT_EQ(Bytes(a + static_cast<const char*>(nullptr)), "ab");
    // The number is appended as decimal text, not used as an offset. The operators return a new
    // string and leave the left side as it was.
    EXPECT_EQ(Bytes(a + -5), "ab-5");
    EXPECT_EQ(Bytes(CStr() + "q"), "q");
    EXPECT_EQ(Bytes(a), "ab");
}

// When either side is empty the result is 1, even if both are. So Compare("") cannot serve as a
// test for emptiness, which is what IsEmpty() is for, and swapping the sides does not flip the
// sign.
TEST(CStrCompare, EmptySidesAreDifferent)
{
    CStr empty;
    EXPECT_EQ(empty.Compare(""), 1);
    EXPECT_EQ(empty.Compare("a"), 1);
    CStr abc("abc");
    EXPECT_EQ(abc.Compare(nullptr), 1);
    EXPECT_EQ(abc.Compare(""), 1);
    EXPECT_EQ(abc.CompareN("", 3), 1);
    EXPECT_EQ(abc.CompareNoCase(""), 1);
    EXPECT_EQ(abc.CompareNoCaseN(nullptr, 2), 1);
    abc.Empty();
    EXPECT_EQ(abc.Compare("abc"), 1);
}

TEST(CStrCompare, Table)
{
    struct Case { const char* a; const char* b; int expected; };
    // The results are exactly -1, 0 or 1, not just a sign. The byte 0xE9 counts as 233 and sorts
    // after 'z' (122); read as a signed char it would be negative and sort first.
    const Case cases[] = {
        {"abc", "abc", 0},
        {"abc", "abd", -1},
        {"abd", "abc", 1},
        {"ab", "abc", -1},
        {"abc", "ab", 1},
        {"\xE9", "z", 1},          // bytes compare unsigned
        {"z", "\xE9", -1},
        {"Abc", "abc", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CStr(c.a).Compare(c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(CStrCompare, LimitedAndCaseInsensitive)
{
    CStr g("gallery");
    // A count of 0 compares nothing and reports equality, whatever the text. An empty argument
    // with a nonzero count gives 1, as in the full comparison.
    EXPECT_EQ(g.CompareNoCasePrefix("Gal", 0), 0);
    EXPECT_EQ(g.CompareNoCasePrefix("", 3), 1);
    EXPECT_EQ(g.CompareNoCasePrefix("GAL", 3), 0);
    EXPECT_NE(g.CompareNoCasePrefix("GAX", 3), 0);
    EXPECT_EQ(g.ComparePrefix("gal", 3), 0);
    // Case matters in this variant: 'g' (0x67) is greater than 'G' (0x47).
    EXPECT_EQ(g.ComparePrefix("Gal", 3) > 0, true);
    EXPECT_EQ(g.ComparePrefix("x", 0), 0);
    EXPECT_EQ(g.CompareN("gallery!", 7), 0);
    // The eighth position sets the end of "gallery" against '!', so the shorter text is the
    // smaller one.
    EXPECT_LT(g.CompareN("gallery!", 8), 0);

    EXPECT_EQ(CStr("Hello").CompareNoCase("hELLO"), 0);
    EXPECT_LT(CStr("abc").CompareNoCase("ABD"), 0);
    EXPECT_GT(CStr("abd").CompareNoCase("ABC"), 0);
    EXPECT_EQ(CStr("abcx").CompareNoCaseN("ABCY", 3), 0);
    // Only ASCII letters fold.
    EXPECT_NE(CStr("\xE9").CompareNoCase("\xC9"), 0);
}

TEST(CStrSearch, Find)
{
    struct Case { const char* text; const char* pattern; bool noCase; int expected; };
    // An empty or null pattern is never found: the result is -1, not 0 as with strstr or
    // std::string::find. Positions count from 0, so "ca" in "abcabc" is at 2.
    const Case cases[] = {
        {"abcabc", "ca", false, 2},
        {"abcabc", "abc", false, 0},
        {"abcabc", "x", false, -1},
        {"abc", "", false, -1},
        {"abc", nullptr, false, -1},
        {"", "a", false, -1},
        {"ab", "abc", false, -1},
        {"ABC", "bc", true, 1},
        {"ABC", "bc", false, -1},
        {"xAbC", "aBc", true, 1},
        {"abc", "", true, -1},
    };
    for (const Case& c : cases)
    {
        CStr s(c.text);
        int got = c.noCase ? s.FindNoCase(c.pattern) : s.Find(c.pattern);
        // A null pattern is replaced for the message, because streaming a null char pointer is
        // undefined.
        EXPECT_EQ(got, c.expected) << c.text << " / " << (c.pattern ? c.pattern : "(null)");
    }
}

// Because the backward search does not report index 0, its -1 means either that the character is
// absent or that it stands at the very start. The forward search has no such gap.
TEST(CStrSearch, Chars)
{
    EXPECT_EQ(CStr("abca").FindChar('c'), 2);
    EXPECT_EQ(CStr("abca").FindChar('z'), -1);
    EXPECT_EQ(CStr().FindChar('a'), -1);
    EXPECT_EQ(CStr("abca").ReverseFindChar('a'), 3);
    EXPECT_EQ(CStr("abc").ReverseFindChar('a'), -1);   // index 0 is not reported
    EXPECT_EQ(CStr("abcb").ReverseFindChar('b'), 3);
    EXPECT_EQ(CStr().ReverseFindChar('a'), -1);
}

TEST(CStrSubstring, MidAndLeft)
{
    CStr abc("abc");
    struct Case { int start; int count; const char* expected; };
    // A negative start gives an empty result; it is not moved up to 0. The count is cut to what
    // remains, so {1, INT_MAX} on "abc" gives two characters. Adding start and count first would
    // overflow there.
    const Case cases[] = {
        {1, 10, "bc"}, {3, 1, ""}, {-1, 2, ""}, {0, 0, ""}, {0, -1, ""},
        {0, 3, "abc"}, {2, 1, "c"}, {1, INT_MAX, "bc"}, {INT_MAX, INT_MAX, ""},
        {INT_MIN, 5, ""},
    };
    for (const Case& c : cases)
    {
        CStr r = abc.Mid(c.start, c.count);
        EXPECT_EQ(Bytes(r), c.expected) << c.start << "," << c.count;
        ExpectWellFormed(r);
    }
    EXPECT_EQ(Bytes(abc.Mid(1)), "bc");
    EXPECT_EQ(Bytes(abc.Mid(3)), "");
    EXPECT_EQ(Bytes(abc.Mid(-1)), "");
    EXPECT_EQ(Bytes(abc.Left(2)), "ab");
    EXPECT_EQ(Bytes(abc.Left(INT_MAX)), "abc");
    EXPECT_EQ(Bytes(abc.Left(-3)), "");
    EXPECT_EQ(Bytes(CStr().Mid(0, 1)), "");
    EXPECT_EQ(Bytes(abc), "abc");
}

// Blanks and tabs separate words, and a run of them counts as one separator. Leading and trailing
// ones produce no empty words, so valid indexes here are 0 to 2 and others give "".
TEST(CStrSubstring, Words)
{
    CStr s("  one\ttwo  three ");
    EXPECT_EQ(Bytes(s.GetWord(0)), "one");
    EXPECT_EQ(Bytes(s.GetWord(1)), "two");
    EXPECT_EQ(Bytes(s.GetWord(2)), "three");
    EXPECT_EQ(Bytes(s.GetWord(3)), "");
    EXPECT_EQ(Bytes(s.GetWord(-1)), "");
    EXPECT_EQ(s.CountWords(), 3);
    // Reading words must not write terminators into the text.
    EXPECT_EQ(Bytes(s), "  one\ttwo  three ");
    EXPECT_EQ(CStr().CountWords(), 0);
    EXPECT_EQ(CStr(" \t ").CountWords(), 0);
    EXPECT_EQ(Bytes(CStr("solo").GetWord(0)), "solo");
    EXPECT_EQ(Bytes(CStr().GetWord(0)), "");
}

TEST(CStrNumbers, Parse)
{
    struct Case { const char* text; int i; double d; };
    // Leading blanks and a sign are accepted, and reading stops at the first character that does
    // not fit: "  -17xyz" is -17 and "3.75" is 3 as an integer. Values beyond the int range stick
    // at INT_MAX or INT_MIN instead of wrapping.
    const Case cases[] = {
        {"42", 42, 42},
        {"  -17xyz", -17, -17},
        {"+5", 5, 5},
        {"abc", 0, 0},
        {"3.75", 3, 3.75},
        {"99999999999", INT_MAX, 99999999999.0},
        {"-99999999999", INT_MIN, -99999999999.0},
    };
    for (const Case& c : cases)
    {
        CStr s(c.text);
        EXPECT_EQ(s.ToInt(), c.i) << c.text;
        EXPECT_DOUBLE_EQ(s.ToDouble(), c.d) << c.text;
    }
    EXPECT_EQ(CStr().ToInt(), 0);
    EXPECT_EQ(CStr().ToDouble(), 0.0);
    EXPECT_EQ(CStr().ToFloat(), 0.0f);
    EXPECT_FLOAT_EQ(CStr("2.5").ToFloat(), 2.5f);
    EXPECT_TRUE(CStr("1e300").ToFloat() > 3e38f);   // out of float range: infinity, not UB
}

TEST(CStrCase, InPlaceAndCopies)
{
    // The literal is split because 'b' is a hex digit and would otherwise become part of the
    // escape. The byte 0xC4 is not an ASCII letter, so neither conversion may touch it.
    CStr s("A\xC4" "b");
    s.MakeUpper();
    EXPECT_EQ(Bytes(s), "A\xC4" "B");
    s.MakeLower();
    EXPECT_EQ(Bytes(s), "a\xC4" "b");

    CStr m("MiXed");
    // These forms return a converted copy; the string itself keeps its case.
    EXPECT_EQ(Bytes(m.ToLower()), "mixed");
    EXPECT_EQ(Bytes(m.ToUpper()), "MIXED");
    EXPECT_EQ(Bytes(m), "MiXed");

    CStr e;
    e.MakeUpper();
    EXPECT_EQ(e.m_pText, nullptr);
}

TEST(CStrReplace, FirstOccurrenceOnly)
{
    struct Case { const char* text; const char* pattern; const char* with; bool done; const char* expected; };
    // The search does not continue into the inserted text, so "aaa" with "a" replaced by "aa" ends
    // as "aaaa". A null replacement deletes the match, while a null or empty pattern changes
    // nothing and returns false.
    const Case cases[] = {
        {"a%b%c", "%", "-", true, "a-b%c"},
        {"abc", "x", "y", false, "abc"},
        {"abc", "b", nullptr, true, "ac"},
        {"abc", "", "y", false, "abc"},
        {"abc", nullptr, "y", false, "abc"},
        {"abc", "abc", "", true, ""},
        {"<!--X-->-<!--X-->", "<!--X-->", "value", true, "value-<!--X-->"},
        {"aaa", "a", "aa", true, "aaaa"},
    };
    for (const Case& c : cases)
    {
        CStr s(c.text);
        EXPECT_EQ(s.Replace(c.pattern, c.with), c.done) << c.text;
        EXPECT_EQ(Bytes(s), c.expected) << c.text;
        ExpectWellFormed(s);
    }
    CStr empty;
    EXPECT_FALSE(empty.Replace("a", "b"));

    CStr r("x-y-z");
    EXPECT_TRUE(r.Remove("-"));
    EXPECT_EQ(Bytes(r), "xy-z");

    CStr whole("abc");
    EXPECT_TRUE(whole.Replace("abc", nullptr));
    // When nothing is left, the string goes back to having no buffer.
    EXPECT_EQ(whole.m_pText, nullptr);
}

TEST(CStrReplace, Chars)
{
    CStr s("a/b/c");
    EXPECT_EQ(s.ReplaceChar('/', '\\'), 2);
    EXPECT_EQ(Bytes(s), "a\\b\\c");
    EXPECT_EQ(CStr().ReplaceChar('a', 'b'), 0);

    CStr e("\xE9t\xE9");
    // The argument is an int from 1 to 255, while a stored char may be negative. The comparison
    // has to treat the stored bytes as unsigned for 0xE9 to match.
    EXPECT_EQ(e.RemoveChar(0xE9), 2);
    EXPECT_EQ(Bytes(e), "t");
    EXPECT_EQ(e.RemoveChar(0), 0);
    // Values outside that range are refused, not cut to a byte: 256 would turn into 0 and -1 into
    // 0xFF.
    EXPECT_EQ(e.RemoveChar(256), 0);
    EXPECT_EQ(e.RemoveChar(-1), 0);
    EXPECT_EQ(Bytes(e), "t");

    CStr all("xxx");
    EXPECT_EQ(all.RemoveChar('x'), 3);
    EXPECT_EQ(all.m_pText, nullptr);
    EXPECT_EQ(all.m_nLength, 0);
}

TEST(CStrOther, AssignRepeatAndHasNul)
{
    CStr s;
    s.AssignRepeat('-', 4);
    EXPECT_EQ(Bytes(s), "----");
    s.AssignRepeat('-', 0);
    EXPECT_EQ(s.m_pText, nullptr);
    s.AssignRepeat('-', -2);
    EXPECT_EQ(s.m_pText, nullptr);

    // HasNul looks inside the stored length, so the terminator after the text does not count.
    EXPECT_FALSE(CStr("abc").HasNul());
    EXPECT_FALSE(CStr().HasNul());
    CStr n;
    n.Assign("a\0b", 3);
    EXPECT_TRUE(n.HasNul());
}

TEST(CStrFormat, UsesOurEngine)
{
    CStr s("old");
    // The %q conversion is not part of standard printf: it doubles single quotes, turning it's
    // into it''s.
    s.Format("%d-%s-%q", 42, "x", "it's");
    EXPECT_EQ(Bytes(s), "42-x-it''s");
    ExpectWellFormed(s);

    s.Format("no conversions");
    EXPECT_EQ(Bytes(s), "no conversions");

    std::string longText(1000, 'y');
    s.Format("[%s]", longText.c_str());   // grows past the first buffer, keeps every character
    EXPECT_EQ(Bytes(s), "[" + longText + "]");

    s = "self";
    // Both arguments point into the buffer that the result replaces, so the new text must be
    // complete before the old one is released.
    s.Format("%s+%s", s.GetText(), s.GetText());   // an argument may be its own text
    EXPECT_EQ(Bytes(s), "self+self");

    s.Format("%s", "");
    // An empty result, like a null format below, drops the old text and leaves no buffer.
    EXPECT_EQ(s.m_pText, nullptr);
    s = "x";
    s.Format(nullptr);
    EXPECT_EQ(s.m_pText, nullptr);
}

// IsEmpty() can report true for a text whose first byte is NUL. Operations on bytes therefore have
// to go by the length; with IsEmpty() as their early exit they would lose this content.
TEST(CStrBinary, TextStartingWithNulIsNotEmptyForByteOperations)
{
    const std::string raw("\0ab\0", 4);
    CStr s;
    s.Assign(raw.data(), 4);
    EXPECT_EQ(s.GetAt(1), 'a');
    EXPECT_EQ(Bytes(s.Mid(1, 2)), "ab");
    EXPECT_EQ(Bytes(s.Left(4)), raw);
    CStr copy(s);
    EXPECT_EQ(Bytes(copy), raw);
    // Four bytes become three: the NUL bytes on both sides of the removed letter stay, and so does
    // the 'b'.
    EXPECT_EQ(s.RemoveChar('a'), 1);
    EXPECT_EQ(Bytes(s), std::string("\0b\0", 3));
}
