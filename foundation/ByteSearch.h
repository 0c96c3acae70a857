// Searching byte ranges that may hold NUL bytes (request bodies, uploaded
// files), where the C string functions would stop early.
#pragma once

// First position in [data, data + length) where text (without its
// terminating NUL) occurs byte for byte. An empty or null text gives data;
// null when text does not occur or the range is empty.
const char* FindBytes(const void* data, int length, const char* text);
