// The default install's Ammp64.exe when the suite's own program is not there:
// the same stand-in the tests run. ./run.sh puts it into the suite folder.
#include "../../tests/tools/ammp64_standin.cpp"
