// The XML reader over expat. Character data arrives from expat in pieces (at
// line ends and references); the pieces of one run are joined here and handed
// on when the next piece of markup starts, unless they are white space only.
#include "XmlParser.h"

#include "FileSystem.h"

#include <expat.h>

#include <cstdio>

namespace
{

XML_Parser Native(void* parser)
{
    return static_cast<XML_Parser>(parser);
}

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}


struct MemorySource
{
    const char* data;
    size_t left;
};

// Returns 1 together with the last bytes, not in a call after them: 10000 bytes go out as 8192
// with 0, then 1808 with 1. An empty source gives count 0 and 1 at once.
int ReadFromMemory(char* buffer, int size, int* count, void* source)
{
    MemorySource* memory = static_cast<MemorySource*>(source);
    size_t n = memory->left < static_cast<size_t>(size) ? memory->left : static_cast<size_t>(size);
    for (size_t i = 0; i < n; i++)
        buffer[i] = memory->data[i];
    memory->data += n;
    memory->left -= n;
    *count = static_cast<int>(n);
    return memory->left == 0 ? 1 : 0;
}

// A short count from fread marks the end, so a file of exactly 8192 bytes takes a second call,
// which delivers 0 bytes and returns 1.
int ReadFromFile(char* buffer, int size, int* count, void* source)
{
    size_t n = std::fread(buffer, 1, static_cast<size_t>(size), static_cast<FILE*>(source));
    *count = static_cast<int>(n);
    return n < static_cast<size_t>(size) ? 1 : 0;
}

const int READ_BLOCK = 8192;

}   // namespace

// Nested in XmlParser and its friend, so these static functions can have the signatures expat
// wants and still reach the private members.
struct XmlParser::Callbacks
{
    static XmlParser* Self(void* user) { return static_cast<XmlParser*>(user); }

    // XML_FALSE makes the stop final instead of a pause. Expat may still deliver a callback or two
    // after XML_StopParser, which is why the callbacks test m_bStopped before they do anything.
    static void Stop(XmlParser* self)
    {
        self->m_bStopped = true;
        XML_StopParser(Native(self->m_pParser), XML_FALSE);
    }

    static void OnStart(void* user, const XML_Char* name, const XML_Char** attributes)
    {
        XmlParser* self = Self(user);
        if (self->m_bStopped)
            return;
        // Set before any handler runs. An element name is never empty, so later start tags leave
        // it alone.
        if (self->m_DocumentElement.empty())
            self->m_DocumentElement = name;
        // The text before a tag must reach its handler before the tag does. If that handler ends
        // the parse, the tag is not reported.
        if (!self->FlushText())
            return;
        if (self->m_OnStart && self->m_OnStart(self->m_pUser, name, attributes) != 0)
            Stop(self);
    }

    static void OnEnd(void* user, const XML_Char* name)
    {
        XmlParser* self = Self(user);
        if (self->m_bStopped || !self->FlushText())
            return;
        if (self->m_OnEnd && self->m_OnEnd(self->m_pUser, name) != 0)
            Stop(self);
    }

    // The text has no terminator; length alone bounds it. "a&amp;b" comes in pieces and leaves
    // "a&b" in m_Text.
    static void OnText(void* user, const XML_Char* text, int length)
    {
        XmlParser* self = Self(user);
        if (!self->m_bStopped)
            self->m_Text.append(text, static_cast<size_t>(length));
    }

    // Comments and processing instructions are markup: they end a run.
    static void OnComment(void* user, const XML_Char*)
    {
        XmlParser* self = Self(user);
        if (!self->m_bStopped)
            self->FlushText();
    }

    static void OnInstruction(void* user, const XML_Char*, const XML_Char*)
    {
        OnComment(user, nullptr);
    }
};

XmlParser::XmlParser()
{
    // With a null encoding expat goes by the document itself. On failure m_pParser stays null, and
    // Parse then returns false.
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser)
        return;
    m_pParser = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &Callbacks::OnStart, &Callbacks::OnEnd);
    XML_SetCharacterDataHandler(parser, &Callbacks::OnText);
    XML_SetCommentHandler(parser, &Callbacks::OnComment);
    XML_SetProcessingInstructionHandler(parser, &Callbacks::OnInstruction);
}

XmlParser::~XmlParser()
{
    if (m_pParser)
        XML_ParserFree(Native(m_pParser));
}

// Hands on the run of text read so far, unless it is white space only.
// False when the handler ended the parse.
bool XmlParser::FlushText()
{
    if (m_Text.empty())
        return true;
    bool blank = true;
    for (char c : m_Text)
        if (!IsXmlSpace(c))
        {
            blank = false;
            break;
        }
    // Emptying m_Text before the handler call means the next run starts fresh whichever way this
    // method returns.
    std::string text;
    text.swap(m_Text);
    if (blank || !m_OnText)
        return true;
    if (m_OnText(m_pUser, text.data(), static_cast<int>(text.size())) != 0)
    {
        Callbacks::Stop(this);
        return false;
    }
    return true;
}

void XmlParser::Fail()
{
    XML_Parser parser = Native(m_pParser);
    m_bError = true;
    m_nErrorLine = static_cast<int>(XML_GetCurrentLineNumber(parser));
    // Expat counts columns from 0, lines from 1.
    m_nErrorColumn = static_cast<int>(XML_GetCurrentColumnNumber(parser)) + 1;
    const char* message = XML_ErrorString(XML_GetErrorCode(parser));
    m_ErrorMessage = message ? message : "unknown error";
    if (m_ErrorMessage.size() > static_cast<size_t>(ERROR_MESSAGE_MAX))
        m_ErrorMessage.resize(ERROR_MESSAGE_MAX);
    // Called last, when all the error getters are filled.
    if (m_OnError)
        m_OnError(this);
}

bool XmlParser::Parse(ReadCallback read, void* source)
{
    if (!m_pParser || m_bUsed || !read)
        return false;
    m_bUsed = true;
    XML_Parser parser = Native(m_pParser);
    for (;;)
    {
        void* buffer = XML_GetBuffer(parser, READ_BLOCK);
        if (!buffer)
        {
            Fail();
            return false;
        }
        int count = 0;
        int ended = read(static_cast<char*>(buffer), READ_BLOCK, &count, source);
        // A count outside the buffer is taken as no bytes, so expat is never told of more than
        // READ_BLOCK.
        if (count < 0 || count > READ_BLOCK)
            count = 0;
        if (XML_ParseBuffer(parser, count, ended != 0) != XML_STATUS_OK)
        {
            // A stop by a handler also makes XML_ParseBuffer fail; the flag keeps it from being
            // reported as a malformed document.
            if (m_bStopped)
                return false;
            Fail();
            return false;
        }
        if (ended != 0)
            return !m_bStopped;
    }
}

bool XmlParser::ParseText(const char* text, size_t length)
{
    // Null text becomes an empty document, which expat rejects for having no element, so the error
    // handler hears of it.
    MemorySource source = {text ? text : "", text ? length : 0};
    return Parse(&ReadFromMemory, &source);
}

bool XmlParser::ParseFile(const char* path)
{
    if (!path || !*path)
        return false;
    // Opened before Parse sets m_bUsed, so after a failed open the same parser can still be used.
    FILE* file = FileSystem::OpenFile(path, "rb");
    if (!file)
        return false;
    bool ok = Parse(&ReadFromFile, file);
    std::fclose(file);
    return ok;
}
