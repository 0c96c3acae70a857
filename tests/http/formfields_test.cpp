// The focus of this file is reading form fields and header values: URL-encoded
// and multipart bodies as clients send them, malformed ones, the byte search,
// and the request's Content-Type and Content-Length readers.
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "FormFieldList.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
// A list of pairs, not a map, so that the order of the fields and repeated names both count when
// two results are compared.
typedef std::vector<std::pair<std::string, std::string>> Fields;

// Walks the list from m_pHead through m_pNext and copies each name and value by its stored length,
// so bytes after a NUL are compared too. The copies also let the result outlive the list, which is
// a local variable in both parse helpers.
Fields Collect(const FormFieldList& list)
{
    Fields out;
    int n = 0;
    for (const FormField* f = list.m_pHead; f; f = f->m_pNext, n++)
        out.emplace_back(std::string(f->m_Name.Str(), f->m_Name.GetLength()),
                         std::string(f->m_Value.Str(), f->m_Value.GetLength()));
    // The walk must visit exactly as many nodes as the list says it holds. This is EXPECT and not
    // ASSERT because a fatal gtest assertion can't be used in a function that returns a value.
    EXPECT_EQ(n, list.m_nCount);
    return out;
}

Fields ParseUrl(const char* text)
{
    FormFieldList list;
    list.ParseUrlEncoded(text);
    return Collect(list);
}

// Takes the boundary from SetContentType instead of a parameter, so each multipart test covers the
// header reader together with the body parser. The body goes in as pointer and length because it
// may hold NUL bytes.
Fields ParseMultipart(const std::string& body, const char* contentType)
{
    CHttpRequest request;
    request.SetContentType(contentType);
    // A failure here doesn't stop the helper: the body is still parsed with whatever boundary was
    // read, and the content type is printed to tell the cases apart.
    EXPECT_EQ(request.m_nBodyKind, CHttpRequest::BODY_MULTIPART) << contentType;
    FormFieldList list;
    list.ParseMultipart(body.data(), static_cast<int>(body.size()), request.m_Boundary);
    return Collect(list);
}
}

TEST(FormFieldList, UrlEncodedFields)
{
    // A name runs up to '=' and a value up to '&', so "a&b=2" is one field named "a&b" and "x=a=b"
    // has the value "a=b". Only values are decoded: "%41=%42" gives the name "%41" and the value
    // "B". Leading '=' signs are skipped, which leaves nothing of "===", while a name without '='
    // still gives a field with an empty value.
    struct Case
    {
        const char* text;
        Fields fields;
    } cases[] = {
        {"a=1&b=&c=x+y%21", {{"a", "1"}, {"b", ""}, {"c", "x y!"}}},
        {"a&b=2", {{"a&b", "2"}}},
        {"mol=C1CCCCC1&mode=1", {{"mol", "C1CCCCC1"}, {"mode", "1"}}},
        {"%41=%42", {{"%41", "B"}}},
        {"x=a=b", {{"x", "a=b"}}},
        {"==a=1", {{"a", "1"}}},
        {"a=", {{"a", ""}}},
        {"name", {{"name", ""}}},
        {"a=1&b", {{"a", "1"}, {"b", ""}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"a=%2B+%25", {{"a", "+ %"}}},
        {"", {}},
        {"===", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseUrl(c.text), c.fields) << c.text;
}

TEST(FormFieldList, UrlDecodedNulStaysInsideTheValue)
{
    // %00 becomes a real NUL byte, and the value's length must count it: three bytes, not one. The
    // expected string needs its explicit length for the same reason, as the literal would
    // otherwise end at the NUL.
    Fields fields = ParseUrl("f=a%00b");
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].second, std::string("a\0b", 3));
}

TEST(FormFieldList, AppendKeepsOrderAndFindIgnoresCase)
{
    FormFieldList list;
    // AppendText decodes its value like a URL-encoded one, so "a+b" is stored as "a b".
    // AppendBinary below stores the given number of bytes unchanged, and a null text becomes an
    // empty value.
    list.AppendText("Mol", "a+b");
    list.AppendBinary("file", "x\0y", 3);
    list.AppendText("mode", nullptr);
    ASSERT_EQ(list.m_nCount, 3);
    EXPECT_EQ(Collect(list), (Fields{{"Mol", "a b"}, {"file", std::string("x\0y", 3)}, {"mode", ""}}));
    // Fatal on purpose, since the next line dereferences the result of the same lookup.
    ASSERT_NE(list.Find("MOL"), nullptr);
    EXPECT_STREQ(list.Find("MOL")->m_Value.Str(), "a b");
    EXPECT_EQ(list.Find("missing"), nullptr);
    EXPECT_EQ(list.Find(""), nullptr);

    // Set by hand to show that Clear empties the fields and resets both end pointers but leaves
    // m_RawData alone.
    list.m_RawData = "kept";
    list.Clear();
    EXPECT_EQ(list.m_pHead, nullptr);
    EXPECT_EQ(list.m_pTail, nullptr);
    EXPECT_EQ(list.m_nCount, 0);
    EXPECT_STREQ(list.m_RawData.Str(), "kept");
}

TEST(FormFieldList, MultipartAsCurlSendsIt)
{
    // curl -F title=a+b%21 -F pictfile=@three.bin
    const std::string b = "------------------------d74496d66958873e";
    // The delimiter line is "--" followed by the boundary, which here begins with dashes of its
    // own, so the line in the body has two more dashes than the header value.
    std::string body = "--" + b + "\r\n"
                       "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
                       "a+b%21\r\n"
                       "--" + b + "\r\n"
                       "Content-Disposition: form-data; name=\"pictfile\"; filename=\"three.bin\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n"
                       "xyz\r\n"
                       "--" + b + "--\r\n";
    // Multipart values are not URL-decoded: "a+b%21" stays as it is, whereas ParseUrlEncoded would
    // make it "a b!".
    EXPECT_EQ(ParseMultipart(body, ("multipart/form-data; boundary=" + b).c_str()),
              (Fields{{"title", "a+b%21"}, {"pictfile", "xyz"}}));
}

TEST(FormFieldList, MultipartAsBrowserSendsIt)
{
    const std::string b = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
    // A file with NUL bytes, line breaks and the start of the delimiter inside.
    const char raw[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\r\n--";
    // The literal's closing NUL is dropped with sizeof(raw) - 1. Its final CR LF and "--" followed
    // by the first ten boundary characters look like a delimiter up to that point, so the search
    // must go on after a partial match. The file then ends in its own CR LF, and the body adds a
    // second one, of which only the latter belongs to the delimiter.
    const std::string file = std::string(raw, sizeof(raw) - 1) + b.substr(0, 10) + "\r\n";
    std::string body = "--" + b + "\r\n"
                       "Content-Disposition: form-data; name=\"mol\"\r\n\r\n"
                       "C1CC+%2B\r\nline two\r\n"
                       "--" + b + "\r\n"
                       "Content-Disposition: form-data; name=\"pictfile\"; filename=\"p.png\"\r\n"
                       "Content-Type: image/png\r\n\r\n" +
                       file + "\r\n"
                       "--" + b + "\r\n"
                       "Content-Disposition: form-data; name=\"other\"; filename=\"\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n"
                       "\r\n"
                       "--" + b + "\r\n"
                       "Content-Disposition: form-data; name=\"empty\"\r\n\r\n"
                       "\r\n"
                       "--" + b + "--\r\n";
    Fields fields = ParseMultipart(body, ("multipart/form-data; boundary=" + b).c_str());
    // Four parts give three fields: "other" has an empty filename and no content and is skipped,
    // while "empty" has no filename at all and is kept with an empty value. The check is fatal
    // because the lines below index the vector.
    ASSERT_EQ(fields.size(), 3u);
    // Text is taken as sent: '+' and '%' stay, and so do the line breaks inside.
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>("mol", "C1CC+%2B\r\nline two")));
    // The file keeps its NUL bytes and line breaks, but not the line end before the delimiter.
    EXPECT_EQ(fields[1].first, "pictfile");
    EXPECT_EQ(fields[1].second, file);
    // The file input left empty adds nothing.
    EXPECT_EQ(fields[2], (std::pair<std::string, std::string>("empty", "")));
}

TEST(FormFieldList, MultipartBoundariesThatDoNotBeginWithADash)
{
    // The boundary may be quoted, with the quotes not being part of it, may follow another
    // parameter, and its parameter name is matched without regard to case.
    struct Case
    {
        const char* contentType;
        std::string boundary;
    } cases[] = {
        {"multipart/form-data; boundary=gc0p4Jq0M2Yt08jU534c0p", "gc0p4Jq0M2Yt08jU534c0p"},
        {"multipart/form-data; boundary=\"simple boundary\"", "simple boundary"},
        {"multipart/form-data;boundary=\"a'()+_,-./:=?\"", "a'()+_,-./:=?"},
        {"multipart/form-data; charset=utf-8; BOUNDARY=x", "x"},
    };
    for (const Case& c : cases)
    {
        // Each body also carries text before the first delimiter and after the last, blanks after
        // the boundary on the delimiter line, and a lower-case header name. In the second part
        // filename comes before name, so a plain search for name=" would hit the end of filename="
        // and return "f.txt" instead of "b".
        std::string body = "preamble to ignore\r\n--" + c.boundary + "  \r\n"
                           "content-disposition: form-data; name=\"a\"\r\n\r\n"
                           "one\r\n"
                           "--" + c.boundary + "\r\n"
                           "Content-Disposition: form-data; filename=\"f.txt\"; name=\"b\"\r\n\r\n"
                           "two\r\n"
                           "--" + c.boundary + "--\r\nepilogue";
        EXPECT_EQ(ParseMultipart(body, c.contentType), (Fields{{"a", "one"}, {"b", "two"}})) << c.contentType;
    }
}

TEST(FormFieldList, MultipartPartWithoutClosingDelimiterIsDropped)
{
    // A part counts only once the delimiter after it is found. "first" is ended by the second
    // delimiter line and stays; "last" runs to the end of the body and is not added, not even with
    // the bytes that did arrive.
    std::string body = "--XyZ\r\n"
                       "Content-Disposition: form-data; name=\"first\"\r\n\r\n"
                       "kept\r\n"
                       "--XyZ\r\n"
                       "Content-Disposition: form-data; name=\"last\"; filename=\"x.bin\"\r\n\r\n"
                       "no delimiter follows";
    EXPECT_EQ(ParseMultipart(body, "multipart/form-data; boundary=XyZ"), (Fields{{"first", "kept"}}));
}

TEST(FormFieldList, MalformedMultipartKeepsWhatCameBefore)
{
    // Parsing stops at the first bad part and does not skip over it: in "part without a name" the
    // well-formed "c" after it is lost as well, and only "a" remains. A delimiter counts only at
    // the start of a line, so "x--B" opens no part, and the "--B--" that follows merely ends the
    // body.
    struct Case
    {
        const char* what;
        std::string body;
        Fields fields;
    } cases[] = {
        {"no delimiter at all", "Content-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n", {}},
        {"delimiter only inside a line", "x--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--B--", {}},
        {"part without a name",
         "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--B\r\n"
         "Content-Disposition: form-data\r\n\r\n2\r\n--B\r\n"
         "Content-Disposition: form-data; name=\"c\"\r\n\r\n3\r\n--B--\r\n",
         {{"a", "1"}}},
        {"headers never end", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n", {}},
        {"empty body", "", {}},
        {"close delimiter first", "--B--\r\n", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseMultipart(c.body, "multipart/form-data; boundary=B"), c.fields) << c.what;
}

TEST(FindBytes, SearchesAcrossNulBytes)
{
    const char data[] = {'a', '\0', 'b', 'c', '\0', 'b', 'c', 'd'};
    // The match begun at index 2 breaks off at the NUL at index 4, and the search has to resume to
    // find the one at index 5. The length bounds the data, while the text searched for is an
    // ordinary C string.
    EXPECT_EQ(CHttpServer::FindBytes(data, sizeof(data), "bcd"), data + 5);
    EXPECT_EQ(CHttpServer::FindBytes(data, sizeof(data), "bc"), data + 2);
    // An empty search text matches at the very start.
    EXPECT_EQ(CHttpServer::FindBytes(data, sizeof(data), ""), data);
    // "cd" matches the last two bytes, and the search must then fail without reading past the end
    // of the data.
    EXPECT_EQ(CHttpServer::FindBytes(data, sizeof(data), "cde"), nullptr);
    // With a length of 7 the 'd' at index 7 lies outside, so the same text is no longer found.
    EXPECT_EQ(CHttpServer::FindBytes(data, 7, "bcd"), nullptr);
    EXPECT_EQ(CHttpServer::FindBytes(data, 0, "a"), nullptr);
}

TEST(CHttpRequest, ContentTypeGivesBodyKindAndBoundary)
{
    // The kind is 1 for multipart with a non-empty boundary, 2 for URL-encoded and 0 for the rest;
    // multipart without a usable boundary falls back to 0. The type is compared with case, so the
    // mixed-case spelling is stored as sent but gives 0. An unquoted boundary ends at a comma, a
    // quoted one has its backslash escapes removed, and a boundary on another type is ignored.
    struct Case
    {
        const char* value;
        const char* type;
        int kind;
        const char* boundary;
    } cases[] = {
        {" application/x-www-form-urlencoded", "application/x-www-form-urlencoded", 2, ""},
        {" application/x-www-form-urlencoded; charset=UTF-8", "application/x-www-form-urlencoded", 2, ""},
        {" Application/X-WWW-Form-Urlencoded", "Application/X-WWW-Form-Urlencoded", 0, ""},
        {" multipart/form-data; boundary=----abc", "multipart/form-data", 1, "----abc"},
        {" multipart/form-data; boundary=\"q \\\"x\\\" q\"", "multipart/form-data", 1, "q \"x\" q"},
        {" multipart/form-data; boundary=abc, more", "multipart/form-data", 1, "abc"},
        {" multipart/form-data", "multipart/form-data", 0, ""},
        {" multipart/form-data; boundary=", "multipart/form-data", 0, ""},
        {" multipart/form-data; boundary=\"\"", "multipart/form-data", 0, ""},
        {" text/plain; boundary=x", "text/plain", 0, ""},
        {"", "", 0, ""},
    };
    for (const Case& c : cases)
    {
        // A new request for each case, so that no boundary or kind from the case before can make a
        // check pass.
        CHttpRequest request;
        request.SetContentType(c.value);
        EXPECT_STREQ(request.m_ContentType.Str(), c.type) << c.value;
        EXPECT_EQ(request.m_nBodyKind, c.kind) << c.value;
        EXPECT_STREQ(request.m_Boundary.Str(), c.boundary) << c.value;
    }
}

TEST(CHttpRequest, HeaderValuesLoseTheirLineEnds)
{
    // A header value handed over with the line's CR LF (or a stray CR) must not
    // keep it: a boundary with a CR never matches the body's delimiter lines.
    struct Case
    {
        const char* value;
        const char* type;
        const char* boundary;
    } cases[] = {
        {" multipart/form-data; boundary=abc\r\n", "multipart/form-data", "abc"},
        {" multipart/form-data; boundary=abc\r", "multipart/form-data", "abc"},
        {" multipart/form-data; boundary=abc\n", "multipart/form-data", "abc"},
        {" multipart/form-data; boundary=\"abc\"\r\n", "multipart/form-data", "abc"},
        {" multipart/form-data;\r\n boundary=abc", "multipart/form-data", "abc"},
        {" multipart/form-data; boundary\r\n=abc", "multipart/form-data", "abc"},
        {" multipart/form-data\r\n", "multipart/form-data", ""},
    };
    for (const Case& c : cases)
    {
        CHttpRequest request;
        request.SetContentType(c.value);
        EXPECT_STREQ(request.m_ContentType.Str(), c.type) << c.value;
        EXPECT_STREQ(request.m_Boundary.Str(), c.boundary) << c.value;
    }
}

TEST(CHttpRequest, ContentLengthMustBeAPlainNumberThatFits)
{
    // Two results mark unusable values: -1 for digits that exceed the int range, as 2147483648
    // does by one, and 0 for text that isn't a plain number. So 0 alone doesn't tell a real zero
    // from an empty or malformed value. Blanks and line ends around the digits are accepted, but
    // signs, hex, exponents and inner blanks are not. The twenty-digit case would overflow a
    // 64-bit integer too.
    struct Case
    {
        const char* value;
        int length;
    } cases[] = {
        {" 4096", 4096},   {"0", 0},           {" 17 \r\n", 17},     {"2147483647", 2147483647},
        {"2147483648", -1}, {"99999999999999999999", -1}, {"", 0},  {" ", 0},
        {"-5", 0},          {"+5", 0},          {"12abc", 0},         {"0x10", 0},
        {"1 2", 0},         {"1e3", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CHttpRequest::ParseContentLength(c.value), c.length) << c.value;
    // A null value is accepted and counts as 0, the same as an empty one.
    EXPECT_EQ(CHttpRequest::ParseContentLength(nullptr), 0);
}
