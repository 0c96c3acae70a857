// A connection record frees the request it still holds (a POST whose body was
// being gathered when the connection ended).
#include "HttpConnection.h"

#include "CHttpRequest.h"

HttpConnection::~HttpConnection()
{
    delete request;
}
