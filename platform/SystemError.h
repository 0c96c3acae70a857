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

// The code of the calling thread's last failed call, to keep past other
// calls and hand to Text or IsAccessRefused later. Read it at once.
int LastCode();

// Whether a code is the system refusing access (the caller lacks the
// permission), as against anything else that failed: missing, not a
// directory, an input/output error.
bool IsAccessRefused(int code);

}   // namespace SystemError
