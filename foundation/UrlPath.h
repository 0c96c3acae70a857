// The path of a URL (RFC 3986 section 2.1): decoding the percent escapes of a
// request path once, and encoding a path for a link or a Location header.
// Unlike form values, a path keeps its '+': only query strings turn it into a blank.
#pragma once

#include "CStr.h"

#include <string>

// Turns every '%' followed by two hexadecimal digits into that byte, in place;
// any other '%' stays as it is. False (the path is then refused) when the result
// holds a NUL or other control byte or a '\', which no served name may carry.
bool DecodeUrlPath(CStr& path);

// Appends text with every byte but the unreserved characters (letters, digits,
// '-', '.', '_', '~', and '/' when keepSlash) written as %XX, so the result can
// stand in a header or an HTML attribute as it is.
void AppendEncodedUrlPath(std::string& out, const char* text, bool keepSlash);
