// The form fields of one request, in the order of the query string or body,
// together with the raw query string or body they were parsed from.
#pragma once

#include "CStr.h"
#include "FormField.h"

class FormFieldList
{
public:
    FormField* m_pHead = nullptr;
    CStr m_RawData;      // GET: the query string; POST: the body as received
    int m_nCount = 0;
    FormField* m_pTail = nullptr;

    FormFieldList() = default;
    ~FormFieldList();
    FormFieldList(const FormFieldList&) = delete;
    FormFieldList& operator=(const FormFieldList&) = delete;

    // Value URL-decoded; a null value gives an empty one.
    FormField* AppendText(const char* name, const char* value);
    // Value taken byte for byte.
    FormField* AppendBinary(const char* name, const void* data, int length);
    void Clear();

    // First field whose name equals the given one without regard to case.
    const FormField* Find(const char* name) const;

    // "a=1&b=x+y": stops at the first piece that does not fit, keeping what it has.
    void ParseUrlEncoded(const char* text);
    // A multipart/form-data body; boundary is the whole boundary parameter.
    void ParseMultipart(const char* body, int length, const CStr& boundary);

private:
    FormField* Append(const char* name, int nameLength, const char* value, int valueLength, bool decode);
};
