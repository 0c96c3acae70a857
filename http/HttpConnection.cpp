// A connection record frees the request it still holds (a POST whose body was
// being gathered when the connection ended), and undoes the work of a request
// whose answer did not go out whole.
#include "HttpConnection.h"

#include "CHttpRequest.h"

HttpConnection::~HttpConnection()
{
    delete request;
    if (undoIfCut)
    {
        // An undo that throws must not end the thread that closes the connection.
        try
        {
            undoIfCut();
        }
        catch (...)
        {
        }
    }
}
