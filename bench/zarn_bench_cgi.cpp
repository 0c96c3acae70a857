// The trivial CGI program of the load bench: a header, a blank line, one line.
#include <cstdio>

int main()
{
    fputs("Content-type: text/plain\r\n\r\nhello\n", stdout);
    return 0;
}
