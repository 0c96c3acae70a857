// Markup helpers of the gallery pages. Every stored or received value that
// goes into a page passes through AppendHtml, in text and in attributes alike.
#pragma once

#include "CStr.h"

// Appends text with & < > " ' escaped, and % too, so that a stored value can
// never pose as a template placeholder. Other bytes pass unchanged; null
// appends nothing.
void AppendHtml(CStr& out, const char* text);
// The escaped copy of a text.
CStr HtmlText(const char* text);
// True for a non-empty run of ASCII digits: the only form a picture or group
// ID takes.
bool IsWholeNumber(const char* text);
