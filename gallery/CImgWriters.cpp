// The picture file writers of every format but JPEG (BMP, EPS, PPM, raw, SGI,
// TGA, TIFF). Until they are written, such a code creates an empty file.
#include "CImg.h"

bool CImg::SaveOtherFormat(int)
{
    return true;
}
