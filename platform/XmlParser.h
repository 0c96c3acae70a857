// A small SAX-style XML reader: start and end element with qualified names as
// written, character data delivered once per run between two pieces of markup
// (runs of XML white space only are dropped), and the first error with its
// line, column, document element and message. Input is pulled through a read
// callback. Backed by expat; nothing of expat shows through this header.
#pragma once

#include <cstddef>
#include <string>

class XmlParser
{
public:
    // Every handler returns 0 to go on; anything else ends the parse (no error
    // handler call follows). attributes holds name, value pairs, ended by null.
    typedef int (*StartElementHandler)(void* user, const char* name, const char** attributes);
    typedef int (*EndElementHandler)(void* user, const char* name);
    typedef int (*CharacterDataHandler)(void* user, const char* text, int length);
    // Called once, at the first well-formedness error; the error getters hold it.
    typedef void (*ErrorHandler)(XmlParser* parser);
    // Stores the bytes delivered (at most size) in *count; returns 0 while more
    // input may follow, nonzero when the input has ended.
    typedef int (*ReadCallback)(char* buffer, int size, int* count, void* source);

    // Longest error message kept, terminator excluded.
    static constexpr int ERROR_MESSAGE_MAX = 127;

    XmlParser();
    ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // False when the underlying parser could not be created.
    bool IsValid() const { return m_pParser != nullptr; }

    void SetUserData(void* user) { m_pUser = user; }
    void SetStartElementHandler(StartElementHandler handler) { m_OnStart = handler; }
    void SetEndElementHandler(EndElementHandler handler) { m_OnEnd = handler; }
    void SetCharacterDataHandler(CharacterDataHandler handler) { m_OnText = handler; }
    void SetErrorHandler(ErrorHandler handler) { m_OnError = handler; }

    // Parses one whole document. True when it was well-formed and no handler
    // ended it. A parser parses once.
    bool Parse(ReadCallback read, void* source);
    // The same over a document in memory.
    bool ParseText(const char* text, size_t length);
    // The same over a file; false (no error handler call) when it cannot be opened.
    bool ParseFile(const char* path);

    // The first error: line and column count from 1 (the column in characters).
    bool HasError() const { return m_bError; }
    int GetErrorLine() const { return m_nErrorLine; }
    int GetErrorColumn() const { return m_nErrorColumn; }
    const char* GetErrorMessage() const { return m_ErrorMessage.c_str(); }
    // The first start tag's name; empty when none has been read.
    const char* GetDocumentElement() const { return m_DocumentElement.c_str(); }

private:
    struct Callbacks;
    friend struct Callbacks;

    bool FlushText();
    void Fail();

    void* m_pParser = nullptr;
    void* m_pUser = nullptr;
    StartElementHandler m_OnStart = nullptr;
    EndElementHandler m_OnEnd = nullptr;
    CharacterDataHandler m_OnText = nullptr;
    ErrorHandler m_OnError = nullptr;
    std::string m_Text;              // the run of character data read so far
    std::string m_DocumentElement;
    std::string m_ErrorMessage;
    int m_nErrorLine = 0;
    int m_nErrorColumn = 0;
    bool m_bError = false;
    bool m_bStopped = false;         // a handler asked to end the parse
    bool m_bUsed = false;
};
