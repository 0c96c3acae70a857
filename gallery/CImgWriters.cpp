// The picture file writers of every format but JPEG (BMP, EPS, PPM, raw, SGI,
// TGA, TIFF). Save has opened m_pFile for writing and closes it on every way
// out; a writer throws ERR_IMG_WRITE when writing fails. Until the writers are
// written, such a code leaves the file empty.
#include "CImg.h"

bool CImg::SaveOtherFormat(int)
{
    return true;
}
