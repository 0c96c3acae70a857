// The virtual logP reader: a stack of element states over the XML parser's
// callbacks, and the text since the last end tag as the value's text.
#include "VirtualLogPReader.h"

#include "CStr.h"
#include "XmlParser.h"

#include <cstdlib>
#include <cstring>

// Classifies the element by its parent's state, so a `value` nested deeper than directly under
// `molinfo` becomes STATE_OTHER. Exactly one state is pushed per start tag, which OnEnd's single
// pop relies on.
int VirtualLogPReader::OnStart(void* user, const char* name, const char** attributes)
{
    VirtualLogPReader* reader = static_cast<VirtualLogPReader*>(user);
    int parent = reader->m_States.empty() ? STATE_NONE : reader->m_States.back();
    int state = STATE_OTHER;
    if (parent == STATE_NONE)
    {
        state = strcmp(name, "molinfo") == 0 ? STATE_MOLINFO : STATE_OTHER;
    }
    else if (parent == STATE_MOLINFO && strcmp(name, "value") == 0)
    {
        state = STATE_VALUE;
        // Attributes come as name, value pairs ended by a null name, hence the step of two.
        for (const char** a = attributes; a && a[0]; a += 2)
        {
            if (strcmp(a[0], "name") == 0 && a[1] && strcmp(a[1], "logpvirtual") == 0)
                state = STATE_LOGP;
        }
    }
    reader->m_States.push_back(state);
    return 0;
}

int VirtualLogPReader::OnEnd(void* user, const char*)
{
    VirtualLogPReader* reader = static_cast<VirtualLogPReader*>(user);
    if (reader->m_States.empty())
        return 0;
    const int state = reader->m_States.back();
    reader->m_States.pop_back();
    if (state == STATE_LOGP)
    {
        // Must run before the text is cleared. A later match replaces an earlier one, and text
        // that is no number counts as found with 0, as atof returns.
        reader->m_bFound = true;
        reader->m_fValue = static_cast<float>(atof(reader->m_Text.c_str()));
    }
    reader->m_Text.clear();
    return 0;
}

// Appends, so a value delivered in pieces, "1." then "25", still reads as 1.25.
int VirtualLogPReader::OnText(void* user, const char* text, int length)
{
    static_cast<VirtualLogPReader*>(user)->m_Text.append(text, static_cast<size_t>(length));
    return 0;
}

namespace
{
void Connect(XmlParser& parser, void* reader, XmlParser::StartElementHandler start,
             XmlParser::EndElementHandler end, XmlParser::CharacterDataHandler text)
{
    parser.SetUserData(reader);
    parser.SetStartElementHandler(start);
    parser.SetEndElementHandler(end);
    parser.SetCharacterDataHandler(text);
}
}   // namespace

bool VirtualLogPReader::ReadFile(const char* path)
{
    XmlParser parser;
    if (!parser.IsValid())
        return false;
    Connect(parser, this, OnStart, OnEnd, OnText);
    return parser.ParseFile(path);
}

bool VirtualLogPReader::ReadText(const char* text, size_t length)
{
    XmlParser parser;
    if (!parser.IsValid())
        return false;
    Connect(parser, this, OnStart, OnEnd, OnText);
    return parser.ParseText(text, length);
}

bool ReadVirtualLogPFile(const char* path, float& value)
{
    CStr file(path);
    if (!file.IsFile())
        return false;
    VirtualLogPReader reader;
    // The result is ignored on purpose: a value completed before a parse error still counts, so
    // Found() decides.
    reader.ReadFile(path);
    // Deleted before the check, so the file also goes when it held no value; `value` is then left
    // untouched.
    file.DeleteFile();
    if (!reader.Found())
        return false;
    value = reader.Value();
    return true;
}
