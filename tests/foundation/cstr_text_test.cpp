// The focus of this file is the string's text and file operations: URL and
// Base64 decoding, HTML escaping, line ends, path normalisation, file-name
// parts, directories, wildcards, and whole-file loads and saves.
#include "CStr.h"
#include "LoadFixtures.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <string>

namespace
{

// Copies by m_nLength instead of stopping at the first NUL, so the comparisons below see embedded
// NUL bytes. A null m_pText comes back as an empty string, which makes null and empty look alike
// here; tests that care about the difference check m_pText themselves.
std::string Bytes(const CStr& s)
{
    return s.m_pText ? std::string(s.m_pText, static_cast<size_t>(s.m_nLength)) : std::string();
}

// Passes the length explicitly, so bytes after an embedded NUL stay part of the string. The binary
// cases depend on this.
CStr Make(const std::string& bytes)
{
    CStr s;
    s.Assign(bytes.data(), static_cast<int>(bytes.size()));
    return s;
}

} // namespace

TEST(CStrText, UrlDecode)
{
    struct Case { std::string in; std::string out; };
    // The odd rows follow from the arithmetic. In %gg each g counts as 16, so 16 * 16 + 16 = 272,
    // whose low byte is 0x10. In %-1 the minus sign is 45 - 48 = -3, so -3 * 16 + 1 = -47, stored
    // as 0xD1. In %!! each digit is -15, giving -255, stored as 0x01.
    const Case cases[] = {
        {"a+b%41%2b", "a bA+"},
        {"%2B", "+"},
        {"%gg", "\x10"},              // unchecked digit arithmetic
        {"%-1%!!", "\xD1\x01"},        // digits below '0' give negative values
        {"x%4", "x%4"},               // too short: kept, never read past the end
        {"x%", "x%"},
        {"%", "%"},
        {"%e9t%C3%A9", "\xE9t\xC3\xA9"},
        {"plain", "plain"},
        {std::string("a%00b", 5), std::string("a\0b", 3)},   // NUL kept inside the length
    };
    for (const Case& c : cases)
    {
        CStr s = Make(c.in);
        s.UrlDecode();
        EXPECT_EQ(Bytes(s), c.out) << c.in;
        if (s.m_pText)
        {
            // Decoding shortens the text, so the terminator has to move to the new end; a stale
            // one would leave old tail bytes visible to C string users.
            EXPECT_EQ(s.m_pText[s.m_nLength], '\0');
        }
    }
    // Five characters become three: a, NUL, b. The length must count past the NUL.
    CStr nul("a%00b");
    nul.UrlDecode();
    EXPECT_EQ(nul.GetLength(), 3);
    EXPECT_TRUE(nul.HasNul());

    CStr empty;
    empty.UrlDecode();
    // An empty string has no buffer, and decoding it must not allocate one.
    EXPECT_EQ(empty.m_pText, nullptr);
}

TEST(CStrText, Base64Decode)
{
    struct Case { std::string in; std::string out; };
    // Characters outside the alphabet, padding included, are skipped and do not end the data.
    // QQ==QQ== therefore decodes as QQQQ: four times 010000 regroups into 0x41 0x04 0x10. Leftover
    // bits that do not fill a byte are dropped: QQ carries 12 bits and gives one byte, while a
    // single Q carries 6 and gives none.
    const Case cases[] = {
        {"QWxhZGRpbjpvcGVu", "Aladdin:open"},
        {"QQ", "A"},
        {"QUI", "AB"},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QQ==QQ==", std::string("\x41\x04\x10", 3)},   // the three bytes of 'QQQQ'
        {"Q", ""},
        {"====", ""},
        {"QW xh\r\nZA==", "Alad"},
        {"AAAA", std::string(3, '\0')},
        {"/w==", "\xFF"},
    };
    for (const Case& c : cases)
    {
        CStr s = Make(c.in);
        s.Base64Decode();
        EXPECT_EQ(Bytes(s), c.out) << c.in;
    }
    CStr empty;
    empty.Base64Decode();
    EXPECT_EQ(empty.m_pText, nullptr);
}

TEST(CStrText, Base64Encode)
{
    struct Case { std::string in; std::string out; };
    // The last row covers bytes that are not text: FF 00 80 splits into the six-bit values 63, 48,
    // 2 and 0, which are /, w, C and A.
    const Case cases[] = {
        {"A", "QQ=="},
        {"AB", "QUI="},
        {"ABC", "QUJD"},
        {"Aladdin:open", "QWxhZGRpbjpvcGVu"},
        {std::string("\xFF\x00\x80", 3), "/wCA"},
    };
    for (const Case& c : cases)
    {
        CStr s = Make(c.in);
        s.Base64Encode();
        EXPECT_EQ(Bytes(s), c.out);
        // Padding fills the last group, so even a one-byte input gives four characters.
        EXPECT_EQ(s.GetLength() % 4, 0);
        // Decodes the encoder's own output in the same object, so this step relies on the encoding
        // above.
        s.Base64Decode();
        EXPECT_EQ(Bytes(s), c.in);   // round trip
    }
    CStr empty;
    empty.Base64Encode();
    EXPECT_EQ(empty.m_pText, nullptr);
}

TEST(CStrText, HtmlEscape)
{
    struct Case { std::string in; std::string out; };
    // The apostrophe gets a decimal reference, the other escaped bytes a two-digit hexadecimal
    // one. The upper limit lies between } (0x7D), which is kept, and ~ (0x7E), which is escaped.
    // Escaping works byte by byte, and the & of a reference just written is not escaped again.
    const Case cases[] = {
        {"<", "&#x3c;"},
        {"&", "&#x26;"},
        {"\"", "&#x22;"},
        {">", "&#x3e;"},
        {"~", "&#x7e;"},
        {"\x7F", "&#x7f;"},
        {"\xE9", "&#xe9;"},
        {"'", "&#39;"},
        {"a}", "a}"},
        {"<b class='x'>", "&#x3c;b class=&#39;x&#39;&#x3e;"},
    };
    for (const Case& c : cases)
    {
        CStr s = Make(c.in);
        s.HtmlEscape();
        EXPECT_EQ(Bytes(s), c.out) << c.in;
    }
    CStr keep("nothing to do {}");
    // Comparing the address as well as the text would not be enough the other way round: equal
    // text could sit in a new buffer. The same pointer shows that a string with nothing to escape
    // keeps its buffer.
    const char* buffer = keep.m_pText;
    keep.HtmlEscape();
    EXPECT_EQ(keep.m_pText, buffer);
}

TEST(CStrText, LineEnds)
{
    // A \r\n pair counts as one line end and the lone \r as another, hence 2.
    CStr s("a\r\nb\rc");
    EXPECT_EQ(s.CrLfToLf(), 2);
    EXPECT_EQ(Bytes(s), "a\nb\nc");

    CStr none("a\nb");
    const char* buffer = none.m_pText;
    EXPECT_EQ(none.CrLfToLf(), 0);
    EXPECT_EQ(none.m_pText, buffer);

    CStr lf("a\nb");
    EXPECT_EQ(lf.LfToCrLf(), 1);
    EXPECT_EQ(Bytes(lf), "a\r\nb");

    // The result is 3 although the first line end is already \r\n: the count covers the line ends
    // in the text, not just the changed ones. That \r\n must not grow into \r\r\n.
    CStr mixed("x\r\ny\rz\n");
    EXPECT_EQ(mixed.LfToCrLf(), 3);
    EXPECT_EQ(Bytes(mixed), "x\r\ny\r\nz\r\n");

    CStr flat("abc");
    EXPECT_EQ(flat.LfToCrLf(), 0);
    EXPECT_EQ(Bytes(flat), "abc");

    // A \r as the very last byte has no following character to pair with, and still has to be
    // converted.
    CStr onlyCr("\r");
    EXPECT_EQ(onlyCr.CrLfToLf(), 1);
    EXPECT_EQ(Bytes(onlyCr), "\n");

    CStr empty;
    EXPECT_EQ(empty.CrLfToLf(), 0);
    EXPECT_EQ(empty.LfToCrLf(), 0);
}

TEST(CStrPath, NormalizePath)
{
    struct Case { const char* in; char sep; bool ok; const char* out; };
    // Each .. removes the segment before it. In a/../../x the first .. removes a and the second
    // finds nothing left, so the call fails. Rows with separator 0 split at the slash. A path that
    // resolves to nothing, such as a/.., succeeds with an empty result, while an empty input
    // fails.
    const Case cases[] = {
        {"a/b/../c", 0, true, "a/c"},
        {"a//b/./c/", 0, true, "a/b/c"},
        {"../x", 0, false, "../x"},
        {"a/../../x", 0, false, "a/../../x"},
        {"/a/../b", 0, true, "/b"},
        {"x./y", 0, true, "x./y"},            // only whole segments are special
        {"a..b/c", 0, true, "a..b/c"},
        {"...x", 0, true, "...x"},
        {"/", 0, true, "/"},
        {".", 0, true, ""},
        {"a/..", 0, true, ""},
        {"/a/..", 0, true, "/"},
        {"/..", 0, false, "/.."},
        {"//a///b//", 0, true, "/a/b"},
        {"/a/b/../c", '/', true, "/a/c"},
        {"/img/../index.htm", '/', true, "/index.htm"},
        {"/img/../../etc/passwd", '/', false, "/img/../../etc/passwd"},
        {"/a/./b/.", '/', true, "/a/b"},
        {"a\\b\\..\\c", '\\', true, "a\\c"},
        {"a\\\\b\\.\\c\\", '\\', true, "a\\b\\c"},
        {"..\\x", '\\', false, "..\\x"},
        {"a/../b", '\\', true, "a/../b"},     // other separators are plain characters
        {"", 0, false, ""},
    };
    for (const Case& c : cases)
    {
        CStr s(c.in);
        EXPECT_EQ(s.NormalizePath(c.sep), c.ok) << c.in;
        // Checked for failing rows too: a refused path must keep its original text, not a
        // half-resolved one.
        EXPECT_EQ(Bytes(s), c.out) << c.in;
    }
    // The segments alone would resolve to b, but a path with an embedded NUL is refused outright.
    CStr nul = Make(std::string("a\0/../b", 7));
    EXPECT_FALSE(nul.NormalizePath('/'));
}

TEST(CStrPath, FileNameParts)
{
    struct Case { const char* in; const char* name; const char* stripped; const char* ext; };
    // A separator or dot at index 0 does not split: /abc is its own file name and .htaccess has no
    // extension. Slash and backslash both separate, and the last of either wins. The extension
    // starts after the last dot anywhere, even one in a directory name, so a.b/c yields b/c.
    const Case cases[] = {
        {"C:\\dir\\f.txt", "f.txt", "C:\\dir", "txt"},
        {"/srv/www/index.htm", "index.htm", "/srv/www", "htm"},
        {"dir/", "", "dir", ""},
        {"/abc", "/abc", "", ""},
        {"file", "file", "", ""},
        {"a.b/c", "c", "a.b", "b/c"},
        {".htaccess", ".htaccess", "", ""},
        {"up\\load/x.tar.gz", "x.tar.gz", "up\\load", "gz"},
    };
    for (const Case& c : cases)
    {
        CStr s(c.in);
        EXPECT_EQ(Bytes(s.GetFileName()), c.name) << c.in;
        EXPECT_EQ(Bytes(s.GetExtension()), c.ext) << c.in;
        // StripFileName changes the string itself, so it must run after both getters have read the
        // full path.
        s.StripFileName();
        EXPECT_EQ(Bytes(s), c.stripped) << c.in;
    }
    CStr empty;
    EXPECT_EQ(Bytes(empty.GetFileName()), "");
    EXPECT_EQ(Bytes(empty.GetExtension()), "");
    empty.StripFileName();
    EXPECT_EQ(empty.m_pText, nullptr);
}

TEST(CStrPath, SetExtension)
{
    struct Case { const char* in; const char* ext; const char* out; };
    // An empty or null extension removes the dot along with the old extension, but a null one on a
    // name without a dot still appends the dot, giving name. with nothing after it. An empty name
    // stays empty whatever the extension. Unlike in GetExtension, a dot at index 0 counts here, so
    // .txt is cut to nothing.
    const Case cases[] = {
        {"a.txt", "htm", "a.htm"},
        {"a.txt", "", "a"},
        {"a.txt", nullptr, "a"},
        {"name", "htm", "name.htm"},
        {"name", nullptr, "name."},
        {"dir.d/file", "x", "dir.x"},        // the last dot anywhere
        {".txt", "", ""},
        {"", "htm", ""},
    };
    for (const Case& c : cases)
    {
        CStr s(c.in);
        s.SetExtension(c.ext);
        EXPECT_EQ(Bytes(s), c.out) << c.in;
        CStr t(c.in);
        // The overload taking a CStr must agree with the pointer one in every row, including the
        // row whose string is built from a null pointer.
        t.SetExtension(CStr(c.ext));
        EXPECT_EQ(Bytes(t), c.out) << c.in;
    }
    CStr self("a.b");
    // The argument points at the b inside the buffer being rewritten. Cutting the old extension
    // before copying the argument would destroy the new one.
    self.SetExtension(self.GetText() + 2);   // text from its own buffer
    EXPECT_EQ(Bytes(self), "a.b");
}

TEST(CStrPath, TrailingSeparator)
{
    struct Case { const char* in; bool add; const char* out; };
    // Two rows guard the root: / keeps its only character when the separator is to be removed, and
    // an empty string does not turn into / when one is to be added.
    const Case cases[] = {
        {"/srv/dir", true, "/srv/dir/"},
        {"/srv/dir/", true, "/srv/dir/"},
        {"/srv/dir/", false, "/srv/dir"},
        {"/srv/dir", false, "/srv/dir"},
        {"/", false, "/"},
        {"", true, ""},
    };
    for (const Case& c : cases)
    {
        CStr s(c.in);
        s.SetTrailingBackslash(c.add);
        EXPECT_EQ(Bytes(s), c.out) << c.in << " " << c.add;
    }
}

TEST(CStrPath, CurrentAndTempDirectory)
{
    CStr cwd;
    cwd.GetCurrentDirectory(false);
    EXPECT_EQ(Bytes(cwd), std::filesystem::current_path().string());
    cwd.GetCurrentDirectory(true);
    EXPECT_EQ(cwd.GetAt(cwd.GetLength() - 1), '/');

    CStr tmp;
    tmp.GetTempPath(true);
    ASSERT_FALSE(tmp.IsEmpty());
    EXPECT_EQ(tmp.GetAt(tmp.GetLength() - 1), '/');
    EXPECT_TRUE(tmp.IsDirectory());
    tmp.GetTempPath(false);
    // A length of 1 is let through because a temporary directory that is the root cannot lose its
    // slash.
    EXPECT_TRUE(tmp.GetLength() == 1 || tmp.GetAt(tmp.GetLength() - 1) != '/');
}

TEST(CStrFile, LoadAndSave)
{
    TempDir dir;
    // The bytes written out number ten; the eleventh is the literal's own terminating NUL. The
    // file therefore has a NUL in the middle and one at the end, and both must survive the round
    // trip.
    const std::string binary("bin\0ary\xFF\r\n", 11);

    CStr data = Make(binary);
    ASSERT_TRUE(data.SaveFile((dir / "data.bin").c_str()));
    EXPECT_EQ(TempDir::ReadFile(dir / "data.bin"), binary);

    CStr loaded("old");
    ASSERT_TRUE(loaded.LoadFile((dir / "data.bin").c_str()));
    EXPECT_EQ(Bytes(loaded), binary);
    // The terminator lies outside the counted length and is not in the file, so LoadFile has to
    // add it.
    EXPECT_EQ(loaded.m_pText[loaded.m_nLength], '\0');

    CStr empty;
    ASSERT_TRUE(empty.SaveFile((dir / "empty").c_str()));
    EXPECT_EQ(std::filesystem::file_size(dir / "empty"), 0u);
    // Loading an empty file is a success that clears the old text, in contrast to the failures
    // below, which keep it.
    CStr fromEmpty("old");
    EXPECT_TRUE(fromEmpty.LoadFile((dir / "empty").c_str()));
    EXPECT_TRUE(fromEmpty.IsEmpty());

    // Failures keep the old content.
    CStr keep("old");
    EXPECT_FALSE(keep.LoadFile((dir / "missing").c_str()));
    EXPECT_FALSE(keep.LoadFile(dir.Path().c_str()));     // a directory
    EXPECT_FALSE(keep.LoadFile("/dev/null"));             // not a plain file
    EXPECT_FALSE(keep.LoadFile(""));
    EXPECT_FALSE(keep.LoadFile(nullptr));
    EXPECT_EQ(Bytes(keep), "old");

    // These cover a missing name, a directory as the target and a parent folder that does not
    // exist; saving does not create folders.
    EXPECT_FALSE(data.SaveFile(nullptr));
    EXPECT_FALSE(data.SaveFile(""));
    EXPECT_FALSE(data.SaveFile(dir.Path().c_str()));
    EXPECT_FALSE(data.SaveFile((dir / "no/such/dir/f").c_str()));
}

TEST(CStrFile, LoadDoesNotBlockOnAPipe)
{
    TempDir dir;
    std::string fifo = dir / "fifo";
    // Nobody opens the writing end. A plain blocking open for reading would wait for a writer, so
    // a regression here would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CStr keep("old");
    EXPECT_FALSE(keep.LoadFile(fifo.c_str()));
    EXPECT_EQ(Bytes(keep), "old");
}

TEST(CStrFile, ShortAndOversizedLoadsKeepTheOldContent)
{
    ZARN_SHORT_READ_FILE(shortRead);
    TempDir dir;
    for (const std::string& path : {shortRead, OversizedFile(dir)})
    {
        // A fresh string for each path, so damage from one failed load cannot hide in the next
        // check.
        CStr keep("old");
        EXPECT_FALSE(keep.LoadFile(path.c_str())) << path;
        EXPECT_EQ(Bytes(keep), "old") << path;
    }
}

// A single byte fits into an output buffer, so a buffered write can appear to succeed and fail
// only when the bytes are pushed out. SaveFile has to report that late failure as well.
TEST(CStrFile, SaveReportsAFailedFinalWrite)
{
    // The device accepts the open, then refuses every byte.
    CStr data("x");
    EXPECT_FALSE(data.SaveFile("/dev/full"));
}

TEST(CStrFile, StatusAndDirectories)
{
    TempDir dir;
    TempDir::WriteFile(dir / "f.txt", "12345");

    CStr file((dir / "f.txt").c_str());
    EXPECT_TRUE(file.IsFile());
    EXPECT_FALSE(file.IsDirectory());
    EXPECT_EQ(file.GetFileSize(), 5);

    CStr folder(dir.Path().c_str());
    EXPECT_TRUE(folder.IsDirectory());
    EXPECT_FALSE(folder.IsFile());

    CStr missing((dir / "none").c_str());
    EXPECT_FALSE(missing.IsFile());
    EXPECT_FALSE(missing.IsDirectory());
    EXPECT_EQ(missing.GetFileSize(), 0);

    // With no path at all, each of these calls has to report failure or a size of zero.
    CStr empty;
    EXPECT_FALSE(empty.IsFile());
    EXPECT_FALSE(empty.IsDirectory());
    EXPECT_EQ(empty.GetFileSize(), 0);
    EXPECT_FALSE(empty.CreateDirectory());
    EXPECT_FALSE(empty.RemoveDirectory());
    EXPECT_FALSE(empty.SetCurrentDirectory());
    EXPECT_FALSE(empty.DeleteFile());
    EXPECT_FALSE(empty.MoveFile("x"));

    CStr sub((dir / "sub").c_str());
    EXPECT_TRUE(sub.CreateDirectory());
    EXPECT_TRUE(sub.IsDirectory());
    // The directory exists by now, and creating it again counts as a failure.
    EXPECT_FALSE(sub.CreateDirectory());
    EXPECT_FALSE(sub.DeleteFile());          // not for directories
    EXPECT_TRUE(sub.RemoveDirectory());
    EXPECT_FALSE(sub.IsDirectory());

    CStr moved((dir / "g.txt").c_str());
    EXPECT_FALSE(file.MoveFile(nullptr));
    EXPECT_FALSE(file.MoveFile(""));
    EXPECT_TRUE(file.MoveFile(moved.GetText()));
    // MoveFile leaves the object's own text alone, so it still names the old path, where nothing
    // is left.
    EXPECT_FALSE(file.IsFile());
    // Puts a source file back, so the next move can fail only because its target exists and not
    // because the source is gone.
    TempDir::WriteFile(dir / "f.txt", "other");
    EXPECT_FALSE(file.MoveFile(moved.GetText()));   // never replaces
    EXPECT_EQ(TempDir::ReadFile(dir / "g.txt"), "12345");
    EXPECT_EQ(TempDir::ReadFile(dir / "f.txt"), "other");

    EXPECT_TRUE(moved.DeleteFile());
    EXPECT_FALSE(moved.IsFile());
    EXPECT_FALSE(moved.DeleteFile());

    // A NUL inside the length would silently cut the path short: refused.
    CStr cut = Make(dir / "f.txt" + std::string("\0.bak", 5));
    // The file f.txt exists at this point, so a path cut at the NUL would be found here and
    // deleted by the next call. The last check confirms that it is still there.
    EXPECT_FALSE(cut.IsFile());
    EXPECT_FALSE(cut.DeleteFile());
    EXPECT_TRUE(file.IsFile());
}

TEST(CStrFile, SetCurrentDirectory)
{
    TempDir dir;
    // The current directory belongs to the whole process, so it is saved here and put back below,
    // before the temporary directory goes away and other tests run.
    std::filesystem::path before = std::filesystem::current_path();
    CStr target(dir.Path().c_str());
    ASSERT_TRUE(target.SetCurrentDirectory());
    CStr now;
    now.GetCurrentDirectory(false);
    // The temporary path may lead through symbolic links, while the system reports the resolved
    // directory; canonical makes the two comparable.
    EXPECT_EQ(std::filesystem::path(Bytes(now)), std::filesystem::canonical(dir.Path()));
    std::filesystem::current_path(before);
    CStr missing((dir / "missing").c_str());
    EXPECT_FALSE(missing.SetCurrentDirectory());
}

TEST(CStrOther, WildcardMatch)
{
    struct Case { const char* subject; const char* pattern; int n; bool noCase; bool match; };
    // A count of 6 limits the match to the first six characters of report.txt, while 0 means the
    // whole string. In mississippi, *sip* first meets sis, so the star has to retry further on
    // before it finds sip. A ? takes exactly one character, which leaves the c of abc unmatched by
    // a?. An empty subject fails even against a lone star.
    const Case cases[] = {
        {"report.txt", "*.txt", 0, false, true},
        {"report.txt", "r?port*", 0, false, true},
        {"report.txt", "*", 0, false, true},
        {"report.txt", "report", 6, false, true},
        {"report.txt", "report", 0, false, false},
        {"report.txt", "*.htm", 0, false, false},
        {"abc", "a?", 0, false, false},
        {"abc", "a??", 0, false, true},
        {"abc", "a?c*", 0, false, true},
        {"ABC", "a*", 0, false, false},
        {"ABC", "a*", 0, true, true},
        {"aXbXc", "*X*c", 0, false, true},
        {"mississippi", "*sip*", 0, false, true},
        {"mississippi", "m*iss*ppi", 0, false, true},
        {"mississippi", "m*x*", 0, false, false},
        {"abc", "abc**", 0, false, true},
        {"abc", "", 0, false, false},
        {"", "*", 0, false, false},
    };
    for (const Case& c : cases)
    {
        CStr s(c.subject);
        EXPECT_EQ(s.WildcardMatch(c.pattern, c.n, c.noCase), c.match)
            << c.subject << " ~ " << c.pattern << " n=" << c.n;
    }
}

// A first byte of NUL looks like an empty C string. These operations must go by the stored length,
// or they would do nothing here.
TEST(CStrText, BinaryTextStartingWithNul)
{
    CStr s = Make(std::string("\0\x01\x02", 3));
    s.Base64Encode();
    EXPECT_EQ(Bytes(s), "AAEC");
    s.Base64Decode();
    EXPECT_EQ(Bytes(s), std::string("\0\x01\x02", 3));

    CStr h = Make(std::string("\0<", 2));
    h.HtmlEscape();
    // The NUL passes through unescaped and < grows to six characters, seven bytes in all.
    EXPECT_EQ(Bytes(h), std::string("\0&#x3c;", 7));

    CStr l = Make(std::string("\0\r\n", 3));
    EXPECT_EQ(l.CrLfToLf(), 1);
    EXPECT_EQ(Bytes(l), std::string("\0\n", 2));
}
