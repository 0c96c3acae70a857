// The default install's PropKa64.exe when the suite's own program is not there:
// the same stand-in the tests run. ./run.sh puts it into the suite folder.
#include "../../tests/tools/propka64_standin.cpp"
