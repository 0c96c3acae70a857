// The system's words for why a call failed, for messages that name what was
// tried and why it did not work ("opening \"/srv/x.log\": permission denied").
// Safe from any thread.
#pragma once

#include <string>

namespace SystemError
{

// The words for the calling thread's last failed call, first letter in lower
// case so that they read inside a sentence. Read it before anything else can
// fail.
std::string LastText();

// The same words for a code the system gave earlier (an errno value a
// library kept, say); the system's "success" text for 0.
std::string Text(int code);

}   // namespace SystemError
