// The focus of this file is the XML reader: the events it hands on (elements,
// joined text runs, white space dropped), its first-error details and stops.
#include "XmlParser.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

namespace
{

// Records every event as one line of text.
struct Recorder
{
    std::string log;
    // Compared with the count before it is raised: 0 stops at the first element, 1 at the second.
    // The default of -1 never matches, as the count starts at 0.
    int stopAtStart = -1;   // element count at which the start handler returns 1
    int starts = 0;
};

int OnStart(void* user, const char* name, const char** attributes)
{
    Recorder* r = static_cast<Recorder*>(user);
    r->log += "<" + std::string(name);
    // Names and values alternate up to a null name, hence the step of 2: x, 1, y, two, null gives
    // " x=1 y=two".
    for (int i = 0; attributes[i]; i += 2)
        r->log += " " + std::string(attributes[i]) + "=" + attributes[i + 1];
    r->log += ">";
    // The tag is already in the log here, so the element that stops the parse is still recorded.
    return r->starts++ == r->stopAtStart ? 1 : 0;
}

int OnEnd(void* user, const char* name)
{
    static_cast<Recorder*>(user)->log += "</" + std::string(name) + ">";
    return 0;
}

int OnText(void* user, const char* text, int length)
{
    // Takes exactly the given length and doesn't rely on a terminating zero. The brackets mark
    // each call, so a run handed on in two pieces would show as two pairs.
    static_cast<Recorder*>(user)->log += "[" + std::string(text, static_cast<size_t>(length)) + "]";
    return 0;
}

struct ErrorSeen
{
    int calls = 0;
    int line = 0;
    int column = 0;
    std::string element;
    std::string message;
};

// Global because the error handler receives the parser and not the user data. ParseWith clears it
// before each parse.
ErrorSeen g_Error;

// Copies the details into strings, since the tests read them after ParseWith has returned and its
// parser is gone.
void OnError(XmlParser* parser)
{
    g_Error.calls++;
    g_Error.line = parser->GetErrorLine();
    g_Error.column = parser->GetErrorColumn();
    g_Error.element = parser->GetDocumentElement();
    g_Error.message = parser->GetErrorMessage();
}

// Runs one parse with a fresh parser and all handlers set. The log is appended to, so each case
// needs a new Recorder.
bool ParseWith(const std::string& text, Recorder& recorder)
{
    g_Error = ErrorSeen();
    XmlParser parser;
    EXPECT_TRUE(parser.IsValid());
    parser.SetUserData(&recorder);
    parser.SetStartElementHandler(&OnStart);
    parser.SetEndElementHandler(&OnEnd);
    parser.SetCharacterDataHandler(&OnText);
    parser.SetErrorHandler(&OnError);
    return parser.ParseText(text.data(), text.size());
}

struct EventCase
{
    const char* what;
    const char* xml;
    const char* events;
};

// The events are in the notation of the handlers above: an empty element gives both a start and an
// end tag, and each text call its own pair of brackets.
const EventCase EVENT_CASES[] = {
    {"attributes in order", "<a x=\"1\" y='two'/>", "<a x=1 y=two></a>"},
    {"qualified names as written", "<p:a xmlns:p=\"u\"><p:b/></p:a>", "<p:a xmlns:p=u><p:b></p:b></p:a>"},
    {"text between markup once", "<a>one\ntwo &amp; three</a>", "<a>[one\ntwo & three]</a>"},
    {"CDATA joins the run", "<a>x<![CDATA[<y>]]>z</a>", "<a>[x<y>z]</a>"},
    {"white space only dropped", "<a>\n  <b> </b>\n</a>", "<a><b></b></a>"},
    {"comment ends a run", "<a>x<!-- c -->y</a>", "<a>[x][y]</a>"},
    {"character reference", "<a>&#233;</a>", "<a>[\xC3\xA9]</a>"},
    {"Latin-1 input given as UTF-8", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", "<a>[\xC3\xA9]</a>"},
    {"byte-order mark skipped", "\xEF\xBB\xBF<a>t</a>", "<a>[t]</a>"},
};

}   // namespace

TEST(XmlParser, HandsOnEventsInOrder)
{
    for (const EventCase& c : EVENT_CASES)
    {
        Recorder r;
        EXPECT_TRUE(ParseWith(c.xml, r)) << c.what;
        EXPECT_EQ(c.events, r.log) << c.what;
        EXPECT_EQ(0, g_Error.calls) << c.what;
    }
}

TEST(XmlParser, ReportsTheFirstErrorWithPlace)
{
    struct Case
    {
        const char* what;
        const char* xml;
        int line;
        int column;
        const char* element;
    };
    // Columns start at 1. In the first case two spaces and "<server>" fill columns 1 to 10 and
    // "</" 11 and 12, so the wrong name is at 13. In the third, "<a>" takes 3 columns, the two
    // accented letters one each and "<" the sixth, which puts the error at 7; counted in bytes it
    // would be 9. The element is the document's root, not the innermost open one.
    const Case cases[] = {
        {"mismatched tag", "<zarnrx>\n  <server></serve>\n</zarnrx>", 2, 13, "zarnrx"},
        {"no element", "", 1, 1, ""},
        {"column counts characters", "<a>\xC3\xA9\xC3\xA9<</a>", 1, 7, "a"},
        {"junk after the document", "<a/><b/>", 1, 5, "a"},
    };
    for (const Case& c : cases)
    {
        Recorder r;
        EXPECT_FALSE(ParseWith(c.xml, r)) << c.what;
        EXPECT_EQ(1, g_Error.calls) << c.what;
        EXPECT_EQ(c.line, g_Error.line) << c.what;
        EXPECT_EQ(c.column, g_Error.column) << c.what;
        EXPECT_EQ(c.element, g_Error.element) << c.what;
        EXPECT_FALSE(g_Error.message.empty()) << c.what;
        EXPECT_LE(g_Error.message.size(), static_cast<size_t>(XmlParser::ERROR_MESSAGE_MAX)) << c.what;
    }
}

TEST(XmlParser, HandlerEndsTheParseWithoutError)
{
    Recorder r;
    // Element a has count 0 and b has count 1, so the parse stops at b. The log then ends without
    // "</b>", although that tag closes itself, and the error handler is not called even though the
    // result is false.
    r.stopAtStart = 1;
    EXPECT_FALSE(ParseWith("<a><b/><c/></a>", r));
    EXPECT_EQ("<a><b>", r.log);
    EXPECT_EQ(0, g_Error.calls);
}

TEST(XmlParser, ReadsFilesInBlocks)
{
    TempDir dir;
    std::string path = dir / "big.xml";
    std::string text = "<list>";
    // Makes about 114 KB of text in 5000 separate runs, numbered 0 to 4999.
    for (int i = 0; i < 5000; i++)
        text += "<item>value " + std::to_string(i) + "</item>";
    text += "</list>";
    TempDir::WriteFile(path, text);

    Recorder r;
    XmlParser parser;
    parser.SetUserData(&r);
    // Only the text handler is set, so the log holds nothing but bracketed runs. No value contains
    // a bracket, so counting "[" counts the calls.
    parser.SetCharacterDataHandler(&OnText);
    EXPECT_TRUE(parser.ParseFile(path.c_str()));
    EXPECT_NE(std::string::npos, r.log.find("[value 4999]"));
    // One call per run, even where a run crosses a read block.
    EXPECT_EQ(5000, std::count(r.log.begin(), r.log.end(), '['));

    // A file that can't be opened also returns false, but HasError stays false, which tells it
    // apart from a malformed document.
    XmlParser missing;
    EXPECT_FALSE(missing.ParseFile((dir / "none.xml").c_str()));
    EXPECT_FALSE(missing.HasError());
}
