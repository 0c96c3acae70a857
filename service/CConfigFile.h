// Loading the configuration file: the service host reads "Data/zarnrx.xml"
// into the configuration object (which sits below the server) and registers on
// g_Server what the file declares.
#pragma once

#include <string>

class CConfig;

// Reads the configuration file at path over config's defaults, and adds to
// g_Server the MIME types, default documents, virtual directories, virtual
// files and file mappings it declares. Directory placeholders are taken from
// g_Config, so config is g_Config in the service. False when the path is null
// or empty, the file cannot be opened or no parser can be made (every default
// stays; failure, when given, then says why: "no such file or directory");
// true otherwise. Malformed XML and invalid values end the start through
// FatalError with a message naming the problem.
bool LoadConfigFile(CConfig& config, const char* path, std::string* failure = nullptr);

// How every number of the file, element text or attribute, must be written:
// an optional sign and decimal digits, with blanks and line breaks around them
// and nothing else. A unit, a fraction, a word or an empty text is NotWhole; a
// number beyond a long long is OutOfRange. value is set for Whole only. The
// loader stops the start on anything but Whole, naming the setting.
enum class ConfigNumber
{
    Whole,
    NotWhole,
    OutOfRange
};
ConfigNumber ParseConfigNumber(const char* text, long long& value);
