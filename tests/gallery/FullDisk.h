// A full disk under SQLite, for the tests of what a database error leaves:
// a file system of SQLite's own (a VFS over the default one) that the
// connections opened while it lives go through. Once Fill is called, a write
// that would make a file longer fails with SQLITE_FULL, as it does on a disk
// with no free block; writes inside a file's length and everything else go
// on as before. Connections opened through it must be closed before it goes.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>

class FullDisk
{
public:
    FullDisk()
    {
        m_pReal = sqlite3_vfs_find(nullptr);
        s_pInstance = this;
        std::memset(&m_Vfs, 0, sizeof(m_Vfs));
        m_Vfs.iVersion = 1;
        m_Vfs.szOsFile = static_cast<int>(sizeof(File)) + m_pReal->szOsFile;
        m_Vfs.mxPathname = m_pReal->mxPathname;
        m_Vfs.zName = "zarn-full-disk";
        m_Vfs.xOpen = Open;
        m_Vfs.xDelete = [](sqlite3_vfs*, const char* name, int syncDir) {
            return Real()->xDelete(Real(), name, syncDir);
        };
        m_Vfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
            return Real()->xAccess(Real(), name, flags, out);
        };
        m_Vfs.xFullPathname = [](sqlite3_vfs*, const char* name, int n, char* out) {
            return Real()->xFullPathname(Real(), name, n, out);
        };
        m_Vfs.xRandomness = [](sqlite3_vfs*, int n, char* out) { return Real()->xRandomness(Real(), n, out); };
        m_Vfs.xSleep = [](sqlite3_vfs*, int micro) { return Real()->xSleep(Real(), micro); };
        m_Vfs.xCurrentTime = [](sqlite3_vfs*, double* now) { return Real()->xCurrentTime(Real(), now); };
        m_Vfs.xGetLastError = [](sqlite3_vfs*, int n, char* out) { return Real()->xGetLastError(Real(), n, out); };
        EXPECT_EQ(sqlite3_vfs_register(&m_Vfs, 1), SQLITE_OK);
    }
    ~FullDisk()
    {
        sqlite3_vfs_unregister(&m_Vfs);
        sqlite3_vfs_register(m_pReal, 1);
        s_pInstance = nullptr;
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // No free block from now on.
    void Fill() { m_bFull = true; }
    // Writes refused so far.
    int Refused() const { return m_nRefused; }

private:
    // Ours in front, the default file system's own file right behind it.
    struct File
    {
        sqlite3_file base;
        sqlite3_file* real;
    };

    static sqlite3_vfs* Real() { return s_pInstance->m_pReal; }
    static sqlite3_file* RealOf(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        File* ours = reinterpret_cast<File*>(file);
        ours->real = reinterpret_cast<sqlite3_file*>(ours + 1);
        int rc = Real()->xOpen(Real(), name, ours->real, flags, outFlags);
        // Without methods SQLite calls no close; a failed open leaves none.
        ours->base.pMethods = ours->real->pMethods ? &METHODS : nullptr;
        return rc;
    }

    static int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
    {
        sqlite3_file* real = RealOf(file);
        sqlite3_int64 size = 0;
        if (s_pInstance->m_bFull && real->pMethods->xFileSize(real, &size) == SQLITE_OK && offset + amount > size)
        {
            s_pInstance->m_nRefused++;
            return SQLITE_FULL;
        }
        return real->pMethods->xWrite(real, data, amount, offset);
    }

    static constexpr sqlite3_io_methods METHODS = {
        1,
        [](sqlite3_file* f) { return RealOf(f)->pMethods->xClose(RealOf(f)); },
        [](sqlite3_file* f, void* data, int n, sqlite3_int64 at) { return RealOf(f)->pMethods->xRead(RealOf(f), data, n, at); },
        Write,
        [](sqlite3_file* f, sqlite3_int64 size) { return RealOf(f)->pMethods->xTruncate(RealOf(f), size); },
        [](sqlite3_file* f, int flags) { return RealOf(f)->pMethods->xSync(RealOf(f), flags); },
        [](sqlite3_file* f, sqlite3_int64* size) { return RealOf(f)->pMethods->xFileSize(RealOf(f), size); },
        [](sqlite3_file* f, int lock) { return RealOf(f)->pMethods->xLock(RealOf(f), lock); },
        [](sqlite3_file* f, int lock) { return RealOf(f)->pMethods->xUnlock(RealOf(f), lock); },
        [](sqlite3_file* f, int* out) { return RealOf(f)->pMethods->xCheckReservedLock(RealOf(f), out); },
        [](sqlite3_file* f, int op, void* arg) { return RealOf(f)->pMethods->xFileControl(RealOf(f), op, arg); },
        [](sqlite3_file* f) { return RealOf(f)->pMethods->xSectorSize(RealOf(f)); },
        [](sqlite3_file* f) { return RealOf(f)->pMethods->xDeviceCharacteristics(RealOf(f)); },
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };

    static inline FullDisk* s_pInstance = nullptr;
    sqlite3_vfs m_Vfs;
    sqlite3_vfs* m_pReal = nullptr;
    std::atomic<bool> m_bFull{false};
    std::atomic<int> m_nRefused{0};
};
