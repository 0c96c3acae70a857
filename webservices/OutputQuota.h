// The bound on the out directory: a ledger of the results in it (the files of
// each output base with their sizes, oldest first), learnt by one scan of the
// directory and then kept by the runs themselves, so that no request walks the
// whole directory with a status per file. Before a run, and again at its end
// when its real size is known, the oldest results go until the finished ones
// are within the configured size (CConfig::m_OutMaxSize); so the directory
// holds at most the bound plus what the runs in progress have written, and
// plus the newest result when that one alone is larger than the bound.
// Rules: 1. only files named "zarnrx_" and digits (and what follows them) are
// counted or removed, never a directory; 2. the results of runs in progress
// never go; 3. one mutex guards the ledger, never held while a run lasts;
// 4. a run that ends without its result (stopped, timed out, crashed) leaves
// nothing; 5. a run's own result never goes at the end of that run, since
// its page links it: it goes when a later run needs the room.
#pragma once

#include "CStr.h"
#include "Mutex.h"

#include <list>
#include <map>
#include <string>
#include <vector>

class OutputQuota
{
public:
    // Every file counts in whole blocks of this size, at least one, as a disk
    // keeps it: empty files cost room too.
    static constexpr long long BLOCK = 4096;

    enum class Claim
    {
        Granted,
        NoDirectory,   // the out directory is missing and cannot be made
        Full,          // above the bound with nothing left that may go
    };

    // The ledger of the out directory that g_Config names; it is learnt
    // again whenever that directory changes.
    static OutputQuota& Shared();

    // A fresh output base name for a run: "zarnrx_" and a random number that
    // no result of the directory and no run in progress has. First the oldest
    // results go until the ledger is within the bound; removed counts them.
    // The out directory is made when missing. Every Granted claim is
    // followed by a Release of the name.
    Claim ClaimName(CStr& name, int& removed);
    // The run of a claimed name has ended with its result: its files (those
    // beside the base) are counted as the newest result, the name is no run's
    // any more, and the oldest results go until the ledger is within the
    // bound again; the result is how many went. The run's own result stays,
    // even when it alone is larger than the bound (its page links it): the
    // next claim or release makes the room then.
    int Release(const CStr& name);
    // The run of a claimed name has ended without a result (stopped, timed
    // out, failed): the files it left beside the base are removed, not
    // counted, and the name is no run's any more.
    void Discard(const CStr& name);
    // A result released before its page went out, whose page then did not
    // reach its client whole: its files go and the ledger forgets it. Nothing
    // happens when it is gone already (a later run made room) or is a run's
    // again. Costs no read of the directory.
    void Withdraw(const std::string& name);
    // At the stop, once the connection threads have had their time and just
    // before the process ends: every run still in progress is discarded (its
    // request ends with the process); the number of runs.
    int DiscardRunning();
    // A fresh name as ClaimName gives, without claiming it or making room;
    // false (name empty) when the out directory cannot be had.
    bool FreshName(CStr& name);
    // Learns the ledger again from the directory, keeping the runs in
    // progress (after the clean-up task has removed files).
    void Rescan();
    // What the ledger counts, in bytes.
    long long TotalBytes();

    // The output base a file name belongs to ("zarnrx_12" for
    // "zarnrx_12_min.amp"); empty when it is not a result's name.
    static std::string BaseOf(const std::string& fileName);

private:
    struct Result
    {
        std::string name;
        std::vector<std::string> files;
        long long bytes = 0;
        bool running = false;
    };
    typedef std::list<Result> ResultList;

    // The directory of g_Config, made when missing, with its ledger learnt;
    // false when there is none. Called with the mutex held.
    bool Ready();
    // The directory the ledger is of and the files a run left beside its
    // base there, read without the lock (a large directory takes a while).
    Result ReadRun(const std::string& base, std::string& directory);
    void Learn(const std::string& directory);
    void Forget(ResultList::iterator result);
    // Removes the files of results, oldest first, until within the bound;
    // never those of a run in progress, nor the result named kept.
    int MakeRoom(long long bound, const std::string& kept = std::string());
    std::string NewName() const;

    Mutex m_Mutex;
    std::string m_Directory;   // the directory the ledger is of; empty: none learnt
    ResultList m_Results;      // oldest first
    std::map<std::string, ResultList::iterator> m_ByName;
    long long m_Total = 0;
};
