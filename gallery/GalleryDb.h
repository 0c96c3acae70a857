// The gallery database "gallery.db": its schema, the process-wide connection
// and lock, the lookups and the row callbacks that turn rows into page markup.
// Rule: every use of g_GalleryDb (callback fields, statements, blob reads and
// writes, the last inserted rowid) happens while holding g_GalleryMutex. The
// statements it keeps prepared are shared by every thread: they are bound,
// stepped and reset only under that hold, and each run leaves its statement
// reset with no values bound before the hold ends (CDatabase).
#pragma once

#include "CDatabase.h"
#include "CStr.h"
#include "RecursiveMutex.h"

#include <cstdint>
#include <mutex>
#include <string>

class CLogFile;

// The three CREATE statements, run once on a file without the table Groups.
extern const char* const GALLERY_SCHEMA;

// Static objects, built before main in this order and destroyed at exit.
extern CStr g_GalleryDbPath;
extern CDatabase g_GalleryDb;
// Recursive; never destroyed, so no connection thread still running at exit
// can find it gone.
extern RecursiveMutex& g_GalleryMutex;

// Holds g_GalleryMutex for one scope.
typedef std::lock_guard<RecursiveMutex> GalleryLock;

// Opens (or creates and fills) databaseDirectory/gallery.db into g_GalleryDb
// and logs "INIT: Gallery database created" for a new file. False, with
// "Creating the gallery database: " and the cause in failure, when it cannot;
// the service then stops. Runs before any connection thread, without the lock.
bool OpenGalleryDatabase(const char* databaseDirectory, CLogFile* log, CStr& failure);

// Lookups: each runs one query on db, so the caller holds g_GalleryMutex. The
// database's message passes through.
CStr& GetIdByRowid(CStr& out, CDatabase& db, const char* table, int64_t rowid);
// The ID of the group named exactly name, or "" (the last one when names repeat).
CStr& GetGroupIdByName(CStr& out, CDatabase& db, const CStr& name);
// The rowid of the row whose ID is id, or 0 (also for an id that is not a
// whole number).
int64_t GetRowidById(CDatabase& db, const char* table, const char* id);

// Row callbacks (DatabaseRowCallback). A null value counts as "".
int RowToString(void* user, int columns, char** values, char** names);      // CStr*: first column
int RowToInt(void* user, int columns, char** values, char** names);         // int64_t*: first column
int GroupOptionRow(void* user, int columns, char** values, char** names);   // CStr* options
int GalleryEditRow(void* user, int columns, char** values, char** names);   // CStr* rows
int PictureTitleRow(void* user, int columns, char** values, char** names);  // CStr* page
int NextPictureRow(void* user, int columns, char** values, char** names);   // CStr* page; stops
int PrevPictureRow(void* user, int columns, char** values, char** names);   // CStr* page; stops
int PictureIndexTextRow(void* user, int columns, char** values, char** names);   // std::string* text
int GalleryCellRow(void* user, int columns, char** values, char** names);   // GalleryCells*
int GroupEditRow(void* user, int columns, char** values, char** names);     // CStr* rows
int PictureChangeRow(void* user, int columns, char** values, char** names); // PictureChange*

// The thumbnail table of the public gallery being built. The page texts of
// the indexes grow by one row at a time, so they are kept where appending
// costs the row alone (a CStr copies itself whole on every append).
struct GalleryCells
{
    std::string m_Cells;
    int m_nColumn = 1;         // 1-based column of the next cell
    int m_nColumns = 5;        // thumbnails per row
    int m_nThumbWidth = 128;
    int m_nThumbHeight = 96;
};

// The change form being filled and the group options it offers.
struct PictureChange
{
    CStr* m_pPage = nullptr;
    CStr* m_pOptions = nullptr;
    int m_nRows = 0;   // rows seen: 0 when no picture has the ID
};
