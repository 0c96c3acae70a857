// The program's standard streams: putting the null device behind those that
// are closed at start-up, the message box, which on this platform is a title
// and a text written to standard error, and plain text on standard output.
#pragma once

class Console
{
public:
    // Opens the null device on each of descriptors 0 to 2 that is closed, so
    // that no file or pipe opened later takes one of them (and reaches a child
    // program as its standard stream). False when one could not be opened.
    static bool OpenMissingStandardStreams();

    // Writes "title: text" to standard error, with a line feed when the text
    // does not end with one, and returns.
    static void ShowMessage(const char* title, const char* text);

    // Writes the text to standard output as it is; false when it could not.
    static bool Print(const char* text);
};
