// One field of a request's form: a name as it arrived and a value that may hold
// any bytes (uploaded files keep their NUL bytes; read them by length).
#pragma once

#include "CStr.h"

struct FormField
{
    FormField* m_pNext = nullptr;
    CStr m_Name;
    CStr m_Value;
};
